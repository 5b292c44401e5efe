#include "vestomar/rollout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "utils/json_simd.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "vestomar/rollout_line.h"

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kLogTarget = "dravnel::vestomar::rollout";

// Response item types, roles and content part types the reader tells apart.
constexpr std::string_view kItemMessage = "message";
constexpr std::string_view kItemReasoning = "reasoning";
constexpr std::string_view kItemGhostSnapshot = "ghost_snapshot";
constexpr std::string_view kItemFunctionCall = "function_call";
constexpr std::string_view kItemFunctionCallOutput = "function_call_output";
constexpr std::string_view kRoleUser = "user";
constexpr std::string_view kPartText = "text";
constexpr std::string_view kPartInputText = "input_text";
// The function the agent calls to load a Skill, and the marks of what loading one leaves behind.
constexpr std::string_view kSkillCallName = "skill";
constexpr std::string_view kSkillReference = "skill_reference";
constexpr std::string_view kSkillReferenceMember = "SkillReference";
constexpr std::string_view kSkillBlockOpen = "<skill>\n<name>";
constexpr std::string_view kSkillBlockNameToPath = "</name>\n<path>";
constexpr std::string_view kSkillBlockPathEnd = "</path>\n";
constexpr std::string_view kSkillBlockClose = "\n</skill>";
// Instruction texts the agent adds to a conversation by itself.
constexpr std::string_view kSkillsInstructionsOpen = "<skills_instructions>";
constexpr std::string_view kSkillsInstructionsClose = "</skills_instructions>";
constexpr std::string_view kInjectedPrefixes[] = {
    "# AGENTS.md instructions for ", "<user_instructions>", "<Plan Mode", "<plan-mode-instructions>"};
// Matched after leading white space, without regard to ASCII letter case.
constexpr std::string_view kInjectedTagsAnyCase[] = {"<environment_context>", "<user_shell_command>"};
constexpr std::string_view kTaskOutcomeStatuses[] = {
    "completed", "cancelled", "awaiting_choice", "decision_pending", "interrupted", "uncertain"};
constexpr std::size_t kReadChunk = 256 * 1024;

const std::string* string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool string_member_is(const Json& object, std::string_view name, std::string_view expected) {
  const std::string* value = string_member(object, name);
  return value && *value == expected;
}

// `call_id`, or `callId` when there is no `call_id`; text values only.
const std::string* call_id_of(const Json& object) {
  if (object.contains("call_id")) return string_member(object, "call_id");
  return string_member(object, "callId");
}

bool is_task_event_type(std::string_view type) {
  return type == kEventTaskStarted || type == kEventTaskComplete || type == kEventTurnAborted;
}

// Turns one record into a history item (appended to `items`) or skips it.
// Whether a record of `type` whose payload is an object becomes a history item. `payload_type` is
// the payload's text member "type" (nullopt when it has none); `skipped_debug_copy`: the record is
// a debug copy and task events among those are skipped. `role_is_user` is asked only for a message.
template <class RoleIsUser>
bool keeps_record(std::string_view type, std::optional<std::string_view> payload_type,
                  bool skipped_debug_copy, RoleIsUser role_is_user) {
  if (skipped_debug_copy && payload_type && is_task_event_type(*payload_type)) return false;
  if (type == kRecordEventMsg || type == kRecordApprovalDecision) return true;
  if (type != kRecordResponseItem) return false;
  if (!payload_type) return true;
  if (*payload_type == kItemGhostSnapshot || *payload_type == kItemReasoning) return false;
  return *payload_type != kItemMessage || role_is_user();
}

