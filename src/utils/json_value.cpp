// Generic values: parsing JSON texts (plain and strict) and converting between member orders.
#include "utils/json.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>

#include <fmt/format.h>

#include "utils/json_simd.h"
#include "utils/json_text.h"

namespace dravnel {

namespace {

// What the parser has taken from the text. The parser reads one byte past a number to see where
// it ends, so the consumed length of a top-level number needs `reached_end` to be exact.
struct ScanProgress {
  std::size_t advanced = 0;
  bool reached_end = false;
};

// A byte iterator that reports its progress, so the builder can tell where a value ended and the
// error text where the parser stopped.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, ScanProgress* progress) : at_(at), progress_(progress) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++progress_->advanced;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const {
    const bool same = at_ == other.at_;
    if (same) progress_->reached_end = true;
    return same;
  }
  bool operator!=(const CountingIterator& other) const { return !(*this == other); }

 private:
  const char* at_;
  ScanProgress* progress_;
};

using MemberIndex = StrictDocument::MemberIndex;
using IndexedObject = StrictDocument::IndexedObject;

std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return fmt::format(" at line {} column {}", line, column);
}

// Error texts never quote the input and stay short, whatever the input was.
constexpr std::size_t kMaxProblemLength = 160;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// nlohmann's identifier of a number too large for its type ("number overflow parsing '<digits>'").
constexpr int kNumberOverflowId = 406;

