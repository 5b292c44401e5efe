/*
 * Finds, downloads and installs new releases of the application for the page. A check asks the
 * configured endpoints for a feed and remembers a newer release under a fresh id; download fetches
 * that release's archive and keeps it in memory once its signature is verified; install unpacks it
 * beside the install folder and swaps the two. Download and install must name the id of the
 * remembered release, and install needs a kept archive. That shared state is guarded by a mutex,
 * which is not held during network or file work.
 */
#include "app/shell/extensions/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "config/url_scope.h"
#include "hotswap/extract.h"
#include "hotswap/http.h"
#include "hotswap/minisign.h"
#include "hotswap/semver.h"
#include "utils/base64.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/remove_tree.h"
#include "utils/staged_write.h"
#include "utils/text.h"

namespace dravnel::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "dravnel::app::shell::updater";
// 1 MiB for the feed document; the archive has its own limit in the options.
constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
constexpr std::int64_t kDefaultCheckTimeoutMs = 30'000;
// Progress events are sent once this much arrived since the last one (and at the end), so a large
// archive does not flood the page with one event per network read.
constexpr std::uint64_t kProgressStepBytes = 256 * 1024;

// The id stays 0 until remember() numbers the release. Date and notes are empty when the feed
// leaves them out.
struct Release {
  std::uint64_t rid = 0;
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
};

// Tells fetch() whether to demand https: true for an https URL, false for plain http to a loopback
// host. Any other URL is an error, not false.
Result<bool> https_only_for(std::string_view url) {
  auto parts = config::parse_http_url(url);
  if (parts && parts->scheme == "https") return true;
  if (parts && parts->scheme == "http" && config::is_loopback_host(parts->host)) return false;
  return fail(std::string(kInsecureUpdateUrl) + std::string(url));
}

// Accepts a leading v, so "v1.4.0" and "1.4.0" compare as the same version.
Result<hotswap::SemVer> version_of(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  return hotswap::parse_semver(text);
}

// The base64 of a whole key file gives its second line; anything else is taken as the key line.
std::string public_key_line(std::string_view setting) {
  auto decoded = base64_decode_strict(trim_unicode(setting));
  if (!decoded || !decoded->starts_with("untrusted comment:")) return std::string(setting);
  const auto start = decoded->find('\n');
  if (start == std::string::npos) return std::string(setting);
  auto line = std::string_view(*decoded).substr(start + 1);
  line = line.substr(0, line.find('\n'));
  return std::string(trim_unicode(line));
}

