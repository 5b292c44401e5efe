#pragma once
// The `msg` of an agent event, shared by every receiver of the event broadcast. Most events only
// pass through to the page, which wants the compact text; the value is built from that text the
// first time a reader asks for it, once, whichever thread asks.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kEventMethodPrefix = "vestomar/event/";

class EventMsg {
 public:
  // A null msg (the event had none).
  EventMsg();
  // An event whose msg was read as a value.
  EventMsg(Json value);  // NOLINT(google-explicit-constructor): events are written with a value
  // An event whose msg is known only as its compact text, which is exactly what dump_compact
  // writes for the value; its `type` member's text is `type`, which, when `type_at` is given,
  // stands in `text` from there and is not copied.
  static EventMsg from_compact_text(std::string text, std::string_view type,
                                    std::optional<std::size_t> type_at = std::nullopt);

  const Json& value() const;
  operator const Json&() const { return value(); }  // NOLINT(google-explicit-constructor)
  // The compact text of value(), members in byte order.
  std::string_view compact_text() const;
  // The text of the `type` member, or "".
  std::string_view type() const { return body_->type; }

  const Json& operator[](std::string_view name) const { return value()[name]; }
  bool is_object() const { return value().is_object(); }
  bool is_null() const { return value().is_null(); }
  bool contains(std::string_view name) const { return value().contains(name); }

 private:
  // Made with one of the two forms; the other is derived once, under the lock, when asked for.
  struct Body {
    std::string_view type;  // into type_text or the text
    std::string type_text;
    bool from_text = false;
    mutable std::atomic<bool> derived{false};
    mutable std::mutex derive_mutex;
    mutable Json value;
    mutable std::string text;       // the text when the body holds it itself
    mutable std::string_view view;  // the text: into `text` or into the block that holds it
  };
  friend class EventMsgBlocks;
  explicit EventMsg(std::shared_ptr<Body> body) : body_(std::move(body)) {}
  // Sets the type of a body made from its text, which `body.view` already shows.
  static void set_type(Body& body, std::string_view type, std::optional<std::size_t> type_at);
  template <class Derive>
  void derive_once(Derive derive) const;
  std::shared_ptr<Body> body_;
};

// Makes the msgs of a stream of events from their compact texts, many to an allocation: their
// bodies and texts share blocks, each kept alive by the last msg made in it. One per thread.
class EventMsgBlocks {
 public:
  EventMsg from_compact_text(std::string_view text, std::string_view type,
                             std::optional<std::size_t> type_at = std::nullopt);

 private:
  struct Block;
  std::shared_ptr<Block> block_;
};

// The event parts of a notification's params, read from their text without building a value:
// `conversationId` and `id` (their texts, or "" when absent or not text) and `msg`. nullopt when
// the text is anything the value reader could read differently (the caller then builds the value
// and takes it apart); a text the value reader refuses is never accepted here.
struct EventParams {
  std::string conversation_id;
  std::string turn_id;
  EventMsg msg;
};
std::optional<EventParams> read_event_params(std::string_view params_text, std::size_t max_depth);

}  // namespace dravnel::vestomar