std::optional<std::string_view> optional_text(const std::string* text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

void add_history_item(Json&& record, bool skip_task_debug_records, std::vector<Json>& items) {
  if (!record.is_object()) return;
  auto payload_it = record.find("payload");
  const std::string* type = string_member(record, "type");
  if (!type || payload_it == record.end() || !payload_it->is_object()) return;
  Json& payload = *payload_it;
  if (!keeps_record(*type, optional_text(string_member(payload, "type")),
                    skip_task_debug_records && record.contains("debugSource"),
                    [&] { return string_member_is(payload, "role", kRoleUser); })) {
    return;
  }
  if (*type == kRecordEventMsg) {
    items.push_back(std::move(payload));
    return;
  }
  Json item = Json::object();
  item["payload"] = std::move(payload);
  item["type"] = *type;
  items.push_back(std::move(item));
}

// A user message is hidden when it is a skill invocation (every text part a skill block) or a
// single text that the agent injected by itself; a message with any other part stays.
bool is_hidden_user_message(const Json& message) {
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return false;
  std::vector<const std::string*> texts;
  for (const Json& part : *content) {
    const std::string* part_type = string_member(part, "type");
    const std::string* text = string_member(part, "text");
    if (!part_type || !text || (*part_type != kPartText && *part_type != kPartInputText)) return false;
    texts.push_back(text);
  }
  if (texts.empty()) return false;
  if (std::all_of(texts.begin(), texts.end(), [](const std::string* t) { return is_skill_block(*t); })) {
    return true;
  }
  return texts.size() == 1 && is_injected_instruction_text(*texts.front());
}

// Whether a JSON text could hold a skill reference: only when one of the names is written out,
// or written with an escape. Most tool outputs are then never parsed a second time.
bool may_name_skill_reference(std::string_view text) {
  return text.find(kSkillReference) != std::string_view::npos ||
         text.find(kSkillReferenceMember) != std::string_view::npos ||
         text.find("\\u") != std::string_view::npos;
}

// Whether a tool output's content shows that it is what loading a Skill left behind.
bool is_skill_output_content(const Json& output_item) {
  auto output = output_item.find("output");
  if (output == output_item.end()) return false;
  if (contains_skill_reference(*output)) return true;
  const std::string* text = output->is_string() ? output->get_ptr<const std::string*>()
                                                : string_member(*output, "content");
  if (!text) return false;
  if (is_skill_block(*text)) return true;
  if (!may_name_skill_reference(*text)) return false;
  auto parsed = parse_json(*text);
  return parsed && contains_skill_reference(*parsed);
}

// Hides Skill calls, their outputs and the texts the agent injects by itself. Each item is noted
// right after it is read, while its tree is still in the cache; only an output whose call may
// come later in the file waits for the end of the file.
class SkillFilter {
 public:
  // `payload` is the response item the history item carries (record_payload), or null.
  void note(const Json* payload) { notes_.push_back(note_of(payload)); }

  void apply(std::vector<Json>& items) const {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (hidden(notes_[i])) continue;
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
    items.resize(kept);
  }

 private:
  struct Note {
    bool hidden = false;
    // A tool output's call, hidden when it turns out to be a Skill call. It points into the
    // item's own tree, which stays where it is when the item moves.
    const std::string* output_call_id = nullptr;
  };

  Note note_of(const Json* payload) {
    if (!payload || !payload->is_object()) return {};
    const std::string* type = string_member(*payload, "type");
    if (!type) return {};
    if (*type == kItemMessage && string_member_is(*payload, "role", kRoleUser)) {
      return {is_hidden_user_message(*payload)};
    }
    if (*type == kItemFunctionCallOutput) {
      if (is_skill_output_content(*payload)) return {true};
      return {false, call_id_of(*payload)};
    }
    if (*type == kItemFunctionCall && string_member_is(*payload, "name", kSkillCallName)) {
      if (const std::string* call_id = call_id_of(*payload)) skill_calls_.insert(*call_id);
      return {true};
    }
    return {};
  }

  bool hidden(const Note& note) const {
    return note.hidden || (note.output_call_id && skill_calls_.contains(*note.output_call_id));
  }

  std::vector<Note> notes_;
  std::set<std::string> skill_calls_;
};

// What to do with one line of the range: go on, or stop reading (an unfinished last line cut
// inside a character).
enum class LineStep { Continue, Stop };

using FastElement = json_detail::FastText::Element;

// The text `value` holds; nullopt when it is no text.
std::optional<std::string_view> text_of(FastElement value) {
  std::string_view text;
  return value.get_string().get(text) ? std::nullopt : std::optional(text);
}

// The text of the last member `name` of `object` (a repeated member keeps its last value, as in a
// Json); nullopt when that value is no text.
std::optional<std::string_view> last_text_member(simdjson::dom::object object, std::string_view name) {
  std::optional<std::string_view> found;
  for (simdjson::dom::key_value_pair member : object) {
    if (member.key == name) found = text_of(member.value);
  }
  return found;
}

class HistoryReader {
 public:
  HistoryReader(std::string_view path, bool skip_task_debug_records)
      : path_(path), skip_task_debug_records_(skip_task_debug_records) {}

  // `text` keeps its line feed when it has one: a character cut by the line feed is then a wrong
  // byte, not a character that the end of the text cut short. The json_detail::kFastReadPadding
  // bytes after the text must be readable: the fast reader reads the text where it lies.
  Result<LineStep> line(std::string_view text, bool unfinished) {
    auto step = add_items(text, unfinished);
    for (; noted_ < items_.size(); ++noted_) filter_.note(record_payload(items_[noted_]));
    return step;
  }

  // The items read, without the hidden ones.
  std::vector<Json> take_items() {
    filter_.apply(items_);
    return std::move(items_);
  }

 private:
  Result<LineStep> add_items(std::string_view text, bool unfinished) {
    if (add_fast(text)) return LineStep::Continue;
    const auto utf8 = rollout_line::check_utf8(text);
    if (!utf8.valid) {
      if (unfinished && !utf8.error_len) return LineStep::Stop;
      return fail(fmt::format(fmt::runtime(kInvalidUtf8), rollout_line::utf8_error_text(utf8)));
    }
    if (trim_unicode(text).empty()) return LineStep::Continue;
    auto parsed = rollout_line::parse_line_values(text, [this](Json&& value) {
      add_history_item(std::move(value), skip_task_debug_records_, items_);
    });
    if (!parsed) return fail(fmt::format(fmt::runtime(kInvalidJson), path_, parsed.error()));
    if (parsed->cut_short && !unfinished) {
      return fail(fmt::format(fmt::runtime(kInvalidJson), path_, parsed->cut_error));
    }
    return LineStep::Continue;
  }

  // The usual line, one record, read by the fast reader: the same item add_history_item makes,
  // with only the kept payload built; the rest is checked, not built. False: the line goes the
  // byte reader's way, which also words any error.
  bool add_fast(std::string_view text) {
    if (!fast_.parse(text, /*padded=*/true)) return false;
    simdjson::dom::object record;
    if (fast_.root().get_object().get(record)) return fast_.check(fast_.root(), 0);
    std::optional<FastElement> payload;
    std::optional<std::string_view> type;
    bool debug_copy = false;
    for (simdjson::dom::key_value_pair member : record) {
      if (!json_detail::FastText::acceptable(member.key)) return false;
      if (member.key == "payload") {
        // An earlier payload is replaced by this one: checked, never kept.
        if (payload && !fast_.check(*payload, 1)) return false;
        payload = member.value;
        continue;
      }
      if (member.key == "type") {
        type = text_of(member.value);
      } else if (member.key == "debugSource") {
        debug_copy = true;
      }
      if (!fast_.check(member.value, 1)) return false;
    }
    if (!payload) return true;
    simdjson::dom::object payload_members;
    if (!type || payload->get_object().get(payload_members)) return fast_.check(*payload, 1);
    const auto payload_type = last_text_member(payload_members, "type");
    if (!keeps_record(*type, payload_type, skip_task_debug_records_ && debug_copy,
                      [&] { return last_text_member(payload_members, "role") == kRoleUser; })) {
      return fast_.check(*payload, 1);
    }
    // The response item is found here rather than by record_payload on the finished item, which
    // would search the members again. Pointers into a tree stay valid when the item moves.
    if (*type == kRecordEventMsg) {
      Json value;
      if (!fast_.build(*payload, 1, value)) return false;
      const bool carries_item =
          payload_type == kRecordResponseItem || payload_type == kEventRawResponseItem;
      const Json* response_item = carries_item ? record_payload(value) : nullptr;
      add_noted(std::move(value), response_item);
      return true;
    }
    Json item = Json::object();
    Json& kept = item["payload"];
    if (!fast_.build(*payload, 1, kept)) return false;
    item["type"] = std::string(*type);
    add_noted(std::move(item), &kept);
    return true;
  }

  void add_noted(Json&& item, const Json* response_item) {
    items_.push_back(std::move(item));
    filter_.note(response_item);
    noted_ = items_.size();
  }

  json_detail::FastText fast_;
  std::string_view path_;
  bool skip_task_debug_records_;
  std::vector<Json> items_;
  std::size_t noted_ = 0;  // items_ before this one are noted in filter_
  SkillFilter filter_;
};

Status read_range(int fd, std::uint64_t start, std::uint64_t end, bool tolerate_unfinished,
                  HistoryReader& reader) {
  // The bytes past `capacity` are never filled: they let the fast reader read the lines where
  // they lie.
  std::size_t capacity = kReadChunk;
  std::string buffer(capacity + json_detail::kFastReadPadding, '\0');
  std::size_t filled = 0;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  std::uint64_t offset = start;
  while (offset < end) {
    if (filled == capacity) {
      capacity *= 2;
      buffer.resize(capacity + json_detail::kFastReadPadding);
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity - filled, end - offset));
    const std::size_t got = TRY(read_some_at(fd, std::span(buffer).subspan(filled, want), offset));
    if (got == 0) break;  // the file shrank while we read: its end is the range's end
    filled += got;
    offset += got;

    std::size_t line_start = 0;
    while (const void* found = std::memchr(buffer.data() + scanned, '\n', filled - scanned)) {
      const std::size_t newline = static_cast<const char*>(found) - buffer.data();
      auto step = TRY(reader.line(
          std::string_view(buffer).substr(line_start, newline + 1 - line_start), false));
      if (step == LineStep::Stop) return ok();
      line_start = newline + 1;
      scanned = line_start;
    }
    if (line_start > 0) {
      std::memmove(buffer.data(), buffer.data() + line_start, filled - line_start);
      filled -= line_start;
    }
    scanned = filled;
  }
  if (filled > 0) TRY(reader.line(std::string_view(buffer.data(), filled), tolerate_unfinished));
  return ok();
}

}  // namespace