// A missing or null key gives empty text, while a value of another type is an error.
// required_text() builds on this and so treats null and "" as missing too.
Result<std::string> optional_text(const Json& feed, const char* key) {
  const auto it = feed.find(key);
  if (it == feed.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(fmt::format("{}`{}` is not a text", kInvalidFeed, key));
  return it->get<std::string>();
}

Result<std::string> required_text(const Json& feed, const char* key) {
  auto text = TRY(optional_text(feed, key));
  if (text.empty()) return fail(fmt::format("{}`{}` is missing", kInvalidFeed, key));
  return text;
}

Result<Release> read_feed(std::string_view body) {
  // With exceptions switched off, malformed JSON yields a discarded value, which the object test
  // below also refuses.
  const Json feed = Json::parse(body, nullptr, false);
  if (!feed.is_object()) return fail(std::string(kInvalidFeed) + "not a JSON object");
  Release release;
  release.version = TRY(required_text(feed, "version"));
  // Checked here because check() later dereferences the parsed version without testing it.
  if (auto parsed = version_of(release.version); !parsed)
    return fail(fmt::format("{}version {}: {}", kInvalidFeed, release.version, parsed.error()));
  release.url = TRY(required_text(feed, "url"));
  // Only the verdict matters here: a URL that may not be fetched never becomes the pending
  // release. fetch() asks again for the flag.
  TRY(https_only_for(release.url));
  release.signature = TRY(required_text(feed, "signature"));
  release.date = TRY(optional_text(feed, "date"));
  release.notes = TRY(optional_text(feed, "notes"));
  return release;
}

std::string hotswap_text(const hotswap::HotswapError& error) { return error.message(); }

// GET of at most `limit` body bytes; the status must be 200 (or 204 where `no_content` is given).
struct Fetched {
  int status = 0;
  std::string body;
};

using ChunkSeen = std::function<void(std::optional<std::uint64_t> announced, std::size_t chunk)>;

// Collects the body in memory and reports to `seen` once with a chunk size of 0 when the head is
// accepted, then once for each chunk. Status 204 passes as well, so callers must look at the
// status.
Result<Fetched> fetch(std::string_view url, std::chrono::milliseconds timeout, std::uint64_t limit,
                      const ChunkSeen& seen = {}) {
  const bool https_only = TRY(https_only_for(url));
  Fetched out;
  std::optional<std::uint64_t> announced;
  const auto too_large = [&] { return fmt::format("{}{} bytes", kUpdateTooLarge, limit); };
  // Set when a callback stops the transfer for size; its text names the limit and takes precedence
  // over the transfer's own error.
  std::string refusal;
  auto done = hotswap::http_get(
      {.url = std::string(url), .timeout = timeout, .https_only = https_only},
      [&](const hotswap::ResponseHead& head) -> hotswap::HsStatus {
        out.status = head.status;
        announced = head.content_length;
        if (head.status != 200 && head.status != 204)
          return hotswap::http_fail(std::uint16_t(head.status), "update request failed");
        if (announced && *announced > limit) {
          refusal = too_large();
          return hotswap::hs_fail(hotswap::ErrorKind::BundleTooLarge);
        }
        if (seen) seen(announced, 0);
        return {};
      },
      [&](std::string_view chunk) -> hotswap::HsStatus {
        // The announced length may be missing or too low, so the bytes received are counted as
        // well. The test comes before the append, so the body never grows past the limit.
        if (out.body.size() + chunk.size() > limit) {
          refusal = too_large();
          return hotswap::hs_fail(hotswap::ErrorKind::BundleTooLarge);
        }
        out.body.append(chunk);
        if (seen) seen(announced, chunk.size());
        return {};
      });
  if (!refusal.empty()) return fail(refusal);
  if (!done) return fail(hotswap_text(done.error()));
  return out;
}

// The added slash keeps the match to whole path components: "/usr/bin/x" is under "/usr", but
// "/usrdata/x" is not.
bool under(const fs::path& path, std::string_view root) {
  const std::string text = path.string();
  return text == root || text.starts_with(std::string(root) + "/");
}

bool self_contained(const fs::path& folder) {
  struct stat info {};
  // An empty folder would make the marker's path relative to the working directory, hence the
  // first test. lstat does not follow links, so the marker must itself be a regular file.
  return !folder.empty() && ::lstat((folder / kInstallMarker).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool dpkg_lists(const fs::path& program, const fs::path& info_dir) {
  std::error_code ec;
  const std::string wanted = program.string();
  // If the folder cannot be opened, the error code leaves nothing to iterate and the program
  // counts as not listed.
  for (const auto& entry : fs::directory_iterator(info_dir, ec)) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line == wanted) return true;
  }
  return false;
}

// One instance serves all four commands. It holds at most one pending release, and an archive only
// for that release.
class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  BridgeResult check(const BridgeRequest& request) {
    if (options_.endpoints.empty()) return fail(std::string(kNoUpdateEndpoint));
    // Zero and negative timeouts become 1 ms.
    const auto timeout =
        std::chrono::milliseconds(std::max<std::int64_t>(1, optional_integer(request, "timeout").value_or(kDefaultCheckTimeoutMs)));
    const auto current = TRY(version_of(options_.current_version));
    std::string last_error;
    for (const auto& endpoint : options_.endpoints) {
      auto fetched = fetch(endpoint, timeout, kMaxFeedBytes);
      // Only a failed fetch moves on to the next endpoint. Once one has answered, its answer is
      // final: an invalid feed ends the check with an error.
      if (!fetched) {
        last_error = fetched.error();
        log::warn(kLogTarget, "[updater] {} failed: {}", endpoint, last_error);
        continue;
      }
      if (fetched->status == 204) return forget_pending();
      auto release = TRY(read_feed(fetched->body));
      // An equal or older version counts as no update: with 1.4.0 running, a feed offering 1.4.0
      // answers null and drops what was pending.
      if (*version_of(release.version) <= current) return forget_pending();
      return BridgeValue::of(remember(std::move(release)));
    }
    return fail(last_error);
  }

  // Works on a copy of the pending release, so a check may run during the transfer. The archive is
  // kept only after its signature matches; "Finished" marks the end of the transfer, not of that
  // verification.
  BridgeResult download(const BridgeRequest& request) {
    const auto release = TRY(pending(request));
    // Asked before the transfer, so nothing is downloaded for an installation that cannot be
    // replaced.
    TRY(check_replaceable());
    const auto emit = [this, rid = release.rid](std::string_view event, OrderedJson data) {
      if (options_.events)
        options_.events->emit(kDownloadEvent, OrderedJson{{"rid", rid}, {"event", event}, {"data", std::move(data)}});
    };
    std::uint64_t unreported = 0;
    bool started = false;
    auto fetched = TRY(fetch(release.url, options_.download_timeout, options_.max_archive_bytes,
                             [&](std::optional<std::uint64_t> announced, std::size_t chunk) {
                               // The first call comes from the response head with a chunk of 0, so
                               // "Started" precedes any progress. Its length is null when the
                               // server announced none.
                               if (!started) {
                                 started = true;
                                 emit("Started", {{"contentLength", announced ? OrderedJson(*announced) : OrderedJson()}});
                               }
                               unreported += chunk;
                               // Chunks of 100 KiB give one event of 300 KiB after the third, then
                               // the count restarts. The remainder is sent after the transfer, so
                               // the lengths add up to the body's size.
                               if (unreported >= kProgressStepBytes) {
                                 emit("Progress", {{"chunkLength", unreported}});
                                 unreported = 0;
                               }
                             }));
    if (unreported > 0) emit("Progress", {{"chunkLength", unreported}});
    if (fetched.status != 200) return fail(fmt::format("HTTP {}: update download failed", fetched.status));
    emit("Finished", OrderedJson::object());
    if (auto verified = hotswap::verify_bundle_signature(fetched.body, public_key_line(options_.pubkey),
                                                         release.signature);
        !verified) {
      log::warn(kLogTarget, "[updater] refused {}: {}", release.version, verified.error().message());
      return fail(std::string(kUpdateSignatureRefused) + verified.error().message());
    }
    std::lock_guard lock(mutex_);
    // A check during the transfer may have put another release in place; its id differs, and this
    // archive must not be stored under it.
    if (pending_ && pending_->rid == release.rid)
      archive_ = std::make_shared<const std::string>(std::move(fetched.body));
    return BridgeValue::null();
  }

  // Takes its own reference to the archive, so the bytes stay alive if a check clears the shared
  // one while the folder is being replaced.
  BridgeResult install(const BridgeRequest& request) {
    const auto release = TRY(pending(request));
    TRY(check_replaceable());
    std::shared_ptr<const std::string> archive;
    {
      std::lock_guard lock(mutex_);
      if (!archive_ || !pending_ || pending_->rid != release.rid) return fail(std::string(kUpdateNotDownloaded));
      archive = archive_;
    }
    const auto folder = install_folder_of(options_.program);
    // The program's path within the folder, such as bin/app, must exist in the new tree as well.
    TRY(replace_install_folder(folder, *archive, fs::relative(options_.program, folder)));
    log::info(kLogTarget, "[updater] installed {} into {}", release.version, folder.string());
    std::lock_guard lock(mutex_);
    // Reached only on success; a failed replacement keeps the release and its archive, so install
    // can be tried again without a download.
    pending_.reset();
    archive_.reset();
    return BridgeValue::null();
  }

  BridgeResult download_and_install(const BridgeRequest& request) {
    TRY(download(request));
    return install(request);
  }

 private:
  // The package test comes first, so a packaged program gets that explanation even where the
  // marker is absent as well.
  Status check_replaceable() const {
    if (package_managed(options_.program, options_.dpkg_info_dir)) return fail(std::string(kPackageManagedText));
    if (!self_contained(install_folder_of(options_.program))) return fail(std::string(kNotSelfContained));
    return ok();
  }

  Result<Release> pending(const BridgeRequest& request) {
    const Json* rid = find_arg(request, "rid");
    std::lock_guard lock(mutex_);
    // The id must be a non-negative JSON integer equal to the pending one; text such as "1" is
    // refused like an outdated id.
    if (!pending_ || !rid || !rid->is_number_unsigned() || rid->get<std::uint64_t>() != pending_->rid)
      return fail(std::string(kNoPendingUpdate));
    return *pending_;
  }

  BridgeValue forget_pending() {
    std::lock_guard lock(mutex_);
    pending_.reset();
    archive_.reset();
    return BridgeValue::null();
  }

  // Stores the release under a new id and returns the description sent to the page. Ids are never
  // reused by this instance, so a handle from an earlier check stops working.
  OrderedJson remember(Release release) {
    std::lock_guard lock(mutex_);
    release.rid = ++last_rid_;
    // Built before the release is moved into the pending slot, because it reads the release's
    // fields.
    OrderedJson handle = {{"rid", release.rid},
                          {"version", release.version},
                          {"currentVersion", options_.current_version},
                          {"date", release.date.empty() ? OrderedJson() : OrderedJson(release.date)},
                          {"body", release.notes.empty() ? OrderedJson() : OrderedJson(release.notes)}};
    pending_ = std::move(release);
    archive_.reset();
    return handle;
  }

  // Constant, so it is read without the mutex. The current version stays that of the running
  // program even after an install.
  const UpdaterOptions options_;
  std::mutex mutex_;
  std::optional<Release> pending_;
  std::shared_ptr<const std::string> archive_;  // the pending release's archive, signature verified
  std::uint64_t last_rid_ = 0;
};

