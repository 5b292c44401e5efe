#include "turn_script.h"

#include "expert_turn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "line_writer.h"
#include "session_files.h"
#include "sim_text.h"
#include "utils/text.h"

namespace dravnel::agent_sim {
namespace {

namespace fs = std::filesystem;

// Counted before encoding. Base64 adds about a third, so a file of exactly 5,242,880 bytes, which
// still passes, becomes 6,990,508 characters.
constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
constexpr std::string_view kDemoFileName = "dravnel-demo-report.html";
constexpr std::string_view kDemoCommand = "pwd";
constexpr std::string_view kDemoMcpServer = "demo";
constexpr std::string_view kDemoMcpTool = "echo";
// The output of a "view_image" call that tells the picture follows as a user message.
constexpr std::string_view kImageAttachedOutput = "attached local image path";
// Characters of the "/title long" answer.
constexpr std::size_t kLongTitleChars = 40;

// Changes only the bytes A to Z, whatever the locale, so the bytes of UTF-8 characters pass
// through untouched.
std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Goes by the file extension alone, in either case: "photo.JPG" gives image/jpeg. The content is
// not looked at.
std::optional<std::string> image_mime(const fs::path& path) {
  const std::string ext = lowercase_ascii(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return std::nullopt;
}

// A data URL of a local image, read the way the agent attaches images to a model request.
std::optional<std::string> image_data_url(const fs::path& path) {
  const auto mime = image_mime(path);
  std::error_code ec;
  // The order matters: the size is asked only of a regular file with a known extension. If
  // file_size fails it returns the largest possible value, which is over the limit too, so a file
  // that vanishes between the checks also gives nullopt.
  if (!mime || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxImageBytes || ec) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets the stream's fail bit, so good() and eof() are both false and the picture
  // counts as unreadable instead of empty.
  if (!in.good() && !in.eof()) return std::nullopt;
  return fmt::format("data:{};base64,{}", *mime, base64_encode(bytes));
}

// Reads a string from an item shaped like {"type": "text", "data": {"text": "hi"}}. The pointer
// refers into `item`, so it must not outlive it; a missing member or another JSON type gives
// nullptr.
const std::string* data_text(const Json& item, std::string_view member) {
  if (!item.is_object()) return nullptr;
  auto data = item.find("data");
  if (data == item.end() || !data->is_object()) return nullptr;
  auto value = data->find(member);
  return value != data->end() && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool item_is(const Json& item, std::string_view type) {
  if (!item.is_object()) return false;
  auto t = item.find("type");
  return t != item.end() && t->is_string() && t->get<std::string>() == type;
}

// Returns a view into the caller's text. Without a blank the search gives npos, and substr then
// takes the whole trimmed text.
std::string_view first_word(std::string_view text) {
  text = trim_unicode(text);
  return text.substr(0, text.find_first_of(" \t\n"));
}

// The first word of `text` when it starts with "/", and what follows it.
std::pair<std::string, std::string> split_trigger(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // Text without a leading slash gives two empty strings, which equal no trigger. "  /exec high "
  // gives "/exec" and "high".
  if (!trimmed.starts_with('/')) return {};
  const auto space = trimmed.find_first_of(" \t\n");
  if (space == std::string_view::npos) return {std::string(trimmed), {}};
  return {std::string(trimmed.substr(0, space)), std::string(trim_unicode(trimmed.substr(space)))};
}

// Three pieces of about equal length, cut at character boundaries.
std::vector<std::string> split_in_three(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (int i = 1; i <= 3; ++i) {
    // Seven ASCII bytes are cut at 2, 4 and 7. In a one-byte text the first two cuts fall at 0 and
    // are skipped, so there is one piece; an empty text gives none. The last cut is the full size,
    // so no byte is lost.
    const std::size_t cut = i == 3 ? text.size() : floor_char_boundary(text, text.size() * i / 3);
    if (cut > start) pieces.emplace_back(text.substr(start, cut - start));
    start = std::max(start, cut);
  }
  return pieces;
}

OrderedJson typed(std::string_view type) {
  OrderedJson msg = OrderedJson::object();
  msg["type"] = type;
  return msg;
}

OrderedJson input_text(std::string_view text) {
  OrderedJson part = typed("input_text");
  part["text"] = text;
  return part;
}

OrderedJson user_message_item(OrderedJson content) {
  OrderedJson item = typed("message");
  item["role"] = "user";
  item["content"] = std::move(content);
  return item;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// The two characters "\n" as a line feed: a recorded prompt has its line feeds folded away.
std::string unescape_line_feeds(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before another character stays as it is. Two backslashes and an "n" therefore
    // give one backslash and a line feed, since the second backslash pairs with the "n".
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Holds references to the host, the turn and the input, which must outlive it. An instance serves
// a single run, because the gathered texts and image paths are appended to its members and not
// reset.
class TurnRunner {
 public:
  TurnRunner(TurnHost& host, Turn& turn, const TurnInput& input)
      : host_(host), turn_(turn), input_(input), fault_(host.options().turn_fault) {}

  void run() {
    collect_input();
    // The order is what a reader of the rollout sees: the user's message item, the start event,
    // the user message event, then the script. The first false skips the rest.
    bool finished = record(user_message_item(user_content_)) && start_events() &&
                    emit(user_message_event()) && body();
    // Read after the script because the turn can be stopped while it runs. An interruption wins
    // even if the script got to its end, and a dropped turn gets no end event.
    const TurnState state = host_.state(turn_);
    if (state == TurnState::Dropped) return;
    if (state == TurnState::Interrupted) {
      OrderedJson aborted = typed("turn_aborted");
      aborted["reason"] = "interrupted";
      end_event(aborted);
      return;
    }
    // A script can also stop while the turn is still running, as "/title silent" does. Such a turn
    // is left open on purpose, without an end event.
    if (!finished) return;
    OrderedJson complete = typed("task_complete");
    // Null when no script step set a closing text, as after an error; an empty answer gives ""
    // instead.
    complete["last_agent_message"] = last_message_ ? OrderedJson(*last_message_) : OrderedJson();
    end_event(complete);
  }

 private:
  // Where `emit` sends an event. Streamed pieces go out LiveOnly, so the rollout keeps whole
  // texts; the whole reasoning text is RolloutOnly, since listeners have already had it in pieces.
  enum class Where { RolloutAndLive, RolloutOnly, LiveOnly };

  // Keeps the parts in the order of the input. Items of other types, and items without a usable
  // `data` member, are passed over.
  void collect_input() {
    user_content_ = OrderedJson::array();
    std::vector<std::string> texts;
    for (const Json& item : input_.items) {
      if (item_is(item, "text")) {
        if (const std::string* text = data_text(item, "text")) {
          texts.push_back(*text);
          user_content_.push_back(input_text(*text));
          if (!first_text_) first_text_ = *text;
        }
      } else if (item_is(item, "localImage")) {
        if (const std::string* path = data_text(item, "path")) {
          // The path is kept even if the picture cannot be read, so the user message event still
          // names it. The model message then holds a sentence about the failure in place of the
          // picture.
          image_paths_.push_back(*path);
          if (auto url = image_data_url(*path)) {
            OrderedJson part = typed("input_image");
            part["image_url"] = *url;
            user_content_.push_back(std::move(part));
          } else {
            user_content_.push_back(input_text(fmt::format(
                "Vestomar cannot attach image at `{}`: unsupported image `{}`.", *path,
                fs::path(*path).filename().string())));
          }
        }
      }
    }
    // Joined by index and not by checking for an empty result, so that an empty first text keeps
    // its line feed: "" and "b" give "\nb".
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) joined_text_ += '\n';
      joined_text_ += texts[i];
    }
  }

  bool running() { return host_.state(turn_) == TurnState::Running; }

  // With no pause configured the host is not asked to wait. Otherwise a false result of the wait
  // stops the event that was due.
  bool pace() {
    const auto pause = host_.options().event_pause;
    return pause.count() == 0 || host_.pause(turn_, pause);
  }

  OrderedJson record_of(std::string_view type, const OrderedJson& payload) {
    OrderedJson record = OrderedJson::object();
    record["timestamp"] = host_.now_text();
    record["type"] = type;
    record["payload"] = payload;
    return record;
  }

  // A failed append is reported as a diagnostic and the turn goes on, so the result is true even
  // then. A false from `record` therefore means only that the turn is no longer running.
  bool write_record(std::string_view type, const OrderedJson& payload) {
    auto written = append_record(input_.rollout, record_of(type, payload));
    if (!written) host_.diagnostic(fmt::format("vestomar: {}", written.error()));
    return true;
  }

  // The event goes to the rollout first and then to the listeners.
  bool emit(const OrderedJson& msg, Where where = Where::RolloutAndLive) {
    // Checking the state first keeps a stopped turn from waiting out one more pause. A false
    // result tells the script to end at once.
    if (!running() || !pace()) return false;
    if (where != Where::LiveOnly) write_record("event_msg", msg);
    if (where != Where::RolloutOnly) host_.notify(turn_, turn_.id, msg);
    return true;
  }

  bool record(const OrderedJson& response_item) {
    if (!running()) return false;
    return write_record("response_item", response_item);
  }

  // A model item: kept in the rollout as a response item, streamed as "raw_response_item".
  bool item(const OrderedJson& response_item) {
    // The record comes first, without a pause. If the turn stops during the pause inside `emit`,
    // the rollout holds the item although no listener was told of it.
    if (!record(response_item)) return false;
    OrderedJson event = typed("raw_response_item");
    event["item"] = response_item;
    return emit(event, Where::LiveOnly);
  }

  // Returns true when the start event is left out on purpose, because false would end the turn
  // before its script.
  bool start_events() {
    if (fault_ == TurnFault::NoStart) return true;
    OrderedJson started = typed("task_started");
    started["model_context_window"] = 128000;
    if (!emit(started)) return false;
    // The extra start bypasses `emit`, so only listeners see it and the rollout keeps a single
    // one. For the turn id "t1" it carries "t1-second".
    if (fault_ == TurnFault::DoubleStart) host_.notify(turn_, turn_.id + "-second", started);
    return true;
  }

  OrderedJson user_message_event() {
    OrderedJson event = typed("user_message");
    event["message"] = joined_text_;
    // Without images the member is null, not an empty array.
    event["images"] = image_paths_.empty() ? OrderedJson() : OrderedJson(image_paths_);
    return event;
  }

  // The end event of the turn, with the deviations the turn faults ask for.
  void end_event(const OrderedJson& msg) {
    // Writes and notifies directly instead of through `emit`, which refuses events once the turn
    // is not running; the end of an interrupted turn could not be sent that way. No event pause
    // applies here either.
    const auto delay = host_.options().turn_fault_delay;
    switch (fault_) {
      case TurnFault::OmitEndRecord:
        host_.notify(turn_, turn_.id, msg);
        return;
      case TurnFault::LateEndRecord:
        host_.notify(turn_, turn_.id, msg);
        // If the wait returns false the late record is not written at all, and the rollout stays
        // without an end.
        if (host_.pause(turn_, delay, false)) write_record("event_msg", msg);
        return;
      case TurnFault::PartialTail: {
        // The line is built once, before the wait, so that both halves belong to one record with
        // one timestamp. A line of 201 bytes is split into 100 and 101, and the line feed comes
        // with the second half.
        std::string line = dump_compact(record_of("event_msg", msg));
        line.push_back('\n');
        const std::size_t half = line.size() / 2;
        (void)append_bytes(input_.rollout, std::string_view(line).substr(0, half));
        // When the wait is cut short, the half line stays as the tail of the rollout and the
        // listeners hear of no end.
        if (!host_.pause(turn_, delay, false)) return;
        (void)append_bytes(input_.rollout, std::string_view(line).substr(half));
        host_.notify(turn_, turn_.id, msg);
        return;
      }
      // Only the live notification carries the foreign id; the rollout gets the normal end record.
      case TurnFault::EndOtherTurn:
        write_record("event_msg", msg);
        host_.notify(turn_, turn_.id + "-other", msg);
        return;
      // The faults that concern the start or the interruption end here as well, with a normal end:
      // record first, then notification.
      default:
        write_record("event_msg", msg);
        host_.notify(turn_, turn_.id, msg);
        return;
    }
  }

  // Sends the text in growing completeness: live pieces, the finished message item, then the
  // "agent_message" event. The pieces and the item share one id so that they can be matched. An
  // empty text has no pieces, but the item and the event still follow.
  bool answer(std::string_view text) {
    const std::string item_id = "msg_" + host_.new_id();
    for (const std::string& piece : split_in_three(text)) {
      OrderedJson delta = typed("agent_message_content_delta");
      delta["item_id"] = item_id;
      delta["delta"] = piece;
      if (!emit(delta, Where::LiveOnly)) return false;
    }
    OrderedJson message = typed("message");
    message["role"] = "assistant";
    message["id"] = item_id;
    OrderedJson output = typed("output_text");
    output["text"] = text;
    message["content"] = OrderedJson::array({output});
    if (!item(message)) return false;
    OrderedJson agent_message = typed("agent_message");
    agent_message["message"] = text;
    if (!emit(agent_message)) return false;
    OrderedJson tokens = typed("token_count");
    // These are character counts, not real tokens: "hi" answered by "Hello." gives 2 and 6.
    tokens["usage"] = {{"inputTokens", count_chars(joined_text_)},
                       {"outputTokens", count_chars(text)}};
    // Set only after the message event has gone out, so that the end event does not quote an
    // answer that was stopped halfway.
    last_message_ = std::string(text);
    return emit(tokens, Where::LiveOnly);
  }

  // An expert turn: the reported plan (tool use) when there is one, then the answer.
  bool expert_script(const ExpertTurnPlan& expert) {
    if (expert.plan) {
      OrderedJson plan = typed("plan_update");
      plan["plan"] = *expert.plan;
      if (!emit(plan)) return false;
    }
    return answer(expert.answer);
  }

  // Listeners get the pieces and the rollout gets the whole text. The closing item goes through
  // `record` and not `item`, so it causes no "raw_response_item" event.
  bool reasoning(std::string_view text) {
    for (const std::string& piece : split_in_three(text)) {
      OrderedJson delta = typed("agent_reasoning_delta");
      delta["delta"] = piece;
      if (!emit(delta, Where::LiveOnly)) return false;
    }
    OrderedJson whole = typed("agent_reasoning");
    whole["text"] = text;
    if (!emit(whole, Where::RolloutOnly)) return false;
    OrderedJson item = typed("reasoning");
    item["id"] = "rs_" + host_.new_id();
    OrderedJson summary = typed("summary_text");
    summary["text"] = text;
    item["summary"] = OrderedJson::array({summary});
    return record(item);
  }

  // Reports a command run without running anything; `output` is what it would print.
  bool reported_command(std::string_view command, std::string_view output) {
    // One id ties the begin, output and end events together. The output piece is live only and in
    // base64; the end event repeats the output as plain text, which is where the rollout has it.
    const std::string call_id = "call_" + host_.new_id();
    OrderedJson begin = typed("exec_command_begin");
    begin["call_id"] = call_id;
    begin["command"] = {"bash", "-lc", command};
    begin["cwd"] = input_.cwd;
    OrderedJson parsed = typed("unknown");
    parsed["cmd"] = command;
    begin["parsed_cmd"] = OrderedJson::array({parsed});
    if (!emit(begin)) return false;
    OrderedJson delta = typed("exec_command_output_delta");
    delta["call_id"] = call_id;
    delta["stream"] = "stdout";
    delta["chunk"] = base64_encode(output);
    if (!emit(delta, Where::LiveOnly)) return false;
    OrderedJson end = typed("exec_command_end");
    end["call_id"] = call_id;
    end["stdout"] = output;
    end["stderr"] = "";
    end["aggregated_output"] = output;
    end["exit_code"] = 0;
    end["formatted_output"] = output;
    return emit(end);
  }

  // Only reports the change and writes no file itself. `artifact_script` has written its file
  // before calling this, while `patch_script` writes none.
  bool patch_events(const OrderedJson& changes) {
    const std::string call_id = "call_" + host_.new_id();
    OrderedJson begin = typed("patch_apply_begin");
    begin["call_id"] = call_id;
    begin["auto_approved"] = false;
    begin["changes"] = changes;
    if (!emit(begin)) return false;
    OrderedJson end = typed("patch_apply_end");
    end["call_id"] = call_id;
    end["stdout"] = "";
    end["stderr"] = "";
    end["success"] = true;
    return emit(end);
  }

  // Both spellings of the key carry the same conversation id; "/ask-session" uses the second one.
  OrderedJson request_params(bool session_id_only = false) {
    OrderedJson params = OrderedJson::object();
    params[session_id_only ? "sessionId" : "conversationId"] = turn_.conversation_id;
    params["callId"] = "call_" + host_.new_id();
    return params;
  }

  // No answer, an answer that is not an object and a decision that is not a string all give
  // nullopt, which `approved` treats as a refusal, like any word it does not list.
  static std::optional<std::string> decision_of(const std::optional<Json>& result) {
    if (!result || !result->is_object()) return std::nullopt;
    auto decision = result->find("decision");
    if (decision == result->end() || !decision->is_string()) return std::nullopt;
    return decision->get<std::string>();
  }

  static bool approved(const std::optional<std::string>& decision) {
    return decision && (*decision == "approved" || *decision == "approved_for_session");
  }

  bool body() {
    // Title turns come first, so that their numbered prompts are tried neither as an expert turn
    // nor as a trigger. An expert plan in turn goes before the slash words.
    if (input_.title_conversation) return title_script();
    if (auto expert = plan_expert_turn(input_.instructions.value_or(""), first_text_.value_or(""), joined_text_)) {
      return expert_script(*expert);
    }
    // Only the first text item can hold a trigger. The comparison is exact, so "/Exec" or an
    // unknown word ends in the demo script, like plain text.
    const auto [trigger, rest] = split_trigger(first_text_.value_or(""));
    if (trigger == "/say") return answer(rest);
    if (trigger == "/exec") return exec_script(rest);
    if (trigger == "/patch") return patch_script();
    if (trigger == "/ask") return ask_script(false);
    if (trigger == "/ask-session") return ask_script(true);
    if (trigger == "/error") return error_script(rest);
    if (trigger == "/stream-retry") return stream_retry_script();
    if (trigger == "/slow") return slow_script(rest);
    if (trigger == "/stamped") return stamped_script(rest);
    if (trigger == "/plan") return plan_script();
    if (trigger == "/search") return search_script(rest);
    if (trigger == "/tool") return tool_script(rest);
    if (trigger == "/image") return image_script(rest);
    if (trigger == "/skill") return skill_script();
    if (trigger == "/artifact") return artifact_script();
    if (trigger == "/unhandled") return unhandled_script();
    return demo_script();
  }

  // A title turn answers a title for the newest prompt; "/title <form> ..." as that prompt
  // chooses the form of the answer (see the README).
  bool title_script() {
    // With the input "1. hi" and "2. /title quoted Plan" on two lines, the newest prompt is the
    // second: the form is "quoted" and the text "Plan".
    const auto [trigger, rest] = split_trigger(newest_title_prompt(joined_text_));
    if (trigger != "/title") return answer(title_answer_text(joined_text_));
    const std::string form(first_word(rest));
    // Works because `rest` is already trimmed, so `form` is its very beginning; with leading
    // blanks the cut would fall inside the word.
    const std::string text(trim_unicode(std::string_view(rest).substr(form.size())));
    if (form == "labelled") return answer("\u6807\u9898\uFF1A" + text);
    if (form == "quoted") {
      return answer("## Title: \u201C" + text + "\u201D\u3002\nA short title for the request.");
    }
    if (form == "camel") return camel_item_answer(text);
    if (form == "empty") return answer("");
    if (form == "long") return answer(repeated(text.empty() ? "\u9898" : text, kLongTitleChars));
    if (form == "say") return answer(unescape_line_feeds(text));
    if (form == "error") {
      OrderedJson error = typed("error");
      error["message"] = text;
      // Returns true while the turn runs, so the error is followed by a normal "task_complete"
      // whose last message is null.
      return emit(error);
    }
    if (form == "abort") {
      OrderedJson aborted = typed("turn_aborted");
      aborted["reason"] = "interrupted";
      // The turn's state in the host is not changed by this event. Returning false keeps `run`
      // from adding a "task_complete" after it.
      emit(aborted);
      return false;
    }
    if (form == "script") {
      // Exactly these events and nothing after them (no "task_complete" unless listed).
      const auto events = parse_json(text);
      // Text that does not parse as a JSON array sends no event, and the turn then stays open just
      // as with "silent".
      if (events && events->is_array()) {
        for (const Json& msg : *events) {
          if (!emit(to_ordered(msg), Where::LiveOnly)) break;
        }
      }
      return false;
    }
    // "silent": the turn says nothing more and never completes.
    return false;
  }

  // Only an "item_completed" whose item names its type in the single-key CamelCase form.
  bool camel_item_answer(const std::string& text) {
    OrderedJson message = OrderedJson::object();
    message["message"] = text;
    OrderedJson completed = typed("item_completed");
    completed["item"] = OrderedJson{{"AgentMessage", std::move(message)}};
    if (!emit(completed, Where::LiveOnly)) return false;
    // No "agent_message" is sent in this form, so the text reaches the end event only through this
    // member.
    last_message_ = text;
    return true;
  }

  bool demo_script() {
    return reasoning("The user wrote a message; the demo agent answers it without a model.") &&
           reported_command(kDemoCommand, input_.cwd + "\n") &&
           answer(demo_answer_text(joined_text_));
  }

  bool exec_script(const std::string& rest) {
    const std::string_view risk_word = first_word(rest);
    // Other words fall back to "low": "/exec high now" asks with "high", "/exec HIGH" with "low".
    const std::string risk(risk_word == "medium" || risk_word == "high" ? risk_word : "low");
    const std::string command = "echo 'Dravnel demo'";
    OrderedJson params = request_params();
    params["command"] = {"bash", "-lc", command};
    params["cwd"] = input_.cwd;
    params["reason"] = "The demo agent would like to print a line in the workspace.";
    params["risk"] = {{"description", "Prints a fixed text; changes nothing."}, {"risk_level", risk}};
    OrderedJson parsed = typed("unknown");
    parsed["cmd"] = command;
    params["parsedCmd"] = OrderedJson::array({parsed});
    const auto decision = decision_of(host_.ask(turn_, "execCommandApproval", params));
    // Checked before the decision, because a turn stopped during the wait may have no decision,
    // and that would otherwise be answered as a refusal.
    if (!running()) return false;
    if (!approved(decision)) return answer("The command was skipped, as you decided.");
    return reported_command(command, "Dravnel demo\n") &&
           answer("The command was approved; the demo agent reported its run (nothing was executed).");
  }

  bool patch_script() {
    const std::string file = (fs::path(input_.cwd) / "dravnel-demo.txt").string();
    OrderedJson changes = OrderedJson::object();
    // The same object goes into the approval request and into the later events, so the change that
    // is reported is the one that was approved. Its key is the full path.
    changes[file] = {{"add", {{"content", "A line written by the Dravnel demo.\n"}}}};
    OrderedJson params = request_params();
    params["fileChanges"] = changes;
    params["reason"] = "The demo agent would like to add a file to the workspace.";
    params["grantRoot"] = nullptr;
    const auto decision = decision_of(host_.ask(turn_, "applyPatchApproval", params));
    if (!running()) return false;
    if (!approved(decision)) return answer("The change was skipped, as you decided.");
    return patch_events(changes) &&
           answer("The change was approved; the demo agent reported it (no file was written).");
  }

  // One question takes a single choice and the other several, so that both kinds are exercised by
  // one request.
  static OrderedJson demo_questions() {
    const auto option = [](std::string_view label, std::string_view description) {
      return OrderedJson{{"label", label}, {"description", description}};
    };
    return OrderedJson::array(
        {{{"header", "Format"},
          {"question", "Which format should the demo report use?"},
          {"options", {option("HTML", "A web page"), option("Markdown", "Plain text with markup")}},
          {"multi_select", false}},
         {{"header", "Topics"},
          {"question", "Which topics should it cover?"},
          {"options", {option("Costs", "Money spent"), option("Risks", "What may go wrong"),
                       option("Timeline", "When things happen")}},
          {"multi_select", true}}});
  }

  bool ask_script(bool session_id_only) {
    OrderedJson params = request_params(session_id_only);
    // The id of the request is used again for the recorded call and its output, which ties all
    // three together.
    const std::string call_id = params["callId"].get<std::string>();
    params["questions"] = demo_questions();
    const auto result = host_.ask(turn_, "requestUserInput", params);
    if (!running()) return false;
    // Recorded only after the host's reply, so a turn stopped during the wait leaves no call
    // without an output in the rollout.
    OrderedJson call = typed("function_call");
    call["name"] = "ask_user_question";
    call["arguments"] = dump_compact(OrderedJson{{"questions", params["questions"]}});
    call["call_id"] = call_id;
    if (!item(call)) return false;
    std::string pairs;
    std::string summary;
    if (result && result->is_object() && result->contains("answers") &&
        (*result)["answers"].is_object()) {
      // The member names are taken as the questions. {"Format?": "HTML"} adds "Format?"="HTML" to
      // the output and the line "- Format? HTML" to the answer. A value that is not a string
      // counts as empty and reads "(no preference)".
      for (const auto& [question, answer_value] : (*result)["answers"].items()) {
        const std::string text = answer_value.is_string() ? answer_value.get<std::string>() : "";
        pairs += fmt::format("{}\"{}\"=\"{}\"", pairs.empty() ? "" : " ", question, text);
        summary += fmt::format("\n- {} {}", question, text.empty() ? "(no preference)" : text);
      }
    }
    OrderedJson output = typed("function_call_output");
    output["call_id"] = call_id;
    output["output"] = pairs;
    if (!item(output)) return false;
    return answer(summary.empty() ? std::string("No answers came back; the demo goes on with defaults.")
                                  : "Thanks, noted:" + summary);
  }

  // An error with the given code (capitals, digits and "_"; ERR_1001 otherwise).
  bool error_script(const std::string& wanted) {
    // "/error E_42" gives the message "[E_42] demo failure". Lower-case letters or a space inside
    // the code lead to the default.
    const bool valid = !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    const std::string code = valid ? wanted : "ERR_1001";
    OrderedJson error = typed("error");
    error["message"] = "[" + code + "] demo failure";
    error["error_code"] = code;
    if (!emit(error, Where::LiveOnly)) return false;
    // Leaves the end event's last message null. Returning true still lets "task_complete" follow
    // the error, and that end event is what the rollout gets, since the error itself is live only.
    last_message_.reset();
    return true;
  }

  bool stream_retry_script() {
    OrderedJson retry = typed("stream_error");
    retry["message"] = "Reconnecting... 1/5";
    // The retry notice does not end the turn; a normal answer follows it.
    return emit(retry, Where::LiveOnly) && answer(demo_answer_text(joined_text_));
  }

  bool slow_script(const std::string& count_text) {
    int steps = 5;
    // Without a number there are five steps. Text that is no number reads as 0 and is raised to 1,
    // and 9999 is lowered to 3600.
    if (!count_text.empty()) steps = std::clamp(std::atoi(count_text.c_str()), 1, 3600);
    const std::string item_id = "msg_" + host_.new_id();
    std::string text;
    for (int i = 1; i <= steps; ++i) {
      // This wait comes on top of the event pause inside `emit`. A stop during it ends the script
      // before the next piece is sent.
      if (!host_.pause(turn_, host_.options().slow_step)) return false;
      const std::string piece = fmt::format("Step {} of {}. ", i, steps);
      text += piece;
      OrderedJson delta = typed("agent_message_content_delta");
      delta["item_id"] = item_id;
      delta["delta"] = piece;
      if (!emit(delta, Where::LiveOnly)) return false;
    }
    OrderedJson agent_message = typed("agent_message");
    agent_message["message"] = text;
    // Unlike `answer`, this script records no message item, so the rollout has the text in the
    // "agent_message" event and in the end event.
    last_message_ = text;
    return emit(agent_message);
  }

  // "/stamped RATE COUNT": COUNT one-character deltas at RATE per second, each carrying its
  // number ("seq") and the wall-clock time it was written ("sent_at", milliseconds since 1970), so
  // that a benchmark can time their way to the page. Paced from the start, so a late event does
  // not delay the ones after it.
  bool stamped_script(const std::string& arguments) {
    int rate = 1000;
    int count = 1000;
    // Values that cannot be read keep their defaults: "/stamped 500" means 500 per second and 1000
    // events.
    std::sscanf(arguments.c_str(), "%d %d", &rate, &count);
    rate = std::clamp(rate, 1, 100000);
    count = std::clamp(count, 1, 1000000);
    const std::string item_id = "msg_" + host_.new_id();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      // Each due time is computed from the start: at 1000 per second, event 250 is due after 250
      // ms. The product needs 64 bits, and with the largest count it stays near 10^15, well inside
      // the range. The host cannot cut this sleep short; a stop is noticed at the next `emit`.
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000LL * i / rate));
      OrderedJson delta = typed("agent_message_content_delta");
      delta["item_id"] = item_id;
      delta["delta"] = ".";
      delta["seq"] = i;
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      delta["sent_at"] = std::chrono::duration<double, std::milli>(now).count();
      if (!emit(delta, Where::LiveOnly)) return false;
    }
    return answer(fmt::format("{} stamped events at {} per second.", count, rate));
  }

