#pragma once
// Finding the agent executable that ships beside the application. Candidates, in this order:
//   <exe dir>/../lib/dravnel/vestomar-<target triple>
//   <exe dir>/../lib/dravnel/vestomar
//   <exe dir>/vestomar-<target triple>
//   <exe dir>/vestomar
// The first whose metadata can be read (following links) wins, canonicalised when possible.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::vestomar_binary {

inline constexpr std::string_view kBinaryName = "vestomar";
// The installation's resource directory, relative to the executable's directory.
inline constexpr std::string_view kResourceDir = "../lib/dravnel";

#if defined(__x86_64__)
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
inline constexpr std::string_view kTargetTriple = "aarch64-unknown-linux-gnu";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kTargetTriple = "riscv64gc-unknown-linux-gnu";
#else
#error "unknown target: add its triple"
#endif

inline constexpr std::string_view kBinaryNotFound =
    "Bundled vestomar binary not found at {}. Run `pnpm run setup` for development or rebuild the "
    "app bundle.";

// "vestomar"
std::string bundled_binary_name();
// "vestomar-<target triple>"
std::string bundled_binary_target_name();

// The four candidates for an executable at `executable` (a path of the running program).
std::vector<std::filesystem::path> binary_candidates(const std::filesystem::path& executable);

// `executable`: the running program's path; nullopt stands for "not available".
Result<std::filesystem::path> locate_bundled_binary(
    const std::optional<std::filesystem::path>& executable);
// The same for the running program (/proc/self/exe).
Result<std::filesystem::path> locate_bundled_binary();

}  // namespace dravnel::vestomar_binary