Status os_failure(std::string_view what, const fs::path& path) {
  return fail(fmt::format("{} {}: {}", what, path.string(), last_os_error_text()));
}

// Swaps two paths in one step; where the file system cannot exchange, moves the old folder aside
// and the new one in, moving the old one back when the second step fails.
Status exchange(const fs::path& staged, const fs::path& folder) {
  // On success `staged` holds the old tree, which the caller then deletes. The fallback below ends
  // in the same state, but for a moment no folder exists at the install path.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return ok();
  if (errno != EINVAL && errno != ENOSYS) return os_failure("Cannot replace", folder);
  const fs::path aside = staged.string() + ".old";
  if (::rename(folder.c_str(), aside.c_str()) != 0) return os_failure("Cannot move aside", folder);
  if (::rename(staged.c_str(), folder.c_str()) != 0) {
    // The text is made before the rename back, which could overwrite errno.
    auto failed = os_failure("Cannot replace", folder);
    (void)::rename(aside.c_str(), folder.c_str());
    return failed;
  }
  if (::rename(aside.c_str(), staged.c_str()) != 0) return os_failure("Cannot move", aside);
  return ok();
}

}  // namespace

// /opt/app/bin/tool and /opt/app/tool both give /opt/app.
fs::path install_folder_of(const fs::path& program) {
  const auto dir = program.parent_path();
  return dir.filename() == "bin" ? dir.parent_path() : dir;
}

