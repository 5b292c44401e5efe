#pragma once
// JSON helpers.
//
// `Json` keeps object members in ascending byte order of their names: it is the form of generic
// values (request params, rollout records, event payloads built as values). `OrderedJson` keeps
// members in insertion order: it is the form of records written from a declared structure.
//
// Records are read strictly by their member lists (see read_record): members outside the list are
// skipped; a repeated member, a missing required member or a wrong JSON type fails; null counts as
// a missing optional member; a JSON array holding the members in declaration order is accepted in
// place of the object. Error texts follow the usual wording: "missing field `id`",
// "duplicate field `id`", "invalid type: string \"x\", expected i64",
// "invalid value: integer `-1`, expected u64", "invalid length 9, expected Expert with 10 elements".
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace dravnel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kDefaultJsonDepthLimit = 128;

// Generic parse of one JSON text (surrounding white space allowed, nothing else after the value).
// A repeated member keeps the last value. Nesting deeper than `max_depth` arrays/objects fails
// ("recursion limit exceeded"); depth 1 is a top-level array or object. Strings must be valid
// UTF-8. Never throws.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kDefaultJsonDepthLimit);

struct JsonParseError {
  std::string message;        // "<problem> at line L column C"
  bool end_of_input = false;  // the text ended inside the value: it may be an unfinished text
};

struct JsonPrefix {
  Json value;
  std::size_t end = 0;  // offset in `text` right after the value
};

// Parses the first JSON value of `text` from offset `from` and stops right after it, for texts
// that hold several values in a row (read them one after another by continuing at `end`). Same
// rules as parse_json; error positions count from the start of `text`.
std::expected<JsonPrefix, JsonParseError> parse_json_prefix(
    std::string_view text, std::size_t max_depth = kDefaultJsonDepthLimit, std::size_t from = 0);

// A parsed text that remembers which objects held a repeated member, so that strict record reads
// from files can refuse them.
class StrictDocument {
 public:
  static Result<StrictDocument> parse(std::string_view text,
                                      std::size_t max_depth = kDefaultJsonDepthLimit);
  using Member = Json::object_t::value_type;
  // Where one object's members sit in MemberIndex::order.
  struct ObjectMembers {
    std::size_t begin = 0;
    std::size_t count = 0;
    const Member* first_duplicate = nullptr;
  };
  struct IndexedObject {
    // The object's member map, whose address survives moves of the Json that holds it.
    const Json::object_t* members = nullptr;
    ObjectMembers where;
  };
  // The members of every object with two or more of them, in document order (a repeated name
  // appears again), object after object in one array; the objects sorted by address once the
  // parse is done. Two flat arrays instead of a node and a list per object keep the strict parse
  // close to the plain one.
  struct MemberIndex {
    std::vector<const Member*> order;
    std::vector<IndexedObject> objects;
  };

  const Json& root() const { return *root_; }
  // The first member name that occurs twice in `object`, if any.
  std::optional<std::string> duplicate_key(const Json& object) const;
  // The members of `object` in document order (a repeated name appears at each occurrence and
  // holds the last value). Empty when the order is the map order anyway (fewer than two members)
  // or `object` is not part of this document.
  std::span<const Member* const> member_order(const Json& object) const;

  StrictDocument(StrictDocument&&) noexcept = default;
  StrictDocument& operator=(StrictDocument&&) noexcept = default;

 private:
  StrictDocument() = default;
  const ObjectMembers* find(const Json& object) const;
  std::unique_ptr<Json> root_;
  MemberIndex index_;
};

// A value inside a parsed text, or a free-standing value (command arguments), for the readers.
struct JsonNode {
  const Json* value = nullptr;
  const StrictDocument* document = nullptr;  // null: no duplicate information (already collapsed)
  // Errors name only the kind of a wrong value ("string"), never the value: for records that hold
  // secrets.
  bool kinds_only = false;

  JsonNode() = default;
  JsonNode(const Json& v) : value(&v) {}  // NOLINT(google-explicit-constructor)
  JsonNode(const Json& v, const StrictDocument* doc) : value(&v), document(doc) {}
  JsonNode child(const Json& v) const {
    JsonNode node(v, document);
    node.kinds_only = kinds_only;
    return node;
  }
  const Json& operator*() const { return *value; }
  const Json* operator->() const { return value; }
};

// Deep conversions between the two member orders; number kinds (signed, unsigned, float) are
// kept. to_ordered lists members in byte order, the order they have in `Json`.
OrderedJson to_ordered(const Json& value);
Json to_generic(const OrderedJson& value);

// Equality that keeps integers and floats apart (1 != 1.0); signed and unsigned integers of the
// same value are equal; objects compare member sets, arrays element by element.
bool json_equal(const Json& a, const Json& b);