  bool plan_script() {
    // The three steps show one status each: completed, in progress and pending.
    OrderedJson plan = typed("plan_update");
    plan["explanation"] = "Demo plan";
    plan["plan"] = {{{"step", "Read the request"}, {"status", "completed"}},
                    {{"step", "Draft the answer"}, {"status", "in_progress"}},
                    {{"step", "Review"}, {"status", "pending"}}};
    return emit(plan) && answer("Here is the demo plan; the answer follows it.");
  }

  bool search_script(const std::string& query_text) {
    const std::string query = query_text.empty() ? "Dravnel demo" : query_text;
    const std::string call_id = "ws_" + host_.new_id();
    OrderedJson begin = typed("web_search_begin");
    begin["call_id"] = call_id;
    OrderedJson end = typed("web_search_end");
    end["call_id"] = call_id;
    // The query is given only in the end event; the begin event has just the id that links the
    // two.
    end["query"] = query;
    return emit(begin) && emit(end) &&
           answer(fmt::format("The demo agent reported a search for \"{}\" (nothing was fetched).", query));
  }

  // An MCP tool call as the agent reports one; nothing is called.
  bool tool_script(const std::string& rest) {
    const std::string id = "mcp_" + host_.new_id();
    const std::string text = rest.empty() ? std::string("Dravnel demo") : rest;
    OrderedJson begin = typed("mcp_tool_call_begin");
    begin["id"] = id;
    begin["server"] = kDemoMcpServer;
    begin["tool"] = kDemoMcpTool;
    begin["arguments"] = {{"text", text}};
    OrderedJson end = typed("mcp_tool_call_end");
    end["id"] = id;
    end["server"] = kDemoMcpServer;
    end["tool"] = kDemoMcpTool;
    // The reported tool returns its argument: "/tool hi" has {"text": "hi"} as arguments and "hi"
    // as the single text part of the result.
    end["result"] = {{"content", OrderedJson::array({{{"type", "text"}, {"text", text}}})}};
    return emit(begin) && emit(end) &&
           answer(fmt::format("The demo agent reported a call of {}/{} (nothing was called).",
                              kDemoMcpServer, kDemoMcpTool));
  }