bool package_managed(const fs::path& program, const fs::path& dpkg_info_dir) {
  // /usr/local holds what was installed by hand, not by a package manager.
  if (under(program, "/usr/local")) return dpkg_lists(program, dpkg_info_dir);
  for (std::string_view root : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/snap", "/app"})
    if (under(program, root)) return true;
  return dpkg_lists(program, dpkg_info_dir);
}

// Prepares the whole new tree beside the old one and swaps only at the end, so a failure while
// unpacking or checking leaves the installed folder untouched. It tests the marker itself and does
// not rely on the caller having done so.
Status replace_install_folder(const fs::path& folder, std::string_view archive, const fs::path& program) {
  if (!self_contained(folder) || folder == folder.root_path()) return fail(std::string(kNotSelfContained));
  // For /opt/app and process 42 this is /opt/.app.update-42. Sharing the parent folder normally
  // keeps both on one file system, which rename requires.
  const fs::path staged = folder.parent_path() / fmt::format(".{}.update-{}", folder.filename().string(), ::getpid());
  // Leftovers under the same process id would make the mkdir fail, or block the move aside in
  // exchange().
  TRY(remove_tree(staged));
  TRY(remove_tree(staged.string() + ".old"));
  // Only the owner can enter while unpacking; the old folder's permissions are applied just before
  // the swap.
  if (::mkdir(staged.c_str(), 0700) != 0) return os_failure("Cannot create", staged);
  const auto discard = [&] {
    if (auto removed = remove_tree(staged); !removed)
      log::warn(kLogTarget, "[updater] could not remove {}: {}", staged.string(), removed.error());
  };

  if (auto unpacked = hotswap::extract_bundle(archive, staged, {.keep_executable = true}); !unpacked) {
    discard();
    return fail("The update cannot be unpacked: " + unpacked.error().message());
  }
  struct stat info {};
  const auto new_program = staged / program;
  // Joining an absolute path would discard `staged` and test a file outside the new tree. The new
  // tree must also carry the marker, or the next update would refuse to replace it.
  if (program.empty() || program.is_absolute() || ::lstat(new_program.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0 || !self_contained(staged)) {
    discard();
    return fail(std::string(kReleaseLacksProgram));
  }
  struct stat old {};
  if (::stat(folder.c_str(), &old) != 0 || !S_ISDIR(old.st_mode)) {
    auto failed = os_failure("Cannot read", folder);
    discard();
    return failed;
  }
  ::chmod(staged.c_str(), old.st_mode & 07777);
  if (auto swapped = exchange(staged, folder); !swapped) {
    discard();
    return swapped;
  }
  (void)flush_directory(folder.parent_path());
  discard();  // now the old tree
  return ok();
}

// The handlers share one updater, so a release found by "check" is known to "download" and
// "install"; the last handler to go frees it.
void register_updater_extension(BridgeRouter& router, UpdaterOptions options) {
  auto updater = std::make_shared<Updater>(std::move(options));
  const auto add = [&](const char* name, BridgeResult (Updater::*method)(const BridgeRequest&)) {
    router.add(std::string("plugin:updater|") + name,
               blocking([updater, method](const BridgeRequest& r) { return ((*updater).*method)(r); }));
  };
  add("check", &Updater::check);
  add("download", &Updater::download);
  add("install", &Updater::install);
  add("download_and_install", &Updater::download_and_install);
}

}  // namespace dravnel::app::shell
