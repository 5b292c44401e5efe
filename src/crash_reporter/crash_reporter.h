#pragma once
// Crash reporting in two processes. The application starts a second process (the stand-alone
// reporter beside it, else a copy of itself) with "--crash-reporter-server=fd:<n>" holding one end
// of a socket pair of whole messages. The reporter says it is ready; the application then hands it
// the crash client's settings, and later the page's breadcrumbs (the newest ones are kept). A fatal
// signal in the application sends a small crash record (signal, code, fault address, raw stack
// frames) from an alternate signal stack with async-signal-safe calls only. The reporter writes
// each record, with the breadcrumbs it holds, as a report file (0600, in a 0700 crash directory
// under the user's cache, never the shared temporary directory) and uploads it to the crash-report
// service named by the DSN, tagged with its own process kind. It ends with status 0 when its parent
// is gone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::crash_reporter {

inline constexpr std::string_view kInvalidDsn = "invalid value for DSN";
inline constexpr std::string_view kCrashEnvironment = "production";
inline constexpr std::string_view kReporterArgument = "--crash-reporter-server";
// The process kind the reporter's own events carry (tag "process").
inline constexpr std::string_view kReporterProcessKind = "crash-reporter";
// The reporter ends when it has heard nothing for this long and its parent is gone.
inline constexpr std::chrono::milliseconds kReporterStaleTimeout{5000};
// The application waits this long for the reporter to say it is ready, else runs without it.
inline constexpr std::chrono::milliseconds kReporterConnectTimeout{3000};
// The stand-alone reporter, looked for beside the application's executable.
inline constexpr std::string_view kReporterExecutable = "dravnel-crash-reporter";

// Environment overrides of the crash client.
inline constexpr std::string_view kDsnVariable = "DRAVNEL_CRASH_DSN";
inline constexpr std::string_view kReleaseVariable = "DRAVNEL_CRASH_RELEASE";
inline constexpr std::string_view kEnvironmentVariable = "DRAVNEL_CRASH_ENVIRONMENT";
inline constexpr std::string_view kSslVerifyVariable = "DRAVNEL_CRASH_SSL_VERIFY";

struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string host;    // with ":port" when given
  std::string project;

  // "<scheme>://<public key>@<host>/<project>" again.
  std::string text() const;
  // Where reports and session updates are posted.
  std::string store_url() const;
  std::string session_url() const;
  // Where the web page's crash envelopes are posted.
  std::string envelope_url() const;
};

// Parses "<scheme>://<public key>@<host>[:port]/<project>"; fails with kInvalidDsn.
Result<Dsn> parse_dsn(std::string_view text);

