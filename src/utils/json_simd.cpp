// Reading JSON texts with simdjson's document parser and moving the result into a Json.
//
// simdjson checks the whole text (UTF-8, structure, strings, numbers) at several GB/s; the tree is
// then built in one walk, without the byte-at-a-time input adapter. Where simdjson and the byte
// reader could differ, this reader declines and the byte reader decides:
//   - any error (the byte reader writes the error text and its position);
//   - nesting deeper than the limit ("recursion limit exceeded" with its position);
//   - a leading byte-order mark, which simdjson would skip;
//   - integers beyond 64 bits (the byte reader makes them floating point) and zeros written with
//     a minus sign ("-0" is a signed integer there, "0" an unsigned one and "-0.0" a float);
//   - a string holding a lone surrogate escape, which the byte reader refuses.
#include "utils/json_simd.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <simdjson.h>

namespace dravnel::json_detail {
namespace {

thread_local bool byte_reader_only = false;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using Member = StrictDocument::Member;

// simdjson lets a lone low surrogate escape (`\udc00`) through as the three bytes it would encode,
// which the byte reader refuses. The text was valid UTF-8, so a byte 0xED in a decoded string can
// only be the start of such a surrogate when the decoded string is no longer valid.
bool acceptable_string(std::string_view text) {
  return !std::memchr(text.data(), '\xED', text.size()) || simdjson::validate_utf8(text);
}

class Builder {
 public:
  Builder(std::string_view text, std::size_t max_depth, StrictDocument::MemberIndex* index)
      : text_(text), max_depth_(max_depth), index_(index) {}

  bool build(simdjson::dom::element element, Json& out, std::size_t depth) {
    switch (element.type()) {
      case simdjson::dom::element_type::ARRAY: {
        if (depth + 1 > max_depth_) return false;
        simdjson::dom::array array;
        if (element.get_array().get(array)) return false;
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        items.reserve(array.size());
        for (simdjson::dom::element child : array) {
          if (!build(child, items.emplace_back(), depth + 1)) return false;
        }
        return true;
      }
      case simdjson::dom::element_type::OBJECT: {
        if (depth + 1 > max_depth_) return false;
        simdjson::dom::object object;
        if (element.get_object().get(object)) return false;
        return build_object(object, out, depth + 1);
      }
      case simdjson::dom::element_type::STRING: {
        std::string_view text;
        if (element.get_string().get(text) || !acceptable_string(text)) return false;
        out = std::string(text);
        return true;
      }
      case simdjson::dom::element_type::INT64: {
        std::int64_t v = 0;
        if (element.get_int64().get(v)) return false;
        // The byte reader makes "-0" a signed integer and "0" an unsigned one; simdjson reads
        // both as 0.
        if (v == 0 && may_hold_negative_zero()) return false;
        // Non-negative integers are unsigned values in Json, as the byte reader makes them.
        if (v >= 0) {
          out = static_cast<std::uint64_t>(v);
        } else {
          out = v;
        }
        return true;
      }
      case simdjson::dom::element_type::UINT64: {
        std::uint64_t v = 0;
        if (element.get_uint64().get(v)) return false;
        out = v;
        return true;
      }
      case simdjson::dom::element_type::DOUBLE: {
        double v = 0;
        if (element.get_double().get(v)) return false;
        if (v == 0 && std::signbit(v)) return false;
        out = v;
        return true;
      }
      case simdjson::dom::element_type::BOOL: {
        bool v = false;
        if (element.get_bool().get(v)) return false;
        out = v;
        return true;
      }
      case simdjson::dom::element_type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
  }

 private:
  // Mirrors the byte reader: a repeated member keeps its last value; for strict documents every
  // object of two or more members lists them in document order, a repeated name at each place.
  bool build_object(simdjson::dom::object object, Json& out, std::size_t depth) {
    out = Json::object();
    auto* members = out.get_ptr<Json::object_t*>();
    const std::size_t pending_begin = pending_.size();
    const Member* first_duplicate = nullptr;
    for (simdjson::dom::key_value_pair member : object) {
      if (!acceptable_string(member.key)) return false;
      auto [it, inserted] = insert_member(*members, member.key);
      if (!inserted) it->second = Json();
      if (index_) {
        pending_.push_back(&*it);
        if (!inserted && !first_duplicate) first_duplicate = &*it;
      }
      if (!build(member.value, it->second, depth)) return false;
    }
    if (index_) {
      const std::size_t count = pending_.size() - pending_begin;
      if (count >= 2) {
        index_->objects.push_back({members, {index_->order.size(), count, first_duplicate}});
        index_->order.insert(index_->order.end(),
                             pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin),
                             pending_.end());
      }
      pending_.resize(pending_begin);
    }
    return true;
  }