Result<std::vector<Json>> read_rollout_history(std::string_view path, std::uint64_t start_offset,
                                               std::optional<std::uint64_t> end_offset,
                                               bool skip_task_debug_records) {
  const std::string preview = truncate_preview(path);
  log::debug(kLogTarget, "[vestomar-command] rollout-history:start path={}", preview);
  if (path.find('\0') != std::string_view::npos) {
    return fail(fmt::format(fmt::runtime(kOpenFailed), path, "path contains a NUL byte"));
  }
  const std::string path_string(path);
  UniqueFd file(::open(path_string.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return fail(fmt::format(fmt::runtime(kOpenFailed), path, last_os_error_text()));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(last_os_error_text());
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t end = end_offset.value_or(length);
  if (length < end || end < start_offset) return fail(std::string(kRangeGone));

  HistoryReader reader(path, skip_task_debug_records);
  TRY(read_range(file.get(), start_offset, end, !end_offset.has_value(), reader));
  std::vector<Json> items = reader.take_items();
  log::debug(kLogTarget, "[vestomar-command] rollout-history:done path={} count={}", preview,
             items.size());
  return items;
}

const Json* record_payload(const Json& item) {
  const std::string* type = string_member(item, "type");
  if (!type) return nullptr;
  if (*type == kRecordResponseItem) {
    auto payload = item.find("payload");
    return payload == item.end() ? nullptr : &*payload;
  }
  if (*type == kEventRawResponseItem) {
    auto inner = item.find("item");
    if (inner == item.end()) inner = item.find("payload");
    return inner == item.end() ? nullptr : &*inner;
  }
  return nullptr;
}

bool is_task_end(const Json& item) {
  const std::string* type = string_member(item, "type");
  return type && (*type == kEventTaskComplete || *type == kEventTurnAborted);
}

bool is_skill_block(std::string_view text) {
  if (!text.starts_with(kSkillBlockOpen) || !text.ends_with(kSkillBlockClose)) return false;
  const std::size_t name_end = text.find(kSkillBlockNameToPath, kSkillBlockOpen.size());
  if (name_end == std::string_view::npos || name_end < kSkillBlockOpen.size() + 1) return false;
  const std::size_t path_start = name_end + kSkillBlockNameToPath.size();
  const std::size_t path_end = text.find(kSkillBlockPathEnd, path_start);
  if (path_end == std::string_view::npos || path_end < path_start + 1) return false;
  return text.size() - (path_end + kSkillBlockPathEnd.size()) >= kSkillBlockClose.size();
}

bool contains_skill_reference(const Json& value) {
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(),
                       [](const Json& element) { return contains_skill_reference(element); });
  }
  if (!value.is_object()) return false;
  if (string_member_is(value, "type", kSkillReference) || value.contains(kSkillReference) ||
      value.contains(kSkillReferenceMember)) {
    return true;
  }
  return std::any_of(value.begin(), value.end(),
                     [](const Json& member) { return contains_skill_reference(member); });
}

