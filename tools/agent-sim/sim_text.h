#pragma once
// Small text forms the stand-in writes: RFC 3339 timestamps, file-name stamps, random ids and
// base64.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::agent_sim {

// "2025-03-04T05:06:07.089Z" (UTC, milliseconds).
std::string rfc3339_millis(std::chrono::system_clock::time_point when);
// "2025-03-04T05-06-07", for rollout file names.
std::string file_stamp(std::chrono::system_clock::time_point when);
// "2025/03/04", the date directories of the sessions tree.
std::string date_path(std::chrono::system_clock::time_point when);

// A random version-4 UUID in lower-case hex.
std::string random_uuid();

std::string base64_encode(std::string_view bytes);
// nullopt for text that is not base64 (padding optional).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace dravnel::agent_sim
