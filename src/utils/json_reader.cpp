// The strict reader: typed conversion of values and records read by their member lists.
#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "utils/json.h"

namespace dravnel {

std::string missing_field(std::string_view name) { return fmt::format("{} `{}`", kMissingField, name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("{} `{}`", kDuplicateField, name);
}

// ---- Typed reading ----------------------------------------------------------------------------

namespace json_detail {

// With `kinds_only` the text carries only the kind of the value found, so the contents of the
// input stay out of the message.
Error type_error(const Json& found, std::string_view expected, bool kinds_only) {
  const std::string shown = kinds_only ? std::string(json_kind(found)) : describe_unexpected(found);
  return Error(ErrorCode::JsonInvalidType,
               fmt::format("{}: {}, expected {}", kInvalidType, shown, expected));
}

namespace {

constexpr std::string_view kAt = " at `";

// Builds the path from the inside out, since each enclosing reader adds its segment after the
// inner one has failed. Adding `a` to a text ending in " at `b`" gives " at `a.b`"; adding `items`
// to one ending in " at `[3]`" gives " at `items[3]`", with no dot before an index.
std::string add_place(std::string error, std::string_view segment) {
  // A place already named by an inner read sits at the end: " at `context.expert`".
  if (error.ends_with('`')) {
    const auto at = error.rfind(kAt);
    if (at != std::string::npos) {
      // Takes what lies between the opening mark and the final backtick. For "x at `b`" the size
      // is 8, `at` is 1 and the mark is 5 long, so the length is 8 - 1 - 1 - 5 = 1, the `b`.
      const std::string_view inner =
          std::string_view(error).substr(at + kAt.size(), error.size() - 1 - at - kAt.size());
      // A backtick inside means the text merely ends in some other quoted word, as in " at `a`,
      // expected `b`". Then the segment is appended as a new place instead of being merged.
      if (inner.find('`') == std::string_view::npos) {
        std::string place(segment);
        if (!inner.starts_with('[')) place += '.';
        place += inner;
        // `inner` looks into the buffer of `error`, so it has to be copied into `place` before the
        // text is cut here.
        error.resize(at);
        return error + std::string(kAt) + place + "`";
      }
    }
  }
  return error + std::string(kAt) + std::string(segment) + "`";
}

// For integers of the right kind that lie outside the target's range; a value of another kind goes
// to type_error.
Error value_error(const Json& value, std::string_view expected, bool kinds_only) {
  const std::string shown = kinds_only ? std::string("integer out of range")
                                       : fmt::format("integer `{}`", value.dump());
  return Error(ErrorCode::JsonInvalidValue,
               fmt::format("{}: {}, expected {}", kInvalidValue, shown, expected));
}

}  // namespace

Error at_member(Error error, std::string_view name) {
  // The code is copied out before the message is moved from the same object, then both are joined
  // again, so adding a place never changes the kind of error.
  const ErrorCode code = error.code();
  return Error(code, add_place(std::move(error).message(), name));
}

Error at_index(Error error, std::size_t index) {
  const ErrorCode code = error.code();
  return Error(code, add_place(std::move(error).message(), fmt::format("[{}]", index)));
}

Status read_string(const Json& value, std::string& out, bool kinds_only) {
  if (!value.is_string()) return fail(type_error(value, "a string", kinds_only));
  out = value.get_ref<const std::string&>();
  return ok();
}

Status read_bool(const Json& value, bool& out, bool kinds_only) {
  if (!value.is_boolean()) return fail(type_error(value, "a boolean", kinds_only));
  out = value.get<bool>();
  return ok();
}

// Integers are accepted too: 3 reads as 3.0. One beyond 2^53 may be rounded to the nearest double.
Status read_double(const Json& value, double& out, bool kinds_only) {
  if (!value.is_number()) return fail(type_error(value, "f64", kinds_only));
  out = value.get<double>();
  return ok();
}

// A Json integer may be stored signed or unsigned, so both forms are handled. A float is a type
// error even when it is whole, such as 1.0.
Status read_signed(const Json& value, std::int64_t min, std::int64_t max,
                   std::string_view expected, std::int64_t& out, bool kinds_only) {
  if (!value.is_number_integer()) return fail(type_error(value, expected, kinds_only));
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    // Compared as unsigned, because a value above the signed 64-bit maximum would turn negative if
    // converted first. The cast of `max` relies on it not being negative. `min` needs no test here
    // as callers pass a type's own limits.
    if (v > static_cast<std::uint64_t>(max)) return fail(value_error(value, expected, kinds_only));
    out = static_cast<std::int64_t>(v);
    return ok();
  }
  const std::int64_t v = value.get<std::int64_t>();
  if (v < min || v > max) return fail(value_error(value, expected, kinds_only));
  out = v;
  return ok();
}

Status read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out, bool kinds_only) {
  if (!value.is_number_integer()) return fail(type_error(value, expected, kinds_only));
  if (!value.is_number_unsigned()) {
    const std::int64_t v = value.get<std::int64_t>();
    // The sign is tested before the cast; otherwise -1 would become the largest 64-bit value and
    // pass when `max` is that value.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) {
      return fail(value_error(value, expected, kinds_only));
    }
    out = static_cast<std::uint64_t>(v);
    return ok();
  }
  const std::uint64_t v = value.get<std::uint64_t>();
  if (v > max) return fail(value_error(value, expected, kinds_only));
  out = v;
  return ok();
}

}  // namespace json_detail

