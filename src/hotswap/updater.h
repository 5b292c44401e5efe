#pragma once
// Turning the pending update into a version directory: download with retries and the size limit,
// minisign verification, unpacking into <base>/.tmp-seq-N, the metadata, and the rename to
// <base>/seq-N. A bundle whose signature does not verify is dropped before anything is unpacked.
#include <filesystem>

#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/meta.h"
#include "hotswap/state.h"

namespace dravnel::hotswap {

// The bundle bytes of one successful attempt, after up to max_retries further attempts (waits of
// 1, 2, 4, 8 and then 16 s). Emits "download-start", progress per kept chunk and, when every
// attempt failed, "download-error".
HsResult<std::string> fetch_bundle(HotswapState& state, const HotswapManifest& manifest,
                                   const HeaderMap& headers);

// The whole of it: fetch, verify, "download-complete", unpack, metadata, rename. Returns the
// version directory.
HsResult<std::filesystem::path> download_bundle(HotswapState& state, const HotswapManifest& manifest,
                                                const HeaderMap& headers);

std::filesystem::path version_dir(const std::filesystem::path& base, std::uint64_t sequence);
std::filesystem::path temp_dir(const std::filesystem::path& base, std::uint64_t sequence);

}  // namespace dravnel::hotswap
