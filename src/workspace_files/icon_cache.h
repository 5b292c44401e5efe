#pragma once
// Icon files of applications, kept across runs: "<icon dir>/<16 hex digits>.png", named by a key
// of the application's path and modification time, so an updated application gets a new file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kIconFileExtension = ".png";

// SipHash-1-3 with two 64-bit keys (little-endian message words).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

struct ModificationTime {
  std::int64_t seconds = 0;      // since 1970-01-01
  std::uint32_t nanoseconds = 0;
};

// SipHash-1-3 with zero keys over: the bytes of each path component (components are the
// stretches between "/"; empty ones and a "." between two "/" or at the end are left out), an
// 8-byte little-endian count (each component's length added, then rotated right by 2 bits), the
// seconds (8 bytes, signed) and the nanoseconds (4 bytes), all little-endian.
std::uint64_t icon_key(std::string_view application_path, ModificationTime modified);

// "<icon_dir>/<key as 16 lower-case hex digits>.png" for the application's current
// modification time (links followed); nullopt when its status cannot be read.
std::optional<std::filesystem::path> icon_cache_file_name(const std::filesystem::path& icon_dir,
                                                          const std::filesystem::path& application);

// Writes `bytes` to ".<name>.<pid>.<counter>.tmp" beside `target` (a new file, 0666 before the
// umask; the counter is process-wide and never repeats) and renames it onto `target`. A failed
// rename removes the temporary file.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace dravnel::workspace_files
