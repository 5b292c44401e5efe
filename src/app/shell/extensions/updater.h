#pragma once
// "plugin:updater|<cmd>": the application's self-update from a signed release feed.
//
//   check {timeout?}              the feed's release when it is newer than this application, as
//                                 {rid, version, currentVersion, date, body}; null otherwise.
//                                 `timeout` (ms) bounds the whole request (30 s when absent).
//   download {rid}                fetches the release archive and verifies its signature; nothing
//                                 is kept unless the signature holds. Progress goes out as
//                                 kDownloadEvent {rid, event, data}: "Started" {contentLength or
//                                 null}, "Progress" {chunkLength}, "Finished" {}.
//   install {rid}                 replaces the install folder with the downloaded release.
//   download_and_install {rid}    both.
//
// The feed is a JSON object {"version", "url", "signature", "date"?, "notes"?}; the first
// configured endpoint that answers is used, and 204 means "no release". The version is x.y.z (a
// leading "v" allowed); url and endpoints are https, or plain http to a loopback host; the
// signature is a minisign signature (text or its base64) of the archive, made with the key of
// the deployment configuration. The archive is a gzip-compressed tar of the whole install folder.
//
// The install folder is the folder above the "bin" folder that holds the running program (the
// program's own folder when that is not called "bin"). Only a self-contained installation is
// replaced: one whose install folder holds the file kInstallMarker, as every release archive does
// (without it the folder could be any folder the program was copied into, a home folder even).
// It is replaced in one step: the release is unpacked into a staging folder beside it, must hold
// the program at the same place and the marker, and is exchanged with the install folder by one
// rename; the old tree is removed afterwards. A program that a package manager installed is never
// replaced: download and install refuse with kPackageManagedText.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/bridge_router.h"
#include "platform/event_sink.h"
#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kDownloadEvent = "updater://download";

// The two refusals the person reads on the forced-update card, in the interface's language.
inline constexpr std::string_view kPackageManagedText =
    "Dravnel 由系统的软件包管理器安装，无法自行更新，请通过软件包管理器更新到最新版本。";
inline constexpr std::string_view kInstallMarker = ".dravnel-install";
inline constexpr std::string_view kNotSelfContained =
    "当前 Dravnel 不是独立安装的版本，无法自行更新，请前往官网下载新版本。";
inline constexpr std::string_view kNoUpdateEndpoint = "No update endpoint is configured";
inline constexpr std::string_view kNoPendingUpdate = "No update is pending; check for updates first";
inline constexpr std::string_view kUpdateNotDownloaded = "The update has not been downloaded yet";
inline constexpr std::string_view kReleaseLacksProgram =
    "The update does not contain the application program and its installation marker";
inline constexpr std::string_view kInvalidFeed = "Invalid update feed: ";
inline constexpr std::string_view kInsecureUpdateUrl = "Update URLs must use https: ";
inline constexpr std::string_view kUpdateTooLarge = "The update is larger than the limit of ";
inline constexpr std::string_view kUpdateSignatureRefused = "The update's signature was refused: ";

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  // The minisign public key: the base64 of the key file, or the key line itself.
  std::string pubkey;
  std::string current_version;
  std::filesystem::path program;  // the running program, links resolved
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
  std::uint64_t max_archive_bytes = 1ull << 30;
  std::chrono::milliseconds download_timeout = std::chrono::minutes(30);
  std::shared_ptr<platform::EventSink> events;
};

void register_updater_extension(BridgeRouter& router, UpdaterOptions options);

// The folder an update replaces for `program`.
std::filesystem::path install_folder_of(const std::filesystem::path& program);

// Whether a package manager owns `program`: it lies in a system or sandbox tree (/usr but not
// /usr/local, /bin, /sbin, /lib*, /snap, /app) or dpkg lists it among an installed package's files.
bool package_managed(const std::filesystem::path& program, const std::filesystem::path& dpkg_info_dir);

// Replaces `folder`, which must hold kInstallMarker, by the tree of `archive`, which must hold
// `program` (relative to the folder) as an executable file and the marker. Every failure leaves
// `folder` as it was.
Status replace_install_folder(const std::filesystem::path& folder, std::string_view archive,
                              const std::filesystem::path& program);

}  // namespace dravnel::app::shell
