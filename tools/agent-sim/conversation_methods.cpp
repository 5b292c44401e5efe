// The methods of the app-server protocol; they run on the reader thread.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app_server.h"
#include "app_server_engine.h"
#include "sim_text.h"
#include "utils/text.h"

namespace dravnel::agent_sim {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAgentsFileLimit = 64 * 1024;
constexpr std::uint64_t kDefaultPageSize = 25;
constexpr std::uint64_t kMaxPageSize = 1000;

RpcError invalid_params(std::string message) { return RpcError{-32602, std::move(message)}; }

MethodReply error_reply(RpcError error) { return MethodReply{std::move(error), {}}; }

// `after` travels with the reply instead of running here. The methods that pass one still hold
// `mutex_` when they build the reply, and `schedule_demo_event`, for one, locks it again.
MethodReply result_reply(Json result, std::function<void()> after = {}) {
  return MethodReply{std::move(result), std::move(after)};
}

// Gives a pointer into `params`, not a copy, so it is valid only while `params` lives unchanged. A
// missing field and one of the wrong type both give null: `{"cwd": 5}` makes `new_conversation`
// use the current directory, as if no cwd had been sent.
const std::string* text_param(const Json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it != params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool is_approval_policy(std::string_view policy) {
  return policy == "untrusted" || policy == "on-failure" || policy == "on-request" ||
         policy == "never";
}

std::string conversation_not_found(std::string_view id) {
  return fmt::format("conversation not found: {}", id);
}

OrderedJson user_text_item(std::string_view text) {
  return OrderedJson{{"type", "message"},
                     {"role", "user"},
                     {"content", OrderedJson::array({{{"type", "input_text"}, {"text", text}}})}};
}

std::optional<std::string> read_agents_file(const fs::path& cwd) {
  std::error_code ec;
  const fs::path file = cwd / "AGENTS.md";
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  // The buffer starts at the full limit and shrinks to the bytes really read: a 10-byte file gives
  // 10 characters, a longer one its first 65536 bytes.
  std::string text(kAgentsFileLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The file clock may count from another epoch than the system clock, so the time is converted
// first and then cast to the system clock's precision.
std::string file_time_text(fs::file_time_type when) {
  return rfc3339_millis(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(when)));
}

// Items accepted in sendUserTurn: text with data.text, localImage with data.path.
std::optional<std::string> check_turn_items(const Json& items) {
  // A returned text is the reason for refusal; no value means the items are accepted. An empty
  // array passes, while a missing `items` arrives here as null and is refused.
  if (!items.is_array()) return "items must be an array";
  for (const Json& item : items) {
    const std::string* type = text_param(item, "type");
    // `find` is called for objects only; for other values `end()` stands in, and the next test
    // refuses the item before `data` is dereferenced.
    auto data = item.is_object() ? item.find("data") : item.end();
    if (!type || !item.is_object() || data == item.end() || !data->is_object()) {
      return "every item needs a type and a data object";
    }
    if (*type == "text" && !text_param(*data, "text")) return "a text item needs data.text";
    if (*type == "localImage" && !text_param(*data, "path")) return "a localImage item needs data.path";
    if (*type != "text" && *type != "localImage") {
      return fmt::format("unsupported input item type: {}", *type);
    }
  }
  return std::nullopt;
}

}  // namespace

MethodReply AppServer::dispatch(const std::string& method, const Json& params) {
  if (method == "initialize") return initialize(params);
  if (method == "newConversation") return new_conversation(params);
  if (method == "resumeConversation") return resume_conversation(params);
  if (method == "addConversationListener") return add_listener(params);
  if (method == "removeConversationListener") return remove_listener(params);
  if (method == "sendUserTurn") return send_user_turn(params);
  if (method == "interruptConversation") return interrupt_conversation(params);
  if (method == "listConversations") return list_conversations(params);
  if (method == "deleteConversation") return delete_conversation(params);
  if (method == "getUserAgent") return result_reply(Json{{"userAgent", kUserAgent}});
  return error_reply(RpcError{-32601, fmt::format("Method not found: {}", method)});
}

MethodReply AppServer::initialize(const Json& params) {
  if (!params.is_object() || !params.contains("clientInfo") || !params["clientInfo"].is_object()) {
    return error_reply(invalid_params("initialize needs clientInfo"));
  }
  // Test and set happen under one lock, so only one call can succeed. The params are checked
  // before it, so a malformed call does not use up the one initialization.
  std::lock_guard lock(mutex_);
  if (initialized_) return error_reply(RpcError{-32600, "already initialized"});
  initialized_ = true;
  std::function<void()> after;
  if (const auto delay = options_.demo_event_delay) {
    // The delay is captured by value, because the closure outlives this call.
    after = [this, delay = *delay] { schedule_demo_event(delay); };
  }
  return result_reply(Json{{"userAgent", kUserAgent}}, std::move(after));
}

// Writes the session_meta record, then the environment message, then the AGENTS.md message if the
// file could be read. The first failed append ends the method, and records already appended stay
// in the rollout. The approval policy is not kept in `Conversation`; here it only becomes part of
// the environment text.
Status AppServer::write_conversation_header(const Conversation& conversation,
                                            std::string_view approval_policy) {
  const std::string now = now_text();
  // All records share the one timestamp taken above, so the header reads as a single moment.
  const auto record = [&](std::string_view type, OrderedJson payload) {
    return OrderedJson{{"timestamp", now}, {"type", type}, {"payload", std::move(payload)}};
  };
  OrderedJson meta{{"id", conversation.id},
                   {"timestamp", now},
                   {"cwd", conversation.cwd},
                   {"originator", "vestomar_app_server"},
                   {"cli_version", kAgentVersion},
                   {"instructions", conversation.instructions ? OrderedJson(*conversation.instructions)
                                                              : OrderedJson()},
                   {"model", conversation.model}};
  TRY(append_record(conversation.rollout, record("session_meta", std::move(meta))));
  const std::string environment = fmt::format(
      "<environment_context>\n  <cwd>{}</cwd>\n  <approval_policy>{}</approval_policy>\n"
      "  <sandbox_mode>danger-full-access</sandbox_mode>\n  <network_access>enabled</network_access>\n"
      "  <shell>bash</shell>\n</environment_context>",
      conversation.cwd, approval_policy);
  TRY(append_record(conversation.rollout, record("response_item", user_text_item(environment))));
  if (auto agents = read_agents_file(conversation.cwd)) {
    const std::string text = fmt::format(
        "# AGENTS.md instructions for {}\n\n<INSTRUCTIONS>\n{}\n</INSTRUCTIONS>", conversation.cwd, *agents);
    TRY(append_record(conversation.rollout, record("response_item", user_text_item(text))));
  }
  return ok();
}

// Params are validated before a rollout is created, and the conversation enters the map only after
// its header is written, so other methods never find one with a partial header. The file work runs
// without `mutex_`. An empty object is valid and takes every default, which is how the demo event
// calls it.
MethodReply AppServer::new_conversation(const Json& params) {
  if (!params.is_object()) return error_reply(invalid_params("newConversation needs params"));
  Conversation conversation;
  const std::string* cwd = text_param(params, "cwd");
  if (cwd && !fs::path(*cwd).is_absolute()) {
    return error_reply(invalid_params("cwd must be an absolute path"));
  }
  std::error_code ec;
  conversation.cwd = cwd ? *cwd : fs::current_path(ec).string();
  const std::string* policy = text_param(params, "approvalPolicy");
  if (policy && !is_approval_policy(*policy)) {
    return error_reply(invalid_params(fmt::format("unknown approvalPolicy: {}", *policy)));
  }
  const std::string* model = text_param(params, "model");
  conversation.model = model ? *model : files_.configured_model();
  if (const std::string* instructions = text_param(params, "baseInstructions")) {
    conversation.instructions = *instructions;
  }
  // Either sign is enough: the title model, or base instructions with the title opening.
  // `send_user_turn` copies the flag into each turn's input.
  conversation.title_conversation =
      conversation.model == kTitleModel ||
      (conversation.instructions && conversation.instructions->starts_with(kTitleInstructionsStart));
  conversation.id = new_id();
  auto rollout = files_.create_rollout(options_.now(), conversation.id);
  if (!rollout) return error_reply(RpcError{-32603, rollout.error()});
  conversation.rollout = *rollout;
  if (auto written = write_conversation_header(conversation, policy ? *policy : "on-request"); !written) {
    return error_reply(RpcError{-32603, written.error()});
  }
  // The result is built before the conversation is moved into the map, since its strings may be
  // gone afterwards.
  Json result{{"conversationId", conversation.id},
              {"model", conversation.model},
              {"rolloutPath", conversation.rollout.string()}};
  std::lock_guard lock(mutex_);
  const std::string id = conversation.id;
  conversations_.emplace(id, std::move(conversation));
  return result_reply(std::move(result));
}

// Reading the rollout and the configuration comes before the lock. If the id is already in memory,
// that entry keeps its state, including a running turn and its subscriptions, and only the given
// overrides change it.
MethodReply AppServer::resume_conversation(const Json& params) {
  const std::string* path = text_param(params, "path");
  if (!path) return error_reply(invalid_params("resumeConversation needs path"));
  auto resolved = files_.inside_sessions(*path);
  if (!resolved) return error_reply(invalid_params(resolved.error()));
  auto meta = files_.read_meta(*resolved);
  if (!meta) return error_reply(invalid_params(meta.error()));
  // This needs a name so that both branches below are lvalues and `overrides` refers to the object
  // inside `params` instead of a copy.
  const Json no_overrides = Json::object();
  const Json& overrides =
      params.contains("overrides") && params["overrides"].is_object() ? params["overrides"] : no_overrides;
  const std::string* cwd = text_param(overrides, "cwd");
  if (cwd && !fs::path(*cwd).is_absolute()) {
    return error_reply(invalid_params("cwd must be an absolute path"));
  }
  const std::string* model = text_param(overrides, "model");
  const std::string* instructions = text_param(overrides, "baseInstructions");
  const std::string configured = files_.configured_model();

  std::lock_guard lock(mutex_);
  // `try_emplace` leaves an existing entry alone; `fresh` is true only when an empty one was just
  // added, and only that one is filled from the file.
  auto [it, fresh] = conversations_.try_emplace(meta->id);
  Conversation& conversation = it->second;
  if (fresh) {
    conversation.id = meta->id;
    conversation.rollout = *resolved;
    conversation.cwd = meta->cwd;
    conversation.model = meta->model.value_or(configured);
    conversation.instructions = meta->instructions;
  }
  // Overrides win over both sources. With a stored model "a" and an override "b" the result is
  // "b"; with neither, a fresh entry gets the configured model.
  if (cwd) conversation.cwd = *cwd;
  if (model) conversation.model = *model;
  if (instructions) conversation.instructions = *instructions;
  conversation.title_conversation = conversation.model == kTitleModel;
  return result_reply(Json{{"conversationId", conversation.id},
                           {"model", conversation.model},
                           {"rolloutPath", *path}});
}

// Each call makes a new subscription, even for a conversation that already has one. The id is
// stored twice, in the conversation's set and in `subscriptions_`, which leads from subscription
// to conversation; both must change under the same lock to stay in step.
MethodReply AppServer::add_listener(const Json& params) {
  const std::string* id = text_param(params, "conversationId");
  if (!id) return error_reply(invalid_params("addConversationListener needs conversationId"));
  const std::string subscription = new_id();
  std::lock_guard lock(mutex_);
  auto it = conversations_.find(*id);
  if (it == conversations_.end()) return error_reply(invalid_params(conversation_not_found(*id)));
  it->second.subscriptions.insert(subscription);
  subscriptions_[subscription] = *id;
  return result_reply(Json{{"subscriptionId", subscription}});
}

MethodReply AppServer::remove_listener(const Json& params) {
  const std::string* subscription = text_param(params, "subscriptionId");
  if (!subscription) return error_reply(invalid_params("removeConversationListener needs subscriptionId"));
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(*subscription);
  if (it == subscriptions_.end()) {
    return error_reply(invalid_params(fmt::format("subscription not found: {}", *subscription)));
  }
  if (auto conversation = conversations_.find(it->second); conversation != conversations_.end()) {
    conversation->second.subscriptions.erase(*subscription);
  }
  // Erased last, because the lookup above still reads the conversation id through `it`.
  subscriptions_.erase(it);
  return result_reply(Json::object());
}

// Reserves the turn under the lock and leaves its start to the reply's `after`. A cwd or model
// given here holds for this turn only; the conversation keeps its own.
MethodReply AppServer::send_user_turn(const Json& params) {
  const std::string* id = text_param(params, "conversationId");
  if (!id) return error_reply(invalid_params("sendUserTurn needs conversationId"));
  const Json items = params.contains("items") ? params["items"] : Json();
  if (auto problem = check_turn_items(items)) return error_reply(invalid_params(*problem));
  const std::string* cwd = text_param(params, "cwd");
  const std::string* model = text_param(params, "model");

  std::lock_guard lock(mutex_);
  auto it = conversations_.find(*id);
  if (it == conversations_.end()) return error_reply(invalid_params(conversation_not_found(*id)));
  Conversation& conversation = it->second;
  // A conversation has at most one running turn, and a second request is refused, not queued.
  if (conversation.running) return error_reply(RpcError{-32603, std::string(kTurnAlreadyRunning)});
  auto turn = std::make_shared<Turn>();
  turn->id = std::to_string(next_turn_number_++);
  turn->conversation_id = *id;
  // Set already here, before the turn starts, so that a second request in the gap is refused and
  // an interrupt or a deletion finds the turn.
  conversation.running = turn;
  // The input is a snapshot: a later resume with overrides does not change a turn that was already
  // accepted.
  TurnInput input;
  input.rollout = conversation.rollout;
  input.cwd = cwd ? *cwd : conversation.cwd;
  input.model = model ? *model : conversation.model;
  input.title_conversation = conversation.title_conversation;
  input.instructions = conversation.instructions;
  input.items = items;
  // The closure holds the id and not a reference, since the map entry may be deleted before it
  // runs. It moves `input` out, so it can be run only once.
  return result_reply(Json::object(), [this, conversation_id = *id, input = std::move(input)]() mutable {
    start_turn(conversation_id, std::move(input));
  });
}

MethodReply AppServer::interrupt_conversation(const Json& params) {
  const std::string* id = text_param(params, "conversationId");
  if (!id) return error_reply(invalid_params("interruptConversation needs conversationId"));
  {
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(*id);
    if (it == conversations_.end()) return error_reply(invalid_params(conversation_not_found(*id)));
    const auto& turn = it->second.running;
    // Only a Running turn changes, so another state such as Dropped is not overwritten. An idle
    // conversation, or the IgnoreInterrupt fault, still gets a success reply.
    if (turn && turn->state == TurnState::Running && options_.turn_fault != TurnFault::IgnoreInterrupt) {
      turn->state = TurnState::Interrupted;
    }
  }
  // Waiters are woken after the lock is released, so they need not block on it at once.
  changed_.notify_all();
  return result_reply(Json::object());
}

// The cursor is a plain decimal offset into the list, so a page depends on the list as it is at
// the time of the call.
MethodReply AppServer::list_conversations(const Json& params) {
  std::uint64_t offset = 0;
  if (const std::string* cursor = text_param(params, "cursor")) {
    const auto [end, error] = std::from_chars(cursor->data(), cursor->data() + cursor->size(), offset);
    // The whole text must be a number: "50" passes, while "", "50x", "-1" and a value too large
    // for 64 bits are refused.
    if (error != std::errc() || end != cursor->data() + cursor->size()) {
      return error_reply(invalid_params(fmt::format("invalid cursor: {}", *cursor)));
    }
  }
  std::uint64_t page_size = kDefaultPageSize;
  if (params.is_object() && params.contains("pageSize") && params["pageSize"].is_number_unsigned()) {
    // A size of 0 becomes 1 and 5000 becomes 1000. A negative or non-integer size does not reach
    // this line and leaves the default of 25.
    page_size = std::clamp<std::uint64_t>(params["pageSize"].get<std::uint64_t>(), 1, kMaxPageSize);
  }
  const std::vector<ListedSession> sessions = files_.list();
  Json items = Json::array();
  // With 60 sessions, offset 50 and size 25, `end` is 60 and the page has 10 items. An offset past
  // the end gives an empty page, not an error.
  const std::uint64_t end = std::min<std::uint64_t>(sessions.size(), offset + page_size);
  for (std::uint64_t i = offset; i < end; ++i) {
    const ListedSession& session = sessions[i];
    items.push_back(Json{{"conversationId", session.meta.id},
                         {"path", session.path.string()},
                         {"cwd", session.meta.cwd},
                         {"preview", session.preview},
                         {"timestamp", session.meta.timestamp},
                         {"updatedAt", file_time_text(session.modified)}});
  }
  const ListLayout& layout = options_.list_layout;
  const std::size_t page = static_cast<std::size_t>(offset / page_size);
  // Each page can use its own array key, and the last key serves all further pages: with two keys,
  // offset 50 and size 25 give page 2, which is capped to index 1. `array_keys` must hold at least
  // one entry.
  const std::string& key = layout.array_keys[std::min(page, layout.array_keys.size() - 1)];
  // An empty key means the reply is the bare array, which has no place for a cursor.
  if (key.empty()) return result_reply(std::move(items));
  Json next;
  // Normal leaves the cursor null on the last page. Blank sends two spaces on every page, and
  // Endless keeps counting up past the end of the list.
  switch (layout.cursor) {
    case ListLayout::Cursor::Normal:
      if (end < sessions.size()) next = std::to_string(end);
      break;
    case ListLayout::Cursor::Blank:
      next = "  ";
      break;
    case ListLayout::Cursor::Endless:
      next = std::to_string(offset + page_size);
      break;
  }
  Json result = Json::object();
  result[key] = std::move(items);
  result[layout.cursor_key] = std::move(next);
  return result_reply(std::move(result));
}

// The caller must hold `mutex_` and erase the conversation afterwards, as its own subscription set
// is not cleared here.
void AppServer::drop_turn_locked(Conversation& conversation) {
  if (conversation.running) conversation.running->state = TurnState::Dropped;
  for (const std::string& subscription : conversation.subscriptions) subscriptions_.erase(subscription);
  // Destroying a joinable `std::thread` ends the process, so the thread is handed to `helpers_`
  // before the conversation is erased.
  if (conversation.turn_thread.joinable()) helpers_.push_back(std::move(conversation.turn_thread));
}

// A non-blank `rolloutPath` wins over the remembered one, so a conversation that is not in memory
// can be deleted by its path. The path is checked before any state changes, so a refused path
// leaves the conversation and its turn as they were.
MethodReply AppServer::delete_conversation(const Json& params) {
  const std::string* id = text_param(params, "conversationId");
  if (!id) return error_reply(invalid_params("deleteConversation needs conversationId"));
  const std::string* given = text_param(params, "rolloutPath");
  std::string path = given ? std::string(trim_unicode(*given)) : std::string();
  {
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(*id);
    if (path.empty() && it != conversations_.end()) path = it->second.rollout.string();
  }
  if (path.empty()) return error_reply(invalid_params(conversation_not_found(*id)));
  auto resolved = files_.inside_sessions(path);
  if (!resolved) return error_reply(invalid_params(resolved.error()));
  {
    std::lock_guard lock(mutex_);
    // Looked up again, because the lock was released in between and the earlier iterator may no
    // longer be valid.
    if (auto it = conversations_.find(*id); it != conversations_.end()) {
      drop_turn_locked(it->second);
      conversations_.erase(it);
    }
  }
  changed_.notify_all();
  std::error_code ec;
  // A file that is already gone is not an error for `fs::remove`, so the call still succeeds.
  fs::remove(*resolved, ec);
  if (ec) return error_reply(RpcError{-32603, fmt::format("Failed to delete {}: {}", path, ec.message())});
  return result_reply(Json::object());
}

}  // namespace dravnel::agent_sim