// The problem part of the parser's message, without its prefix and without the bytes it last
// read (those may be any bytes, not text).
std::string parser_problem(std::string_view what) {
  constexpr std::string_view kSyntax = "syntax error ";
  if (auto at = what.find(kSyntax); at != std::string_view::npos) what.remove_prefix(at);
  if (auto dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
  if (auto last = what.find("; last read: '"); last != std::string_view::npos) {
    what = what.substr(0, last);
  }
  return std::string(what.substr(0, kMaxProblemLength));
}

// Builds the value while the parser runs, enforcing the depth limit as containers open (nothing
// deeper is ever built) and, for strict documents, recording member order and repeated members.
class DomBuilder {
 public:
  DomBuilder(Json& root, std::size_t max_depth, MemberIndex* index)
      : root_(root), max_depth_(max_depth), index_(index) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) {
    top_level_number_ = stack_.empty();
    return put(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    top_level_number_ = stack_.empty();
    return put(Json(v));
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    top_level_number_ = stack_.empty();
    return put(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) {
    if (!room_for_one_more()) return false;
    Json* slot = place();
    *slot = Json::object();
    stack_.push_back({slot, nullptr, pending_.size(), nullptr});
    return true;
  }
  bool key(std::string& name) {
    Frame& frame = stack_.back();
    auto& members = *frame.container->get_ptr<Json::object_t*>();
    auto [it, inserted] = members.try_emplace(std::move(name));
    if (!inserted) it->second = Json();  // a repeated member keeps its last value
    frame.slot = &it->second;
    if (index_) {
      pending_.push_back(&*it);
      if (!inserted && !frame.first_duplicate) frame.first_duplicate = &*it;
    }
    return true;
  }
  bool end_object() {
    const Frame& frame = stack_.back();
    if (index_) {
      // An inner object always ends before its parent takes its next member, so the open objects'
      // members form a stack in `pending_` and this object's are the top run. Objects of fewer
      // than two members have no order to remember.
      const std::size_t count = pending_.size() - frame.pending_begin;
      if (count >= 2) {
        const auto* members = frame.container->get_ptr<const Json::object_t*>();
        index_->objects.push_back(
            {members, {index_->order.size(), count, frame.first_duplicate}});
        index_->order.insert(index_->order.end(),
                             pending_.begin() + static_cast<std::ptrdiff_t>(frame.pending_begin),
                             pending_.end());
      }
      pending_.resize(frame.pending_begin);
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!room_for_one_more()) return false;
    Json* slot = place();
    *slot = Json::array();
    stack_.push_back({slot, nullptr, 0, nullptr});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_token, const Exception& error) {
    if (error.id == kNumberOverflowId) {
      number_overflow_ = true;
      problem_ = "number out of range";
      return false;
    }
    problem_ = parser_problem(error.what());
    in_string_ = !last_token.empty() && last_token.front() == '"';
    return false;
  }

  bool depth_exceeded() const { return depth_exceeded_; }
  bool top_level_number() const { return top_level_number_; }
  bool in_string() const { return in_string_; }
  bool number_overflow() const { return number_overflow_; }
  const std::string& problem() const { return problem_; }
  // What the innermost open container is, for "EOF while parsing a list".
  std::string_view open_kind() const {
    if (in_string_) return "a string";
    if (stack_.empty()) return "a value";
    return stack_.back().container->is_array() ? "a list" : "an object";
  }

 private:
  struct Frame {
    Json* container;
    Json* slot;                 // objects: the member the next value goes into
    std::size_t pending_begin;  // objects: where their members start in `pending_`
    const StrictDocument::Member* first_duplicate;
  };

  bool room_for_one_more() {
    if (stack_.size() + 1 > max_depth_) {
      depth_exceeded_ = true;
      return false;
    }
    return true;
  }
  // Arrays only grow at their end, so a container's address stays valid while it is open.
  Json* place() {
    if (stack_.empty()) return &root_;
    Frame& frame = stack_.back();
    if (frame.container->is_array()) {
      return &frame.container->get_ptr<Json::array_t*>()->emplace_back();
    }
    return frame.slot;
  }
  bool put(Json v) {
    *place() = std::move(v);
    return true;
  }

  Json& root_;
  std::size_t max_depth_;
  MemberIndex* index_;
  std::vector<Frame> stack_;
  std::vector<const StrictDocument::Member*> pending_;  // members of the open objects
  bool depth_exceeded_ = false;
  bool top_level_number_ = false;
  bool in_string_ = false;
  bool number_overflow_ = false;
  std::string problem_;
};

// Parses the value that begins at `from`; the end returned and the error positions count from the
// start of `text`.
std::expected<std::size_t, JsonParseError> parse_into(std::string_view whole, std::size_t from,
                                                      std::size_t max_depth, Json& root,
                                                      MemberIndex* index) {
  // The parser would skip a byte-order mark; JSON texts here begin with a value or white space.
  const std::string_view text = whole.substr(std::min(from, whole.size()));
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(JsonParseError{"expected value" + position_text(whole, from + 1), false});
  }
  ScanProgress progress;
  DomBuilder builder(root, max_depth, index);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(CountingIterator(text.data(), &progress),
                             CountingIterator(text.data() + text.size(), &progress), &builder,
                             Json::input_format_t::json, /*strict=*/false);
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonParseError{"out of memory while parsing JSON", false});
  } catch (const std::exception& e) {
    return std::unexpected(JsonParseError{e.what(), false});
  }
  if (parsed) {
    std::size_t end = progress.advanced;
    if (builder.top_level_number() && !progress.reached_end) --end;  // the peeked byte
    return from + end;
  }
  const std::string where = position_text(whole, from + progress.advanced);
  if (builder.number_overflow()) {
    return std::unexpected(JsonParseError{builder.problem() + where, false});
  }
  // The parser takes a NUL byte outside a string for the end of the text.
  if (!progress.reached_end && progress.advanced > 0 && !builder.in_string() &&
      text[progress.advanced - 1] == '\0') {
    return std::unexpected(JsonParseError{"unexpected NUL byte" + where, false});
  }
  if (builder.depth_exceeded()) {
    return std::unexpected(JsonParseError{"recursion limit exceeded" + where, false});
  }
  if (progress.reached_end) {
    return std::unexpected(
        JsonParseError{fmt::format("EOF while parsing {}{}", builder.open_kind(), where), true});
  }
  return std::unexpected(JsonParseError{builder.problem() + where, false});
}

// Every JSON text goes to the fast reader first; what it declines (errors above all) is read
// again byte by byte, which decides and words the error.
bool parse_fast(std::string_view text, std::size_t max_depth, Json& root, MemberIndex* index) {
  if (json_detail::parse_whole_fast(text, max_depth, root, index)) return true;
  root = Json();
  if (index) *index = MemberIndex();
  return false;
}