// ---- Records ------------------------------------------------------------------------------------

namespace {

using Place = RecordOptions::Place;
using Repeats = RecordOptions::Repeats;

// The member's name put where the options say: after the text, nowhere, or right after the
// head of a type or value error ("invalid type for `id`: ...").
Error place_member(Error error, std::string_view name, Place place) {
  switch (place) {
    case Place::After: return json_detail::at_member(std::move(error), name);
    case Place::None: return error;
    case Place::Before: {
      const std::string_view head = error.is(ErrorCode::JsonInvalidType)    ? kInvalidType
                                    : error.is(ErrorCode::JsonInvalidValue) ? kInvalidValue
                                                                            : std::string_view();
      // Other errors, and texts that do not begin with the expected head, pass through without the
      // member's name.
      if (head.empty() || !error.starts_with(head)) return error;
      const ErrorCode code = error.code();
      std::string text = std::move(error).message();
      text.insert(head.size(), fmt::format(" for `{}`", name));
      return Error(code, std::move(text));
    }
  }
  return error;
}

// A null for an optional member skips the field's reader altogether, so the target keeps what it
// held before instead of being reset. Setting `accepts_null` sends the null to the reader.
Status read_member(const RecordField& f, JsonNode node, const Json& value, Place place) {
  // null stands for a missing optional member
  if (value.is_null() && !f.required && !f.accepts_null) return ok();
  if (auto st = f.read(node.child(value)); !st) {
    return fail(place_member(std::move(st).error(), f.name, place));
  }
  return ok();
}

bool listed(std::span<const RecordField> fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const RecordField& f) { return f.name == name; });
}

// The repeated-member checks made before any value is read.
Status refuse_repeats_first(JsonNode node, std::span<const RecordField> fields, Repeats repeats) {
  // Without a document there is no record of repeated names to consult. With WhenMet, read_object
  // finds a repeat when it reaches it, so an earlier bad value is reported first.
  if (!node.document || repeats == Repeats::WhenMet) return ok();
  if (!node.document->duplicate_key(*node)) return ok();
  // AnyFirst refuses any repeated name, even one the record does not know.
  if (repeats == Repeats::AnyFirst) return fail(duplicate_field(*node.document->duplicate_key(*node)));
  // Otherwise only the record's own members count: with `id` as the sole field, two members named
  // `x` pass but two named `id` do not. The walk follows document order, so the error names the
  // first listed member seen again.
  std::vector<std::string_view> seen;
  for (const auto* member : node.document->member_order(*node)) {
    const std::string_view name = member->first;
    if (!listed(fields, name)) continue;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return fail(duplicate_field(name));
    seen.push_back(name);
  }
  return ok();
}