  // Names written in ascending order (as every writer that sorts its members writes them) go
  // to the end of the map after one comparison with its last name; others are searched from
  // the root. A repeated name leaves the map as it was, which its size tells.
  static std::pair<Json::object_t::iterator, bool> insert_member(Json::object_t& members,
                                                                 std::string_view name) {
    const std::size_t before = members.size();
    auto it = members.emplace_hint(members.end(), std::piecewise_construct,
                                   std::forward_as_tuple(name), std::forward_as_tuple());
    return {it, members.size() != before};
  }

  // Whether the text has "-0" where a value may begin (after '[', ',', ':', white space or at
  // the start) and followed by something that cannot continue a number: then a 0 may have been
  // written "-0" (or the text merely holds a string such as "a, -0"). Looked at once, and only
  // when a 0 comes up.
  bool may_hold_negative_zero() {
    if (!negative_zero_) {
      negative_zero_ = false;
      for (std::size_t at = text_.find("-0"); at != std::string_view::npos; at = text_.find("-0", at + 1)) {
        const char before = at > 0 ? text_[at - 1] : ' ';
        if (before != '[' && before != ',' && before != ':' && before != ' ' && before != '\t' &&
            before != '\n' && before != '\r') {
          continue;
        }
        const char next = at + 2 < text_.size() ? text_[at + 2] : ' ';
        if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') {
          negative_zero_ = true;
          break;
        }
      }
    }
    return *negative_zero_;
  }

  std::string_view text_;
  std::optional<bool> negative_zero_;
  std::size_t max_depth_;
  StrictDocument::MemberIndex* index_;
  std::vector<const Member*> pending_;
};

bool check_element(simdjson::dom::element element, std::size_t depth, std::size_t max_depth) {
  switch (element.type()) {
    case simdjson::dom::element_type::ARRAY:
      if (depth + 1 > max_depth) return false;
      for (simdjson::dom::element child : simdjson::dom::array(element)) {
        if (!check_element(child, depth + 1, max_depth)) return false;
      }
      return true;
    case simdjson::dom::element_type::OBJECT:
      if (depth + 1 > max_depth) return false;
      for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
        if (!acceptable_string(member.key) || !check_element(member.value, depth + 1, max_depth)) {
          return false;
        }
      }
      return true;
    case simdjson::dom::element_type::STRING: return acceptable_string(std::string_view(element));
    default: return true;
  }
}

}  // namespace

bool FastText::parse(std::string_view text, bool padded, std::size_t max_depth) {
  if (byte_reader_only || text.starts_with(kByteOrderMark)) return false;
  text_ = text;
  max_depth_ = max_depth;
  try {
    return !parser_.parse(text.data(), text.size(), !padded).get(root_);
  } catch (const std::exception&) {
    return false;  // out of memory: the byte reader reports it
  }
}

bool FastText::build(Element element, std::size_t depth, Json& out,
                     StrictDocument::MemberIndex* index) {
  try {
    Builder builder(text_, max_depth_, index);
    return builder.build(element, out, depth);
  } catch (const std::exception&) {
    return false;
  }
}

bool FastText::check(Element element, std::size_t depth) const {
  return check_element(element, depth, max_depth_);
}

bool FastText::acceptable(std::string_view decoded) { return acceptable_string(decoded); }

bool parse_whole_fast(std::string_view text, std::size_t max_depth, Json& root,
                      StrictDocument::MemberIndex* index) {
  const auto read = [&](FastText& reader) {
    return reader.parse(text, false, max_depth) && reader.build(reader.root(), 0, root, index);
  };
  if (text.size() <= kKeptFastReaderBytes) {
    thread_local FastText kept;
    return read(kept);
  }
  FastText own;
  return read(own);
}

ByteReaderOnly::ByteReaderOnly() : before_(byte_reader_only) { byte_reader_only = true; }
ByteReaderOnly::~ByteReaderOnly() { byte_reader_only = before_; }
bool ByteReaderOnly::active() { return byte_reader_only; }

}  // namespace dravnel::json_detail
