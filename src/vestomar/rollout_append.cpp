/*
 * Builds rollout records and appends them to a file, one JSON object per line. The builders touch
 * no disk: they wrap a payload with a timestamp and a type, and some add more members.
 * append_rollout_record takes a finished record, checks the path, creates the parent directories
 * and opens the file anew on each call, so nothing is kept between calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/unique_fd.h"
#include "vestomar/rollout.h"

namespace dravnel::vestomar {
namespace {

Json record_with_timestamp(std::string_view type, Json payload, std::uint64_t now_ms) {
  Json record = Json::object();
  record["payload"] = std::move(payload);
  // Stored as decimal text: 1700000000000 becomes the string "1700000000000", not a JSON number.
  record["timestamp"] = std::to_string(now_ms);
  record["type"] = type;
  return record;
}

}  // namespace

Status append_rollout_record(std::optional<std::string_view> path, const Json& record) {
  const std::optional<std::string> trimmed = path_text(path);
  if (!trimmed) return fail(std::string(kMissingAppendPath));
  // c_str() below ends at the first NUL, so "a\0b" would open the file "a"; such a path is refused
  // before any directory is made.
  if (trimmed->find('\0') != std::string::npos) {
    return fail(fmt::format(fmt::runtime(kOpenAppendFailed), *trimmed, "path contains a NUL byte"));
  }
  const std::filesystem::path file(*trimmed);
  const std::filesystem::path parent = file.parent_path();
  // A bare name such as "log.jsonl" has an empty parent, which leaves nothing to create.
  if (!parent.empty()) {
    if (std::error_code ec = paths::create_private_dirs(parent, 0700)) {
      return fail(fmt::format(fmt::runtime(kCreateParentFailed), parent.string(),
                              error_code_text(ec)));
    }
  }
  // Mode 0600 applies only when O_CREAT makes the file; an existing one keeps its mode.
  UniqueFd fd(::open(trimmed->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return fail(fmt::format(fmt::runtime(kOpenAppendFailed), *trimmed, last_os_error_text()));
  }
  std::string line = dump_compact(record);
  line.push_back('\n');
  // One write call for a regular file opened with O_APPEND: the line lands whole at the end.
  if (auto written = write_all(fd.get(), line); !written) {
    return fail(fmt::format(fmt::runtime(kAppendFailed), *trimmed, written.error()));
  }
  return ok();
}

Json agent_error_record(std::string_view conversation_id, std::string_view turn_id,
                        const Json& msg, std::uint64_t now_ms) {
  Json record = record_with_timestamp(kRecordEventMsg, msg, now_ms);
  // The ids sit on the record beside `payload`, so `msg` is stored unchanged.
  record["conversationId"] = conversation_id;
  record["debugSource"] = kDebugSourceHost;
  record["turnId"] = turn_id;
  return record;
}

Json approval_decision_record(std::uint64_t request_id, std::string_view method,
                              const Json& params, std::string_view decision,
                              std::uint64_t now_ms) {
  Json payload = Json::object();
  payload["decision"] = decision;
  payload["id"] = request_id;
  payload["method"] = method;
  payload["params"] = params;
  return record_with_timestamp(kRecordApprovalDecision, std::move(payload), now_ms);
}

Json message_layout_record(const Json& layout, std::uint64_t now_ms) {
  Json payload = layout.is_object() ? layout : Json::object();
  // Set after the copy, so it replaces a `type` the layout carried; a layout that is no object,
  // such as [1, 2], leaves a payload with `type` alone.
  payload["type"] = kEventMessageLayout;
  return record_with_timestamp(kRecordEventMsg, std::move(payload), now_ms);
}

}  // namespace dravnel::vestomar