  // The agent looking at a picture: a "view_image" call whose output says the picture is
  // attached, then a user message holding only that picture. The picture is the file named after
  // the trigger (relative to the conversation's directory) or the first image of the message.
  bool image_script(const std::string& rest) {
    // A file named after the trigger wins over attached images. Of those only the first is tried,
    // even if it could not be read and a later one could.
    std::string path = rest.empty() && !image_paths_.empty() ? image_paths_.front() : rest;
    if (!path.empty() && fs::path(path).is_relative()) path = (fs::path(input_.cwd) / path).string();
    // The picture is loaded before any event goes out, so a failure ends in a plain answer and
    // leaves no call without an output.
    const auto url = path.empty() ? std::nullopt : image_data_url(path);
    if (!url) return answer("There is no PNG, JPEG, GIF or WebP picture to look at.");
    const std::string call_id = "call_" + host_.new_id();
    OrderedJson call = typed("function_call");
    call["name"] = "view_image";
    call["arguments"] = dump_compact(OrderedJson{{"path", path}});
    call["call_id"] = call_id;
    OrderedJson viewed = typed("view_image_tool_call");
    viewed["call_id"] = call_id;
    viewed["path"] = path;
    OrderedJson output = typed("function_call_output");
    output["call_id"] = call_id;
    output["output"] = kImageAttachedOutput;
    OrderedJson picture = typed("input_image");
    picture["image_url"] = *url;
    return item(call) && emit(viewed) && item(output) &&
           item(user_message_item(OrderedJson::array({picture}))) &&
           answer("The demo agent looked at the picture.");
  }