// Compact text with no white space. Non-ASCII characters are written unchanged; `"` and `\` are
// escaped, as are control characters (\b \t \n \f \r, others as \u00xx in lower-case hex). Invalid
// UTF-8 in a string is replaced by U+FFFD rather than failing.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// How a value appears in a type error: `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe_unexpected(const Json& value);
// The kind of a value alone, for errors about values that must not be shown: `string`,
// `integer`, `floating point`, `boolean`, `null`, `sequence`, `map`.
std::string_view json_kind(const Json& value);

// ---- Reader error texts ------------------------------------------------------------------------
// The heads of the strict reader's errors. Type and value errors carry ErrorCode::JsonInvalidType
// and ErrorCode::JsonInvalidValue.
inline constexpr std::string_view kMissingField = "missing field";
inline constexpr std::string_view kDuplicateField = "duplicate field";
inline constexpr std::string_view kInvalidType = "invalid type";
inline constexpr std::string_view kInvalidValue = "invalid value";
inline constexpr std::string_view kInvalidLength = "invalid length";
// "missing field `name`", "duplicate field `name`".
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// ---- Typed conversion of one value ------------------------------------------------------------
// Supported targets: std::string, bool, the integral types (range checked against the target
// width; floats are refused), double (integers accepted), Json (any value, null included),
// OrderedJson, std::vector<T>, std::optional<T> (null or absent = nullopt). An error names what
// was found and what was expected; an error inside a record or sequence ends with the place,
// " at `attempts[0].context.expert`".
template <class T>
Status read_json(JsonNode node, T& out);

// ---- Strict record reading ---------------------------------------------------------------------
struct RecordField {
  std::string_view name;
  bool required = true;
  // Reads a present, non-null value (a null value reaches it only for required members, whose
  // readers then report the type error; a Json member takes null as a value).
  std::function<Status(JsonNode)> read;
  bool accepts_null = false;  // Json members: null is a value, not an absence
};

namespace json_detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace json_detail

// Binds a member to `out`; the type of `out` decides the expected JSON type and whether the member
// is required (std::optional<...> members are optional, everything else is required).
template <class T>
RecordField field(std::string_view name, T& out) {
  RecordField f;
  f.name = name;
  f.required = !json_detail::is_optional<T>::value;
  f.accepts_null = std::is_same_v<T, Json>;
  f.read = [&out](JsonNode node) { return read_json(node, out); };
  return f;
}

// Binds a member that may be missing or null although `out` is no std::optional: `out` then keeps
// the value it had (a default such as an empty list or false).
template <class T>
RecordField optional_field(std::string_view name, T& out) {
  RecordField f = field(name, out);
  f.required = false;
  f.accepts_null = false;
  return f;
}

// Binds a member whose value (or whose elements, for vectors) is read by `read_element`, a
// callable `Result<E>(JsonNode)`. `T` is E, std::optional<E>, std::vector<E> or
// std::optional<std::vector<E>>.
template <class T, class ReadFn>
RecordField field(std::string_view name, T& out, ReadFn read_element);

// How read_record treats a record beyond its member list.
struct RecordOptions {
  // Where an error inside a member names the member.
  enum class Place {
    After,   // "invalid type: ..., expected u64 at `id`" (nested places join: `a.b[2]`)
    None,    // not at all: the record is a message whose errors stand alone
    Before,  // "invalid type for `id`: string, expected u64", values never shown (secrets)
  };
  // When a repeated member name fails the read.
  enum class Repeats {
    WhenMet,      // a listed member met a second time, in document order
    ListedFirst,  // any listed member written twice, before any value is read
    AnyFirst,     // any member written twice, listed or not, before any value is read
  };
  Place place = Place::After;
  Repeats repeats = Repeats::WhenMet;
  bool objects_only = false;  // an array is not read as the record's members in order
};

// Reads a record from an object or an array (members in declaration order; missing trailing
// optional members are absent; extra elements fail). Object members are taken in document order
// when the node belongs to a StrictDocument: a member outside the list is skipped, a listed member
// met a second time fails ("duplicate field `id`"), a wrong type fails when met; then the first
// missing required member in declaration order fails ("missing field `id`"). `record_name`
// appears in type and length errors. This is the one strict reader of records: files, command
// arguments, agent messages and the sign-in record all read through it.
Status read_record(JsonNode node, std::string_view record_name,
                   std::initializer_list<RecordField> fields, const RecordOptions& options = {});
Status read_record(JsonNode node, std::string_view record_name,
                   const std::vector<RecordField>& fields, const RecordOptions& options = {});

}  // namespace dravnel

#include "utils/json_inl.h"
