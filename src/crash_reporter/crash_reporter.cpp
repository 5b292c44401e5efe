#include "crash_reporter/crash_reporter.h"

#include <curl/curl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <span>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "utils/json.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

extern char** environ;

namespace dravnel::crash_reporter {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::crash_reporter";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

bool is_hex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// ---- Signal side: only async-signal-safe calls below ---------------------------------------------
int g_crash_fd = -1;
volatile sig_atomic_t g_in_handler = 0;

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!g_in_handler) {
    g_in_handler = 1;
    CrashRecord record;
    record.signal = sig;
    record.code = info ? info->si_code : 0;
    record.pid = ::getpid();
    record.fault_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    record.time_ms = std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1'000'000;
    void* frames[kMaxCrashFrames];
    // Loaded once at install time, so this call does not allocate.
    const int n = ::backtrace(frames, int(kMaxCrashFrames));
    record.frame_count = n > 0 ? std::uint32_t(n) : 0;
    for (int i = 0; i < n; ++i) record.frames[i] = reinterpret_cast<std::uint64_t>(frames[i]);
    // A raw loop rather than write_all: its error path builds a text, and nothing in a signal
    // handler may allocate (the crash may have happened inside the allocator).
    const char* p = reinterpret_cast<const char*>(&record);
    std::size_t left = sizeof(record);
    while (left > 0 && g_crash_fd >= 0) {
      const ssize_t w = ::write(g_crash_fd, p, left);
      if (w <= 0) break;
      p += w;
      left -= std::size_t(w);
    }
  }
  // Let the default action end the process with the same signal.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A whole record, or false at the end of the stream (a partial record included) or a read error.
bool read_record(int fd, CrashRecord& record) {
  auto got = read_full(fd, std::span(reinterpret_cast<char*>(&record), sizeof(record)));
  return got && *got == sizeof(record);
}

Status write_private_file(const std::filesystem::path& file, const std::string& text) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(fmt::format("failed to create {}: {}", file.string(), last_os_error_text()));
  if (auto written = write_all(fd.get(), text); !written)
    return fail(fmt::format("failed to write {}: {}", file.string(), written.error()));
  return ok();
}

std::optional<std::string> process_env(std::string_view name) {
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

// "2024-05-01T12:00:00.123Z"
std::string utc_text(std::uint64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm tm {};
  ::gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

Status post_json(const CrashClientSettings& settings, const std::string& url, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("failed to start an HTTP client");
  const std::string auth = fmt::format("X-Crash-Auth: Dravnel key={}, client=dravnel-crash/1",
                                       settings.dsn->public_key);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const auto& proxy = settings.dsn->scheme == "https" ? settings.https_proxy : settings.http_proxy;
  if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
  if (!settings.verify_certificates) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  if (status < 200 || status >= 300) return fail(fmt::format("the service answered {}", status));
  return ok();
}

}  // namespace

std::string Dsn::store_url() const {
  return fmt::format("{}://{}/api/{}/store/", scheme, host, project);
}

std::string Dsn::session_url() const {
  return fmt::format("{}://{}/api/{}/session/", scheme, host, project);
}

Result<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail(std::string(kInvalidDsn));
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return fail(std::string(kInvalidDsn));
  auto rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  if (at == std::string_view::npos) return fail(std::string(kInvalidDsn));
  dsn.public_key = std::string(rest.substr(0, at));
  rest = rest.substr(at + 1);
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return fail(std::string(kInvalidDsn));
  dsn.host = std::string(rest.substr(0, slash));
  dsn.project = std::string(rest.substr(slash + 1));
  const bool host_ok = !dsn.host.empty() &&
                       dsn.host.find_first_of("/@?# \t") == std::string::npos;
  const bool project_ok = !dsn.project.empty() &&
                          dsn.project.find_first_not_of("0123456789") == std::string::npos;
  if (!is_hex(dsn.public_key) || !host_ok || !project_ok) return fail(std::string(kInvalidDsn));
  return dsn;
}