  bool skill_script() {
    const std::string call_id = "call_" + host_.new_id();
    OrderedJson call = typed("function_call");
    call["name"] = "skill";
    call["arguments"] = R"({"name":"markitdown"})";
    call["call_id"] = call_id;
    OrderedJson output = typed("function_call_output");
    output["call_id"] = call_id;
    output["output"] = R"({"type":"skill_reference","name":"markitdown"})";
    const std::string block =
        "<skill>\n<name>markitdown</name>\n<path>skills/markitdown/SKILL.md</path>\n"
        "Convert documents to Markdown.\n</skill>";
    // These items go through `record` alone, so they are in the rollout while listeners get just
    // the answer.
    return record(call) && record(output) &&
           record(user_message_item(OrderedJson::array({input_text(block)}))) &&
           answer("The demo agent loaded the markitdown skill.");
  }

  bool artifact_script() {
    if (!host_.options().allow_demo_file) {
      return answer("Demo files are switched off (VESTOMAR_SIM_ARTIFACTS=1); nothing was written.");
    }
    const fs::path dir(input_.cwd);
    std::error_code ec;
    // symlink_status does not follow a link in the last path component, so a link to a directory
    // is refused too. A path that does not exist is no directory either.
    if (!dir.is_absolute() || !fs::is_directory(fs::symlink_status(dir, ec))) {
      return answer("The conversation's directory is not a plain directory; nothing was written.");
    }
    const fs::path file = dir / kDemoFileName;
    // O_NOFOLLOW makes the open fail if the file name itself is a symbolic link, and O_TRUNC
    // replaces the report of an earlier run.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    const bool written =
        fd.valid() &&
        write_all(fd.get(), "<!doctype html><title>Dravnel demo</title><h1>Demo report</h1>\n").has_value();
    if (!written) return answer("The demo report could not be written.");
    OrderedJson changes = OrderedJson::object();
    // The event carries a short text as the content, not the HTML that was written.
    changes[file.string()] = {{"add", {{"content", "Demo report"}}}};
    return patch_events(changes) &&
           answer(fmt::format("I wrote a demo report.\n\n```dravnel-output-artifact\n{}\n```",
                              file.string()));
  }

