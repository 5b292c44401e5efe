#include "vestomar/event_msg.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "utils/json_simd.h"
#include "utils/json_text.h"
#include "vestomar/json_span.h"

namespace dravnel::vestomar {
namespace {

using json_detail::FastText;
using Element = FastText::Element;

// The scratch text a thread keeps for writing msgs; a larger one is let go after use.
constexpr std::size_t kKeptScratchBytes = 64 * 1024;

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

// Every null msg shares one body: nothing changes it but the text derived once under its lock.
EventMsg::EventMsg() {
  static const std::shared_ptr<Body> null_body = std::make_shared<Body>();
  body_ = null_body;
}

EventMsg::EventMsg(Json value) : body_(std::make_shared<Body>()) {
  if (value.is_object()) {
    if (auto it = value.find("type"); it != value.end() && it->is_string()) {
      body_->type_text = it->get<std::string>();
      body_->type = body_->type_text;
    }
  }
  body_->value = std::move(value);
}

void EventMsg::set_type(Body& body, std::string_view type, std::optional<std::size_t> type_at) {
  body.from_text = true;
  if (type_at) {
    body.type = body.view.substr(*type_at, type.size());
  } else {
    body.type_text = type;
    body.type = body.type_text;
  }
}

EventMsg EventMsg::from_compact_text(std::string text, std::string_view type,
                                     std::optional<std::size_t> type_at) {
  auto body = std::make_shared<Body>();
  body->text = std::move(text);
  body->view = body->text;
  set_type(*body, type, type_at);
  return EventMsg(std::move(body));
}

struct EventMsgBlocks::Block {
  static constexpr std::size_t kBodies = 64;
  static constexpr std::size_t kTextBytes = 16 * 1024;
  std::array<EventMsg::Body, kBodies> bodies;
  std::size_t bodies_used = 0;
  std::array<char, kTextBytes> texts;
  std::size_t text_used = 0;
};

EventMsg EventMsgBlocks::from_compact_text(std::string_view text, std::string_view type,
                                           std::optional<std::size_t> type_at) {
  // A large text gets an allocation of its own rather than a block it would mostly fill.
  if (text.size() > Block::kTextBytes / 8) return EventMsg::from_compact_text(std::string(text), type, type_at);
  if (!block_ || block_->bodies_used == Block::kBodies ||
      block_->text_used + text.size() > Block::kTextBytes) {
    // The text area is written before it is read: it is not cleared first.
    block_ = std::make_shared_for_overwrite<Block>();
  }
  EventMsg::Body& body = block_->bodies[block_->bodies_used++];
  char* stored = block_->texts.data() + block_->text_used;
  std::copy(text.begin(), text.end(), stored);
  block_->text_used += text.size();
  body.view = std::string_view(stored, text.size());
  EventMsg::set_type(body, type, type_at);
  return EventMsg(std::shared_ptr<EventMsg::Body>(block_, &body));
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
      if (auto parsed = parse_json(body_->view)) body_->value = std::move(*parsed);
    });
  }
  return body_->value;
}

std::string_view EventMsg::compact_text() const {
  if (!body_->from_text) {
    derive_once([&] {
      body_->text = dump_compact(body_->value);
      body_->view = body_->text;
    });
  }
  return body_->view;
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
    thread_local EventMsgBlocks blocks;
    if (auto compact = compact_member_as_written(params_text, "msg")) {
      params.msg = blocks.from_compact_text(compact->text, compact->compact.type, compact->compact.type_at);
      return params;
    }
    thread_local std::string text;
    text.clear();
    CompactWriter writer(fast, text);
    if (!writer.write(*msg, 1)) return std::nullopt;
    params.msg = blocks.from_compact_text(text, writer.type(), writer.type_at());
    if (text.capacity() > kKeptScratchBytes) std::string().swap(text);
  }
  return params;
}

}  // namespace dravnel::vestomar
