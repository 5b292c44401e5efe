/*
 * Reads a rollout file from a byte offset to its end and tells whether one task's expected final
 * event is in it. The file is split into lines, each line into JSON values, and a small state
 * carried across lines tracks whether the task has begun and whether the event was seen. False
 * means not yet, so the caller can scan again, while an error means that the history cannot be
 * matched to the task.
 */
#include "commands/agent/task_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::agent {
namespace {

constexpr std::size_t kReadBufferBytes = 8192;

// The agent's own event payload of a record, or null for anything else.
const Json* agent_event_payload(const Json& record) {
  // Records that carry "debugSource" are passed over, so they can neither start the task nor match
  // its final event.
  if (!record.is_object() || record.contains("debugSource")) return nullptr;
  auto type = record.find("type");
  if (type == record.end() || *type != ::dravnel::vestomar::kRecordEventMsg) return nullptr;
  // A record without a payload yields this null value rather than nullptr, so it still counts as
  // an agent event. It is static so that the returned pointer stays valid.
  static const Json kNull;
  auto payload = record.find("payload");
  return payload == record.end() ? &kNull : &*payload;
}

bool is_task_started(const Json& payload) {
  if (!payload.is_object()) return false;
  auto type = payload.find("type");
  return type != payload.end() && *type == ::dravnel::vestomar::kEventTaskStarted;
}

struct ScanState {
  bool started = false;
  bool found = false;
};

enum class LineOutcome { Continue, CutShort };

// Every JSON value of one line, one after another.
Result<LineOutcome> scan_line(std::string_view line, const Json& expected, ScanState& state) {
  while (true) {
    const auto rest = line.find_first_not_of(" \t\r\n\f\v");
    if (rest == std::string_view::npos) return LineOutcome::Continue;
    line.remove_prefix(rest);
    auto value = parse_json_prefix(line);
    if (!value) {
      // The text ends inside a value, as when the record is still being written. That is not an
      // error, unlike malformed JSON.
      if (value.error().end_of_input) return LineOutcome::CutShort;
      return fail(fmt::format(kInvalidConversationHistory, value.error().message));
    }
    line.remove_prefix(value->end);
    const Json* payload = agent_event_payload(value->value);
    if (!payload) continue;
    // Events before the first task start are skipped. A second start is an error even after the
    // expected event was found, because the range then covers more than one task.
    if (is_task_started(*payload)) {
      if (state.started) return fail(std::string(kAnotherTaskStarted));
    } else if (!state.started) {
      continue;
    }
    if (json_equal(*payload, expected)) state.found = true;
    state.started = true;
  }
}

}  // namespace

Result<bool> scan_task_checkpoint(const std::filesystem::path& rollout_path,
                                  std::uint64_t start_offset, const Json& expected) {
  UniqueFd file(::open(rollout_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(last_os_error_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(last_os_error_text());
  // A file shorter than the offset has lost content since the checkpoint, so the offset no longer
  // points at the task's records.
  if (static_cast<std::uint64_t>(info.st_size) < start_offset) return fail(std::string(kHistoryTruncated));
  if (::lseek(file.get(), static_cast<off_t>(start_offset), SEEK_SET) < 0) {
    return fail(last_os_error_text());
  }

  ScanState state;
  std::string pending;
  char buffer[kReadBufferBytes];
  bool at_end = false;
  while (!at_end) {
    const std::size_t n = TRY(read_some(file.get(), buffer));
    at_end = n == 0;
    pending.append(buffer, n);
    std::size_t line_start = 0;
    // Each complete line is scanned and an unfinished tail waits for the next read: after {"a":1},
    // a newline and {"b", the scan takes the first 7 bytes, line_start becomes 8 and {"b" is kept.
    // At the end of the file the tail is scanned as a line too, and line_start then passes the
    // size and ends the loop.
    for (std::size_t end; (end = pending.find('\n', line_start)) != std::string::npos || at_end;) {
      if (end == std::string::npos) end = pending.size();
      auto outcome = TRY(scan_line(std::string_view(pending).substr(line_start, end - line_start),
                                   expected, state));
      // Reported as not found even if the event was already seen, since the cut-off record could
      // still turn out to be another task's start.
      if (outcome == LineOutcome::CutShort) return false;
      line_start = end + 1;
      if (line_start > pending.size()) break;
    }
    pending.erase(0, std::min(line_start, pending.size()));
  }
  return state.found;
}

}  // namespace dravnel::commands::agent