Result<std::size_t> parse_whole(std::string_view text, std::size_t max_depth, Json& root,
                                MemberIndex* index) {
  if (parse_fast(text, max_depth, root, index)) return text.size();
  auto end = parse_into(text, 0, max_depth, root, index);
  if (!end) return fail(std::move(end).error().message);
  for (std::size_t i = *end; i < text.size(); ++i) {
    if (!is_json_space(text[i])) return fail("trailing characters" + position_text(text, i + 1));
  }
  return *end;
}

}  // namespace

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
  Json root;
  TRY(parse_whole(text, max_depth, root, nullptr));
  return root;
}

std::expected<JsonPrefix, JsonParseError> parse_json_prefix(std::string_view text,
                                                            std::size_t max_depth,
                                                            std::size_t from) {
  JsonPrefix prefix;
  // The usual text holds one value: read it whole when nothing but white space comes before it.
  // After a first value, the rest goes byte by byte, so that a text of many values is not tried
  // whole again at each of them.
  const std::size_t start = std::min(from, text.size());
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && first >= start) {
    const std::string_view rest = text.substr(start);
    if (parse_fast(rest, max_depth, prefix.value, nullptr)) {
      prefix.end = start + rest.find_last_not_of(" \t\n\r") + 1;
      return prefix;
    }
  }
  auto end = parse_into(text, from, max_depth, prefix.value, nullptr);
  if (!end) return std::unexpected(std::move(end).error());
  prefix.end = *end;
  return prefix;
}

Result<StrictDocument> StrictDocument::parse(std::string_view text, std::size_t max_depth) {
  StrictDocument document;
  document.root_ = std::make_unique<Json>();
  TRY(parse_whole(text, max_depth, *document.root_, &document.index_));
  std::ranges::sort(document.index_.objects, std::less<>(), &IndexedObject::members);
  return document;
}

const StrictDocument::ObjectMembers* StrictDocument::find(const Json& object) const {
  const auto* members = object.get_ptr<const Json::object_t*>();
  if (!members) return nullptr;
  auto it = std::ranges::lower_bound(index_.objects, members, std::less<>(),
                                     &IndexedObject::members);
  if (it == index_.objects.end() || it->members != members) return nullptr;
  return &it->where;
}

std::optional<std::string> StrictDocument::duplicate_key(const Json& object) const {
  const ObjectMembers* where = find(object);
  if (!where || !where->first_duplicate) return std::nullopt;
  return where->first_duplicate->first;
}

std::span<const StrictDocument::Member* const> StrictDocument::member_order(
    const Json& object) const {
  const ObjectMembers* where = find(object);
  if (!where) return {};
  return std::span(index_.order).subspan(where->begin, where->count);
}

// ---- Conversions between the member orders ------------------------------------------------------

namespace {

template <class To, class From>
To convert_json(const From& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      To out = To::object();
      auto& members = *out.template get_ptr<typename To::object_t*>();
      for (const auto& [name, member] : value.template get_ref<const typename From::object_t&>()) {
        if constexpr (std::is_same_v<To, OrderedJson>) {
          // The source names are unique: append without the ordered map's linear search.
          members.OrderedJson::object_t::Container::emplace_back(name, convert_json<To>(member));
        } else {
          members.emplace(name, convert_json<To>(member));
        }
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      To out = To::array();
      for (const auto& element : value) out.push_back(convert_json<To>(element));
      return out;
    }
    case nlohmann::json::value_t::string: return To(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean: return To(value.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return To(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return To(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return To(value.template get<double>());
    case nlohmann::json::value_t::binary:
      return To::binary(value.template get_binary());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return To();
  }
  return To();
}

}  // namespace

OrderedJson to_ordered(const Json& value) { return convert_json<OrderedJson>(value); }
Json to_generic(const OrderedJson& value) { return convert_json<Json>(value); }

}  // namespace dravnel
