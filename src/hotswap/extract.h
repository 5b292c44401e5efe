#pragma once
// Unpacking a bundle: a gzip-compressed tar archive (ustar, GNU long names, PAX paths) held in
// memory, written into a fresh directory. Only regular files are written; directories, links,
// devices, FIFOs and every other kind of entry produce nothing. A path that is absolute, holds
// "..", or would land outside the destination is refused, and so is an archive with more entries
// or more unpacked bytes than the limits allow. Owners and times are not applied, and modes only
// as far as `keep_executable` says.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "hotswap/error.h"

namespace dravnel::hotswap {

struct ExtractLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_total_bytes = 4ull << 30;  // sum of the files written
  // Files whose entry has an execute bit are written executable (an application release holds
  // programs; an interface bundle never needs one).
  bool keep_executable = false;
};

// The first failure ends the unpacking; files already written stay for the caller to remove.
// Extraction texts: "absolute path in archive: <p>", "unsafe path component in archive: <p>",
// "path escapes destination: <p>", the archive reader's description, or a limit.
HsStatus extract_bundle(std::string_view bundle, const std::filesystem::path& destination,
                        const ExtractLimits& limits = {});

}  // namespace dravnel::hotswap