Result<CrashClientSettings> crash_client_settings(std::string_view built_in_dsn,
                                                  std::string_view release, const EnvLookup& env) {
  CrashClientSettings settings;
  settings.dsn = TRY(parse_dsn(built_in_dsn));
  settings.release = std::string(release);
  if (auto from_env = env(kDsnVariable)) {
    auto parsed = from_env->empty() ? Result<Dsn>(fail(std::string(kInvalidDsn))) : parse_dsn(*from_env);
    if (parsed) {
      settings.dsn = *parsed;
    } else {
      settings.dsn.reset();
      log::warn(kLogTarget, "[crash] the DSN from the environment is unusable; reporting is off");
    }
  }
  if (auto r = non_empty(env, kReleaseVariable)) settings.release = *r;
  if (auto e = non_empty(env, kEnvironmentVariable)) settings.environment = *e;
  settings.http_proxy = non_empty(env, "HTTP_PROXY");
  if (!settings.http_proxy) settings.http_proxy = non_empty(env, "http_proxy");
  settings.https_proxy = non_empty(env, "HTTPS_PROXY");
  if (!settings.https_proxy) settings.https_proxy = non_empty(env, "https_proxy");
  if (!settings.https_proxy) settings.https_proxy = settings.http_proxy;
  auto verify = env(kSslVerifyVariable);
  settings.verify_certificates = !(verify && *verify == "false");
  return settings;
}

std::string crash_report_json(const CrashRecord& record, const CrashClientSettings& settings) {
  OrderedJson j;
  j["timestamp"] = record.time_ms;
  j["release"] = settings.release;
  j["environment"] = settings.environment;
  j["platform"] = "native";
  const char* name = ::sigabbrev_np(record.signal);
  j["signal"] = {{"number", record.signal}, {"name", name ? fmt::format("SIG{}", name) : ""},
                 {"code", record.code}};
  j["fault_address"] = fmt::format("0x{:x}", record.fault_address);
  j["pid"] = record.pid;
  OrderedJson frames = OrderedJson::array();
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(record.frame_count, kMaxCrashFrames); ++i)
    frames.push_back(fmt::format("0x{:x}", record.frames[i]));
  j["frames"] = frames;
  return dump_compact(j);
}

void install_crash_handler(int fd) {
  g_crash_fd = fd;
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now, outside any signal handler
  static std::vector<char> stack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss{};
  ss.ss_sp = stack.data();
  ss.ss_size = stack.size();
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

CrashSession new_crash_session(std::uint64_t now_ms) {
  std::random_device rd;
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) hex.push_back(kHex[rd() % 16]);
  hex[12] = '4';                  // version 4
  hex[16] = kHex[8 + rd() % 4];   // variant 10xx
  return CrashSession{fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4),
                                  hex.substr(12, 4), hex.substr(16, 4), hex.substr(20)),
                      now_ms};
}

std::string session_update_json(const CrashSession& session, SessionStatus status, bool init,
                                std::uint64_t now_ms, const CrashClientSettings& settings) {
  OrderedJson j;
  j["sid"] = session.id;
  j["init"] = init;
  j["started"] = utc_text(session.started_ms);
  j["timestamp"] = utc_text(now_ms);
  j["status"] = status == SessionStatus::Crashed ? "crashed"
                : status == SessionStatus::Exited ? "exited"
                                                  : "ok";
  j["errors"] = status == SessionStatus::Crashed ? 1 : 0;
  j["duration"] = double(now_ms - std::min(now_ms, session.started_ms)) / 1000.0;
  j["attrs"] = {{"release", settings.release}, {"environment", settings.environment}};
  return dump_compact(j);
}