Status read_object(JsonNode node, std::span<const RecordField> fields, const RecordOptions& options) {
  TRY(refuse_repeats_first(node, fields, options.repeats));
  // One flag per field, by position in `fields`; it serves both the repeat check and the search
  // for missing members.
  std::vector<char> seen(fields.size(), 0);
  auto visit = [&](const std::string& name, const Json& value) -> Status {
    const auto it = std::find_if(fields.begin(), fields.end(),
                                 [&](const RecordField& f) { return f.name == name; });
    if (it == fields.end()) return ok();  // not a member of this record: skipped
    const auto index = static_cast<std::size_t>(it - fields.begin());
    if (seen[index]) return fail(duplicate_field(name));
    // Set even when the value is a skipped null, so a later member of the same name is still a
    // repeat.
    seen[index] = 1;
    return read_member(*it, node, value, options.place);
  };

  // The recorded order makes the first error follow the text. It can be empty, for instance for an
  // object of fewer than two members, and the loop then runs over the map, in name order.
  const auto order = node.document ? node.document->member_order(*node)
                                   : std::span<const StrictDocument::Member* const>();
  if (!order.empty()) {
    for (const auto* member : order) TRY(visit(member->first, member->second));
  } else {
    for (const auto& [name, value] : node->get_ref<const Json::object_t&>()) {
      TRY(visit(name, value));
    }
  }
  // Checked after all members are read, so a wrong value in a present member is reported ahead of
  // a missing one. Missing members are reported in the order of `fields`.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name));
  }
  return ok();
}

// Reads a record written as an array, where element i belongs to fields[i]; the order of `fields`
// is therefore part of the format. With three fields, two elements suffice only if the third field
// is optional.
Status read_array(JsonNode node, std::string_view record_name, std::span<const RecordField> fields,
                  const RecordOptions& options) {
  const auto& elements = node->get_ref<const Json::array_t&>();
  const auto length_error = [&] {
    return fail(fmt::format("{} {}, expected {} with {} element{}", kInvalidLength, elements.size(),
                            record_name, fields.size(), fields.size() == 1 ? "" : "s"));
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= elements.size()) {
      if (fields[i].required) return length_error();
      continue;
    }
    TRY(read_member(fields[i], node, elements[i], options.place));
  }
  // Surplus elements are refused only after the others were read, so a wrong value among those is
  // reported first.
  if (elements.size() > fields.size()) return length_error();
  return ok();
}

Status read_record_impl(JsonNode node, std::string_view record_name,
                        std::span<const RecordField> fields, const RecordOptions& options) {
  // `node` is a by-value copy, so the switch to kinds-only errors does not reach the caller's
  // node.
  if (options.place == Place::Before) node.kinds_only = true;
  if (node->is_object()) return read_object(node, fields, options);
  if (node->is_array() && !options.objects_only) return read_array(node, record_name, fields, options);
  return fail(json_detail::type_error(*node, record_name, node.kinds_only));
}

}  // namespace

// The span points into the initializer list, which lives until the caller's full expression ends;
// the fields are used only during this call.
Status read_record(JsonNode node, std::string_view record_name,
                   std::initializer_list<RecordField> fields, const RecordOptions& options) {
  return read_record_impl(node, record_name, std::span(fields.begin(), fields.size()), options);
}

Status read_record(JsonNode node, std::string_view record_name,
                   const std::vector<RecordField>& fields, const RecordOptions& options) {
  return read_record_impl(node, record_name, fields, options);
}

}  // namespace dravnel
