#pragma once
// The bounded, link-safe reader of the Skills files: every readiness check, manifest, catalog and
// plan read goes through it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kUnsafeCacheRoot = "Unsafe cache root";
inline constexpr std::string_view kUnsafeCachePath = "Unsafe cache path";
inline constexpr std::string_view kCacheLinksForbidden = "Cache links are forbidden";
inline constexpr std::string_view kInvalidCachedFile = "Invalid cached file size or type";
inline constexpr std::string_view kCachedFileTooLarge = "Cached file exceeds size limit";

inline constexpr std::uint64_t kManifestReadLimit = 8ull << 20;      // 8 MiB
inline constexpr std::uint64_t kListedFileReadLimit = 16ull << 20;   // 16 MiB
inline constexpr std::uint64_t kCatalogReadLimit = 32ull << 20;      // 32 MiB
inline constexpr std::uint64_t kPlanReadLimit = 1ull << 20;          // 1 MiB

struct CachedFileContent {
  std::string bytes;
  unsigned mode = 0;  // permission bits of the file
};

// Reads root/relative: the root must be a real directory (kUnsafeCacheRoot), every component a
// plain name (kUnsafeCachePath) and no link on the way (kCacheLinksForbidden); the file must be a
// regular file of at most `limit` bytes (kInvalidCachedFile) and not grow past it while read
// (kCachedFileTooLarge). Directories are opened one below the other without following links, so
// nothing swapped in meanwhile leads outside the root.
Result<std::string> read_cached_file(const std::filesystem::path& root, std::string_view relative,
                                     std::uint64_t limit);
// The same, with the file's permission bits.
Result<CachedFileContent> read_cached_file_with_mode(const std::filesystem::path& root,
                                                     std::string_view relative,
                                                     std::uint64_t limit);

}  // namespace dravnel::expert_skills