std::size_t serve_crash_reports(int fd, const std::filesystem::path& crash_dir,
                                const CrashClientSettings& settings, const CrashUpload& upload,
                                const SessionUpdate& session) {
  if (session) session(SessionStatus::Ok);
  std::size_t received = 0;
  CrashRecord record;
  while (read_record(fd, record)) {
    if (record.magic != CrashRecord{}.magic) break;
    ++received;
    const std::string report = crash_report_json(record, settings);
    if (auto ec = paths::create_private_dirs(crash_dir); ec) {
      log::error(kLogTarget, "[crash] cannot create {}: {}", crash_dir.string(), error_code_text(ec));
    } else {
      const auto file = crash_dir / fmt::format("crash-{}-{}.json", record.time_ms, record.pid);
      if (auto st = write_private_file(file, report); !st) log::error(kLogTarget, "[crash] {}", st.error());
    }
    if (settings.dsn && upload) {
      if (auto st = upload(report); !st) log::warn(kLogTarget, "[crash] upload failed: {}", st.error());
    }
    if (session) session(SessionStatus::Crashed);
  }
  if (session && received == 0) session(SessionStatus::Exited);
  return received;
}

Status upload_crash_report(const CrashClientSettings& settings, const std::string& report_json) {
  if (!settings.dsn) return ok();
  return post_json(settings, settings.dsn->store_url(), report_json);
}

Status upload_session_update(const CrashClientSettings& settings, const std::string& update_json) {
  if (!settings.dsn) return ok();
  return post_json(settings, settings.dsn->session_url(), update_json);
}


Status start_crash_reporting(const std::vector<std::string>& args, std::string_view release) {
  (void)args;
  auto settings = crash_client_settings(kBuiltInDsn, release, process_env);
  if (!settings) return fail(settings.error());
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    log::warn(kLogTarget, "[crash] no crash reporter: {}", last_os_error_text());
    return ok();
  }
  UniqueFd application_end(pair[0]);
  UniqueFd reporter_end(pair[1]);
  const pid_t parent = ::getpid();
  const std::string argument = fmt::format("{}=fd:{}", kReporterArgument, reporter_end.get());
  // The stand-alone reporter beside the executable, when it is there: it loads only what it uses.
  // The executable itself serves the role otherwise. Decided before the fork, where the child may
  // only make async-signal-safe calls.
  std::string helper;
  {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      auto beside = self.parent_path() / kReporterExecutable;
      if (::access(beside.c_str(), X_OK) == 0) helper = beside.string();
    }
  }
  const char* const program = helper.empty() ? "/proc/self/exe" : helper.c_str();
  const pid_t child = ::fork();
  if (child < 0) {
    log::warn(kLogTarget, "[crash] no crash reporter: {}", last_os_error_text());
    return ok();
  }
  if (child == 0) {
    // The reporter keeps its end across exec and dies with the application if nothing else ends
    // it; the end of file on the socket is what normally ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::fcntl(reporter_end.get(), F_SETFD, 0);
    ::setsid();
    char* argv[] = {const_cast<char*>("dravnel"), const_cast<char*>(argument.c_str()), nullptr};
    ::execve(program, argv, environ);
    ::_exit(0);
  }
  reporter_end = UniqueFd();
  // The handler writes to the application's end for the rest of the process's life.
  install_crash_handler(application_end.release());
  return ok();
}

int run_crash_reporter(const std::vector<std::string>& args, std::string_view release) {
  int fd = -1;
  for (const auto& arg : args) {
    if (!arg.starts_with(kReporterArgument)) continue;
    const auto value = std::string_view(arg).substr(kReporterArgument.size());
    if (value.starts_with("=fd:")) fd = std::atoi(std::string(value.substr(4)).c_str());
  }
  if (fd < 0) return 0;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto settings = crash_client_settings(kBuiltInDsn, release, process_env);
  if (!settings) return 0;
  const auto dir = paths::crash_dir();
  if (!dir) return 0;
  const CrashSession session = new_crash_session(now_millis());
  bool opening = true;
  serve_crash_reports(
      fd, *dir, *settings,
      [&](const std::string& report) { return upload_crash_report(*settings, report); },
      [&](SessionStatus status) {
        const bool init = std::exchange(opening, false);
        const auto update = session_update_json(session, status, init, now_millis(), *settings);
        if (auto st = upload_session_update(*settings, update); !st)
          log::warn(kLogTarget, "[crash] session update failed: {}", st.error());
      });
  return 0;
}

}  // namespace dravnel::crash_reporter