bool is_injected_instruction_text(std::string_view text) {
  if (text.starts_with(kSkillsInstructionsOpen) && text.size() > kSkillsInstructionsOpen.size() &&
      text.ends_with(kSkillsInstructionsClose)) {
    return true;
  }
  for (std::string_view prefix : kInjectedPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  const std::size_t longest =
      std::max(kInjectedTagsAnyCase[0].size(), kInjectedTagsAnyCase[1].size());
  std::string head(trim_unicode(text).substr(0, longest));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::any_of(std::begin(kInjectedTagsAnyCase), std::end(kInjectedTagsAnyCase),
                     [&](std::string_view tag) { return std::string_view(head).starts_with(tag); });
}

std::string_view task_outcome_status(TaskOutcome outcome) {
  return kTaskOutcomeStatuses[static_cast<std::size_t>(outcome)];
}

TaskOutcome classify_task_outcome(const AttemptFacts& attempt, const std::vector<Json>& items) {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (string_member_is(items[i], "type", kEventTaskStarted)) starts.push_back(i);
    if (is_task_end(items[i])) ends.push_back(i);
  }
  const auto by_choice = [&]() {
    return attempt.choice->has_decision ? TaskOutcome::DecisionPending
                                        : TaskOutcome::AwaitingChoice;
  };
  if (ends.empty()) {
    if (starts.size() != 1 || attempt.internal_stop || !attempt.choice) {
      return TaskOutcome::Uncertain;
    }
    return by_choice();
  }
  if (starts.size() != 1 || ends.size() != 1 || starts.front() > ends.front()) {
    return TaskOutcome::Uncertain;
  }
  if (string_member_is(items[ends.front()], "type", kEventTurnAborted)) {
    return attempt.internal_stop ? TaskOutcome::Interrupted : TaskOutcome::Cancelled;
  }
  if (!attempt.choice) {
    return attempt.internal_stop ? TaskOutcome::Uncertain : TaskOutcome::Completed;
  }
  if (attempt.choice->cancelled) return TaskOutcome::Cancelled;
  return attempt.internal_stop ? TaskOutcome::Uncertain : by_choice();
}

}  // namespace dravnel::vestomar
