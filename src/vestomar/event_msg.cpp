#include "vestomar/event_msg.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "utils/json_simd.h"
#include "utils/json_text.h"
#include "vestomar/json_span.h"

namespace dravnel::vestomar {
namespace {

using json_detail::FastText;
using Element = FastText::Element;

// Writes an element of a checked text exactly as dump_compact writes the value the value reader
// makes of it: members in byte order of their names, a repeated member by its last value, strings
// escaped the same way and numbers through the same value. False declines.
class CompactWriter {
 public:
  CompactWriter(FastText& text, std::string& out) : text_(text), out_(out) {}

  // The `type` text of the object at depth 1, or "".
  std::string_view type() const { return type_; }
  // Where that text was written, when it needed no escapes.
  std::optional<std::size_t> type_at() const { return type_at_; }

  bool write(Element element, std::size_t depth) {
    switch (element.type()) {
      case simdjson::dom::element_type::OBJECT: return write_object(element, depth);
      case simdjson::dom::element_type::ARRAY: {
        out_ += '[';
        bool first = true;
        for (Element child : simdjson::dom::array(element)) {
          if (!first) out_ += ',';
          first = false;
          if (!write(child, depth + 1)) return false;
        }
        out_ += ']';
        return true;
      }
      case simdjson::dom::element_type::STRING: write_string(std::string_view(element)); return true;
      case simdjson::dom::element_type::BOOL: out_ += bool(element) ? "true" : "false"; return true;
      case simdjson::dom::element_type::NULL_VALUE: out_ += "null"; return true;
      default: {
        // Numbers go through the value reader's own rules (signed or unsigned, zeros with a
        // minus sign, the floating-point text).
        Json number;
        if (!text_.build(element, depth, number)) return false;
        out_ += dump_compact(number);
        return true;
      }
    }
  }

 private:
  // The members of the objects being written sit in one list kept for the thread, each object's
  // after its parent's.
  bool write_object(Element element, std::size_t depth) {
    thread_local std::vector<std::pair<std::string_view, Element>> members;
    const std::size_t begin = members.size();
    for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
      members.emplace_back(member.key, member.value);
    }
    const std::size_t end = members.size();
    std::stable_sort(members.begin() + begin, members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool outermost = depth == 1;
    out_ += '{';
    bool written = true;
    bool first = true;
    for (std::size_t i = begin; written && i < end; ++i) {
      if (i + 1 < end && members[i + 1].first == members[i].first) continue;
      if (!first) out_ += ',';
      first = false;
      const auto [name, value] = members[i];
      write_string(name);
      out_ += ':';
      const std::size_t value_at = out_.size();
      written = write(value, depth + 1);
      if (outermost && name == "type" && value.is_string()) {
        type_ = std::string_view(value);
        if (out_.size() - value_at == type_.size() + 2) type_at_ = value_at + 1;
      }
    }
    members.resize(begin);
    out_ += '}';
    return written;
  }

  // The reader checked the text, so its strings are valid UTF-8.
  void write_string(std::string_view text) { append_valid_utf8_json_string(out_, text); }

  FastText& text_;
  std::string& out_;
  std::string_view type_;
  std::optional<std::size_t> type_at_;
};

// The last member named `name`: a repeated member keeps its last value.
std::optional<Element> last_member(Element object, std::string_view name) {
  std::optional<Element> found;
  for (simdjson::dom::key_value_pair member : simdjson::dom::object(object)) {
    if (member.key == name) found = member.value;
  }
  return found;
}

std::string text_or_empty(std::optional<Element> element) {
  if (!element || !element->is_string()) return {};
  return std::string(std::string_view(*element));
}

}  // namespace

EventMsg::EventMsg() : body_(std::make_shared<Body>()) {}

EventMsg::EventMsg(Json value) : body_(std::make_shared<Body>()) {
  if (value.is_object()) {
    if (auto it = value.find("type"); it != value.end() && it->is_string()) {
      body_->type_text = it->get<std::string>();
      body_->type = body_->type_text;
    }
  }
  body_->value = std::move(value);
}

EventMsg EventMsg::from_compact_text(std::string text, std::string_view type,
                                     std::optional<std::size_t> type_at) {
  EventMsg msg;
  Body& body = *msg.body_;
  body.from_text = true;
  body.text = std::move(text);
  if (!type_at) body.type_text = type;
  body.type = type_at ? std::string_view(body.text).substr(*type_at, type.size())
                      : std::string_view(body.type_text);
  return msg;
}

template <class Derive>
void EventMsg::derive_once(Derive derive) const {
  if (body_->derived.load(std::memory_order_acquire)) return;
  std::lock_guard lock(body_->derive_mutex);
  if (body_->derived.load(std::memory_order_relaxed)) return;
  derive();
  body_->derived.store(true, std::memory_order_release);
}

const Json& EventMsg::value() const {
  if (body_->from_text) {
    derive_once([&] {
      // The text was written from an accepted value, so it reads back to that value.
      if (auto parsed = parse_json(body_->text)) body_->value = std::move(*parsed);
    });
  }
  return body_->value;
}

const std::string& EventMsg::compact_text() const {
  if (!body_->from_text) derive_once([&] { body_->text = dump_compact(body_->value); });
  return body_->text;
}

std::optional<EventParams> read_event_params(std::string_view params_text, std::size_t max_depth) {
  // Larger params are read the usual way, by a reader of their own.
  if (params_text.size() > json_detail::kKeptFastReaderBytes) return std::nullopt;
  thread_local FastText fast;
  if (!fast.parse(params_text, false, max_depth) || !fast.check(fast.root(), 0)) return std::nullopt;
  const Element root = fast.root();
  if (!root.is_object()) return std::nullopt;
  EventParams params;
  params.conversation_id = text_or_empty(last_member(root, "conversationId"));
  params.turn_id = text_or_empty(last_member(root, "id"));
  if (auto msg = last_member(root, "msg")) {
    // Most agents write their events compactly already: the msg's text is then taken as it stands.
    if (auto compact = compact_member_as_written(params_text, "msg")) {
      params.msg = EventMsg::from_compact_text(std::string(compact->text), compact->compact.type,
                                               compact->compact.type_at);
      return params;
    }
    std::string text;
    text.reserve(params_text.size());
    CompactWriter writer(fast, text);
    if (!writer.write(*msg, 1)) return std::nullopt;
    params.msg = EventMsg::from_compact_text(std::move(text), writer.type(), writer.type_at());
  }
  return params;
}

}  // namespace dravnel::vestomar
