/*
 * Fetches a bundle into memory, checks its signature there and only then turns it into a directory
 * on disk. download_bundle drives the steps: fetch_bundle repeats attempt until one request
 * succeeds, and the verified bytes are unpacked into a temporary directory that is renamed to its
 * final place. state.store_mutex is taken after the network work, so it is not held during a slow
 * download.
 */
#include "hotswap/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hotswap/events.h"
#include "hotswap/extract.h"
#include "hotswap/http.h"
#include "hotswap/minisign.h"
#include "utils/log.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap::updater";
// First buffer capacity when the response announces no length; the body may still grow up to the
// limit.
constexpr std::uint64_t kUnannouncedReserve = 1'048'576;
constexpr std::string_view kZipRefused =
    "bundle is a .zip but the 'zip' feature is not enabled; this build unpacks only gzip-compressed "
    "tar bundles, so publish the bundle as .tar.gz";

// 1, 2, 4, 8, then 16 s before retry r (1-based).
std::chrono::seconds retry_delay(std::uint32_t r) { return std::chrono::seconds(1u << std::min<std::uint32_t>(r - 1, 4)); }

// One request. The buffer and the byte count are local, so a failed attempt leaves no partial data
// to the next one.
HsResult<std::string> attempt(HotswapState& state, const HotswapManifest& manifest, const HeaderMap& headers) {
  log::info(kLogTarget, "[hotswap] Downloading bundle from: {}", manifest.url);
  std::string body;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> announced;
  const std::uint64_t limit = state.max_bundle_size;
  auto on_head = [&](const ResponseHead& head) -> HsStatus {
    if (head.status < 200 || head.status > 299)
      return http_fail(std::uint16_t(head.status), std::string(kBundleDownloadFailed));
    announced = head.content_length;
    // An announced length equal to the limit still passes.
    if (announced && *announced > limit) return too_large(*announced, limit);
    // Reserve only: nothing is written until bytes arrive.
    body.reserve(std::size_t(std::min(limit, announced.value_or(kUnannouncedReserve))));
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> HsStatus {
    total += chunk.size();
    // Checked before the append, since the length may be unannounced: with a limit of 100 and 90
    // bytes kept, a chunk of 20 makes 110 and is refused while the body stays at 90.
    if (total > limit) return too_large(total, limit);
    body.append(chunk);
    emit_download_progress(state.events.get(), total, announced);
    return {};
  };
  HS_TRY(http_get({manifest.url, {headers.begin(), headers.end()}, state.timings.download_timeout,
                   state.require_https},
                  on_head, on_chunk));
  return body;
}

bool exists_no_follow(const std::filesystem::path& path) {
  // lstat looks at the link itself, so a dangling symbolic link counts as present and gets
  // removed.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

HsStatus remove_if_present(const std::filesystem::path& path) {
  if (!exists_no_follow(path)) return {};
  if (auto removed = remove_version_tree(path); !removed) return io_fail(errno ? errno : EIO);
  return {};
}

bool ends_with_zip(std::string url) {
  // Lowercased first, so "B.ZIP" matches too; the unsigned char parameter keeps negative values
  // out of std::tolower.
  std::transform(url.begin(), url.end(), url.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return url.ends_with(".zip");
}

}  // namespace

std::filesystem::path version_dir(const std::filesystem::path& base, std::uint64_t sequence) {
  // The number is not padded, so names sort as text: seq-10 comes before seq-9.
  return base / (std::string(kSeqPrefix) + std::to_string(sequence));
}

std::filesystem::path temp_dir(const std::filesystem::path& base, std::uint64_t sequence) {
  return base / (std::string(kTempSeqPrefix) + std::to_string(sequence));
}

HsResult<std::string> fetch_bundle(HotswapState& state, const HotswapManifest& manifest, const HeaderMap& headers) {
  // Comes before "download-start", so a refused URL emits no event.
  HS_TRY(check_secure_url(manifest.url, state.require_https));
  emit_lifecycle(state.events.get(), {"download-start", manifest.version, manifest.sequence, std::nullopt});
  std::optional<HotswapError> last;
  // max_retries 3 gives 4 attempts; with 0 the loop still runs once and sets `last`.
  const std::uint32_t attempts = state.max_retries + 1;
  for (std::uint32_t n = 1; n <= attempts; ++n) {
    if (n > 1) {
      // For n = 3 this is retry 2: 1 << 1, so 2 s.
      const auto delay = retry_delay(n - 1);
      log::info(kLogTarget, "[hotswap] Retry {}/{} after {}s", n - 1, state.max_retries, delay.count());
      state.timings.sleep(delay);
    }
    auto bytes = attempt(state, manifest, headers);
    if (bytes) return bytes;
    log::warn(kLogTarget, "[hotswap] Download attempt {} failed: {}", n, bytes.error().message());
    last = std::move(bytes).error();
  }
  emit_lifecycle(state.events.get(), {"download-error", manifest.version, manifest.sequence, last->message()});
  return std::unexpected(std::move(*last));
}

HsResult<std::filesystem::path> download_bundle(HotswapState& state, const HotswapManifest& manifest,
                                                const HeaderMap& headers) {
  auto bundle = HS_TRY(fetch_bundle(state, manifest, headers));
  log::info(kLogTarget, "[hotswap] Downloaded {} bytes, verifying signature...", bundle.size());
  if (auto verified = verify_bundle_signature(bundle, state.pubkey, manifest.signature); !verified) {
    // Nothing of an unverified bundle is kept or unpacked.
    std::string().swap(bundle);
    return std::unexpected(std::move(verified).error());
  }
  // Emitted only for a verified bundle, not merely a received one.
  emit_lifecycle(state.events.get(), {"download-complete", manifest.version, manifest.sequence, std::nullopt});

  const auto final_dir = version_dir(state.base_dir, manifest.sequence);
  const auto temp = temp_dir(state.base_dir, manifest.sequence);
  log::info(kLogTarget, "[hotswap] Signature verified, extracting to: {}", final_dir.string());

  std::lock_guard store(state.store_mutex);
  // Leftovers of an earlier run for this sequence would otherwise mix with the new files.
  HS_TRY(remove_if_present(temp));
  std::error_code ec;
  std::filesystem::create_directories(temp, ec);
  if (ec) return io_fail(ec.value());
  // The clean-up result is dropped so that the caller gets the error that led here.
  auto drop_temp = [&temp] { (void)remove_if_present(temp); };
  if (ends_with_zip(manifest.url)) {
    drop_temp();
    return hs_fail(ErrorKind::Extraction, std::string(kZipRefused));
  }
  if (auto unpacked = extract_bundle(bundle, temp, state.extract_limits); !unpacked) {
    drop_temp();
    return std::unexpected(std::move(unpacked).error());
  }
  // Written before the rename, so the version directory appears with its metadata already in it.
  HS_TRY(write_meta(temp, {manifest.version, manifest.sequence, manifest.min_binary_version, false, 0}));
  // rename cannot replace a directory that is not empty, so an earlier copy of this version has to
  // go first.
  HS_TRY(remove_if_present(final_dir));
  if (::rename(temp.c_str(), final_dir.c_str()) != 0) return io_fail(errno);
  log::info(kLogTarget, "[hotswap] Extraction complete: {}", final_dir.string());
  return final_dir;
}

}  // namespace dravnel::hotswap