struct CrashClientSettings {
  std::optional<Dsn> dsn;  // nullopt: reporting disabled
  std::string release;
  std::string environment = std::string(kCrashEnvironment);
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;  // falls back to the HTTP proxy
  bool verify_certificates = true;
  // Tags every event with {"process": kind}; the reporter's are kReporterProcessKind.
  std::optional<std::string> process_kind;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process's environment.
std::optional<std::string> process_env(std::string_view name);

// The deployment's settings with the environment's overrides. `configured_dsn` is the
// deployment's address: empty reports nowhere (unless the environment names one), unparsable is
// an error (kInvalidDsn). An empty or unparsable DSN from the environment disables reporting.
// Certificate checking goes off only for the exact text "false".
Result<CrashClientSettings> crash_client_settings(std::string_view configured_dsn,
                                                  std::string_view release, const EnvLookup& env);

// The settings as the application hands them to the reporter, and back.
std::string settings_message_text(const CrashClientSettings& settings);
Result<CrashClientSettings> read_settings_message(std::string_view text);

// ---- The record that crosses the socket ------------------------------------------------------
inline constexpr std::size_t kMaxCrashFrames = 64;
struct CrashRecord {
  std::uint32_t magic = 0x44524352;  // "DRCR"
  std::int32_t signal = 0;
  std::int32_t code = 0;
  std::int32_t pid = 0;
  std::uint64_t fault_address = 0;
  std::uint64_t time_ms = 0;
  std::uint32_t frame_count = 0;
  std::uint64_t frames[kMaxCrashFrames] = {};
};

// The report file's JSON text for a record, with the page's breadcrumbs (oldest first).
std::string crash_report_json(const CrashRecord& record, const CrashClientSettings& settings,
                              const std::vector<Json>& breadcrumbs = {});

// Main process: installs the handlers of the fatal signals, writing to `fd`.
void install_crash_handler(int fd);

// ---- Messages between the two processes --------------------------------------------------------
// One message per send on a SOCK_SEQPACKET pair: four tag bytes, then the body. A crash record is
// sent as it is (its magic is its tag).
inline constexpr std::string_view kReadyTag = "DRRD";      // reporter -> application, no body
inline constexpr std::string_view kSettingsTag = "DRCS";   // body: settings_message_text
inline constexpr std::string_view kBreadcrumbTag = "DRBC"; // body: one breadcrumb, JSON text
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandedOverBreadcrumbs = 100;

// Main process: hands a breadcrumb of the page to the reporter, without waiting (a full socket
// drops it). Nothing happens without a reporter.
Status hand_over_breadcrumb(std::string_view breadcrumb_json);

// ---- Release health --------------------------------------------------------------------------
// One session per run of the application, opened as reporting starts and closed with how the run
// ended. The reporter keeps it: it is the process still there to tell of a crash.
enum class SessionStatus { Ok, Exited, Crashed };
struct CrashSession {
  std::string id;  // a random UUID
  std::uint64_t started_ms = 0;
};
CrashSession new_crash_session(std::uint64_t now_ms);
// The session's state as the service takes it: {sid, init, started, timestamp, status, errors,
// duration, attrs: {release, environment}}.
std::string session_update_json(const CrashSession& session, SessionStatus status, bool init,
                                std::uint64_t now_ms, const CrashClientSettings& settings);

// Reporter: reads messages from `fd` until end of file, keeping the newest breadcrumbs (at most
// kMaxHandedOverBreadcrumbs) and writing each crash record, with them, into `crash_dir` and
// posting it with `upload` (errors only logged). `session` hears the run open (Ok), then Crashed
// after a crash record or Exited when the application ended without one. When nothing arrives for
// `stale_timeout` and `parent_alive` says the application is gone, it ends as at end of file.
// Returns the number of records received.
using CrashUpload = std::function<Status(const std::string& report_json)>;
using SessionUpdate = std::function<void(SessionStatus status)>;
struct ServeOptions {
  std::chrono::milliseconds stale_timeout = kReporterStaleTimeout;
  std::function<bool()> parent_alive;
};
std::size_t serve_crash_reports(int fd, const std::filesystem::path& crash_dir,
                                const CrashClientSettings& settings, const CrashUpload& upload,
                                const SessionUpdate& session = nullptr,
                                const ServeOptions& options = {});

// Posts a report to the DSN's store URL, and a session update to its session URL, with libcurl.
Status upload_crash_report(const CrashClientSettings& settings, const std::string& report_json);
Status upload_session_update(const CrashClientSettings& settings, const std::string& update_json);
// Posts an envelope of the web page to the DSN's envelope URL; nothing without a DSN.
Status upload_envelope(const CrashClientSettings& settings, const std::string& envelope);

// Start-up hooks for run(). The main process starts the reporter, waits at most
// `connect_timeout` for it to be ready, hands it `settings` and installs the handler; a reporter
// that cannot start or does not answer is logged and the application runs without it. The
// reporter role answers ready, takes the settings (tagging its events with its process kind) and
// serves; its exit status is 0 once the parent is gone.
void start_crash_reporting(const CrashClientSettings& settings,
                           std::chrono::milliseconds connect_timeout = kReporterConnectTimeout);
int run_crash_reporter(const std::vector<std::string>& args,
                       std::chrono::milliseconds connect_timeout = kReporterConnectTimeout,
                       std::chrono::milliseconds stale_timeout = kReporterStaleTimeout);

}  // namespace dravnel::crash_reporter
