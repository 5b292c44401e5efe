#pragma once
// One turn of a conversation, played on its own thread after sendUserTurn was answered: the
// events the agent streams (as "vestomar/event/<type>" notifications) and the records it keeps
// in the rollout, each record written before the notification of the same event.
//
// The first word of the first text item chooses the script (see the README): "/exec", "/patch",
// "/ask", "/ask-session", "/say", "/error", "/stream-retry", "/slow N", "/stamped R N", "/plan", "/search",
// "/tool", "/image", "/skill", "/artifact", "/unhandled"; anything else gets the demo answer. Title conversations
// get a title. Nothing is ever run: command and patch steps are only reported.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sim_options.h"
#include "utils/json.h"

namespace dravnel::agent_sim {

enum class TurnState {
  Running,
  Interrupted,  // interruptConversation: the turn ends with "turn_aborted"
  Dropped,      // the conversation was deleted or the agent stops: the turn ends silently
};

struct Turn {
  std::string id;
  std::string conversation_id;
  TurnState state = TurnState::Running;  // guarded by the engine's lock
};

// What a turn needs of the engine.
class TurnHost {
 public:
  virtual ~TurnHost() = default;
  virtual const SimOptions& options() const = 0;
  virtual std::string now_text() = 0;
  virtual std::string new_id() = 0;
  virtual TurnState state(const Turn& turn) = 0;
  // Sends `msg` once per subscription of the turn's conversation, as an event of `turn_id`.
  virtual void notify(const Turn& turn, std::string_view turn_id, const OrderedJson& msg) = 0;
  // Sends a server request and waits for its answer; nullopt when the turn ended meanwhile.
  virtual std::optional<Json> ask(const Turn& turn, std::string_view method,
                                  const OrderedJson& params) = 0;
  // Sends a server request that nobody waits for.
  virtual void send_request_without_wait(std::string_view method, const OrderedJson& params) = 0;
  // Waits; false when the turn ended meanwhile (interrupts count only when `interruptible`).
  virtual bool pause(const Turn& turn, std::chrono::milliseconds duration,
                     bool interruptible = true) = 0;
  // Writes to stderr when noise is on.
  virtual void diagnostic(std::string_view line) = 0;
};

struct TurnInput {
  std::filesystem::path rollout;
  std::string cwd;
  std::string model;
  bool title_conversation = false;
  // The conversation's base instructions (expert tasks carry their expert blocks there).
  std::optional<std::string> instructions;
  Json items;  // the sendUserTurn items
};

void run_turn(TurnHost& host, Turn& turn, const TurnInput& input);

// The text of the demo answer to `text`, and of a title conversation's answer to its prompt.
std::string demo_answer_text(std::string_view text);
std::string title_answer_text(std::string_view prompt);
// The newest of the numbered prompt lines ("1. ...") of a title turn's text; empty without any.
std::string newest_title_prompt(std::string_view text);

}  // namespace dravnel::agent_sim