  bool unhandled_script() {
    OrderedJson params = request_params();
    // The answer follows at once, whatever the host replies to the request.
    host_.send_request_without_wait("demoUnknown", params);
    return answer("The demo agent sent a request the host does not know.");
  }

  TurnHost& host_;
  Turn& turn_;
  const TurnInput& input_;
  TurnFault fault_;
  OrderedJson user_content_;
  std::string joined_text_;
  // Kept apart from the joined text because only this one is searched for a trigger; nullopt means
  // the input had no text item.
  std::optional<std::string> first_text_;
  std::vector<std::string> image_paths_;
  // The closing text for "task_complete"; unset becomes null there, which differs from an empty
  // answer.
  std::optional<std::string> last_message_;
};

}  // namespace

// The text is trimmed but not shortened. The triggers named here must stay in step with those that
// `body` knows.
std::string demo_answer_text(std::string_view text) {
  return fmt::format(
      "This is the Dravnel demo agent. You wrote: \u201c{}\u201d\n\nNo model is connected, so "
      "this answer is a fixed demo. Start a message with /exec, /patch, /ask or /artifact to see "
      "approvals, questions and file cards.",
      trim_unicode(text));
}

std::string newest_title_prompt(std::string_view text) {
  // The prompts come as numbered lines "1. ..."; the last one is the newest.
  std::string_view newest;
  std::size_t start = 0;
  // The comparison includes the end of the text, so an empty text or an empty last line still gets
  // one pass; `start` then moves past the size and ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t dot = line.find(". ");
    // Only digits may stand before the first ". ": "12. Fix it" gives "Fix it", while "v1. x" is
    // passed over. Without a numbered line the result is empty.
    if (dot != std::string_view::npos && dot > 0 &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(dot),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      newest = trim_unicode(line.substr(dot + 2));
    }
    start = end + 1;
  }
  return std::string(newest);
}

std::string title_answer_text(std::string_view prompt) {
  std::string newest = newest_title_prompt(prompt);
  // Reached also by text that has no numbered line, such as "hello", so a title turn still gets a
  // title.
  if (newest.empty()) newest = "演示会话";
  return fmt::format("标题：《{}》。", take_chars(newest, 12));
}

// Runs the whole script on the calling thread and returns when it is over, including its pauses
// and the waits for the host's replies.
void run_turn(TurnHost& host, Turn& turn, const TurnInput& input) {
  TurnRunner(host, turn, input).run();
}

}  // namespace dravnel::agent_sim
