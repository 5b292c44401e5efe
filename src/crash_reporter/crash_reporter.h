#pragma once
// Crash reporting in two processes. The application starts a second copy of itself with
// "--crash-reporter-server=fd:<n>" holding one end of a socket pair; a fatal signal in the
// application writes a small crash record (signal, code, fault address, raw stack frames) to
// that socket from an alternate signal stack with async-signal-safe calls only. The reporter
// writes each record as a report file (0600, in a 0700 crash directory under the user's cache,
// never the shared temporary directory) and uploads it to the crash-report service named by the
// DSN. It ends with status 0 when its parent is gone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::crash_reporter {

inline constexpr std::string_view kInvalidDsn = "invalid value for DSN";
// https://<public key>@<host>/<project>
inline constexpr std::string_view kBuiltInDsn =
    "https://5f0c1e9a7b3d4c2e8a6f9b1d3e5c7a90@crash.dravnel.cn/3";
inline constexpr std::string_view kCrashEnvironment = "production";
inline constexpr std::string_view kReporterArgument = "--crash-reporter-server";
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

  // Where reports and session updates are posted.
  std::string store_url() const;
  std::string session_url() const;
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
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The built-in settings with the environment's overrides. Only an unparsable built-in DSN is an
// error (kInvalidDsn); an empty or unparsable DSN from the environment disables reporting.
// Certificate checking goes off only for the exact text "false".
Result<CrashClientSettings> crash_client_settings(std::string_view built_in_dsn,
                                                  std::string_view release, const EnvLookup& env);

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

// The report file's JSON text for a record.
std::string crash_report_json(const CrashRecord& record, const CrashClientSettings& settings);

// Main process: installs the handlers of the fatal signals, writing to `fd`.
void install_crash_handler(int fd);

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

// Reporter: reads records from `fd` until end of file, writing each into `crash_dir` and posting
// it with `upload` (errors only logged). `session` hears the run open (Ok), then Crashed after a
// crash record or Exited when the application ended without one. Returns the number of records
// received.
using CrashUpload = std::function<Status(const std::string& report_json)>;
using SessionUpdate = std::function<void(SessionStatus status)>;
std::size_t serve_crash_reports(int fd, const std::filesystem::path& crash_dir,
                                const CrashClientSettings& settings, const CrashUpload& upload,
                                const SessionUpdate& session = nullptr);

// Posts a report to the DSN's store URL, and a session update to its session URL, with libcurl.
Status upload_crash_report(const CrashClientSettings& settings, const std::string& report_json);
Status upload_session_update(const CrashClientSettings& settings, const std::string& update_json);

// Start-up hooks for run(): the main process starts the reporter child and the handler (failures
// to start it are logged, the application runs without); the reporter role serves and gives its
// exit status (0 once the parent is gone). `release` names the application's build in reports.
Status start_crash_reporting(const std::vector<std::string>& args, std::string_view release);
int run_crash_reporter(const std::vector<std::string>& args, std::string_view release);

}  // namespace dravnel::crash_reporter
