/*
 * Runs crash reporting as two processes joined by a socket. start_crash_reporting forks the
 * reporter, waits for its ready message, sends the settings and only then installs the signal
 * handler; run_crash_reporter is the other half and follows the same order. After that the
 * application sends breadcrumbs and, when it crashes, one raw CrashRecord, which
 * serve_crash_reports turns into JSON, saves and uploads. g_crash_fd links the handler and
 * hand_over_breadcrumb to the socket, and stays -1 while no reporter is running.
 */
#include "crash_reporter/crash_reporter.h"
#include "crash_reporter/page_reports.h"

#include <curl/curl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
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
// Each of these ends the process by default, which on_fatal_signal relies on when it restores the
// default action and raises the signal again.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

bool is_hex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// An empty variable counts as unset, so an empty HTTP_PROXY does not hide a filled http_proxy.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// ---- Signal side: only async-signal-safe calls below ---------------------------------------------
int g_crash_fd = -1;
// This type may be read and written inside a signal handler. It is not reset: a second fatal
// signal skips the recording and goes straight to the default action.
volatile sig_atomic_t g_in_handler = 0;

// Builds the record on the stack, writes it to the reporter and lets the process die of the same
// signal. The signal is blocked while its handler runs, so the raised one is delivered when the
// handler returns.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!g_in_handler) {
    g_in_handler = 1;
    // Goes out as raw memory, so application and reporter must be built with the same CrashRecord
    // layout; serve_crash_reports checks size and magic before using it.
    CrashRecord record;
    record.signal = sig;
    record.code = info ? info->si_code : 0;
    record.pid = ::getpid();
    record.fault_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 1700000000 s and 123456789 ns give 1700000000123.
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
    // A failed write ends the loop without a retry, since the process must still reach its default
    // action. With no reporter the descriptor is -1 and nothing is written.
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

// The next whole message; nullopt at the end of the stream or on a read error, an empty text
// when `wait` passed without one.
std::optional<std::string> next_message(int fd, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, int(wait.count()));
  if (polled == 0) return std::string();
  // An interrupted poll is reported like a timeout, so serve_crash_reports checks on the parent
  // and then waits again.
  if (polled < 0) return errno == EINTR ? std::optional<std::string>(std::string()) : std::nullopt;
  // One recv returns one whole message, because the socket keeps message boundaries. send_message
  // refuses texts above the same limit, so what it sends fits this buffer.
  std::string message(kMaxMessageBytes, '\0');
  ssize_t got = -1;
  do {
    got = ::recv(fd, message.data(), message.size(), 0);
  } while (got < 0 && errno == EINTR);
  // Zero means that the other end has closed.
  if (got <= 0) return std::nullopt;
  message.resize(std::size_t(got));
  return message;
}

// Compares exactly four bytes, so a tag of another length would not match. A shorter or empty
// message gives false.
bool has_tag(std::string_view message, std::string_view tag) { return message.substr(0, 4) == tag; }

Status send_message(int fd, std::string_view tag, std::string_view body, int flags) {
  // Tag and body share one buffer because each send makes one message; two sends would reach the
  // reader as two messages.
  std::string message;
  message.reserve(tag.size() + body.size());
  message.append(tag).append(body);
  if (message.size() > kMaxMessageBytes) return fail(std::string("message too large"));
  ssize_t sent = -1;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process.
    sent = ::send(fd, message.data(), message.size(), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(last_os_error_text());
  return ok();
}

Status write_private_file(const std::filesystem::path& file, const std::string& text) {
  // O_EXCL makes a name clash an error, so an earlier report is not overwritten, and mode 0600
  // keeps the report to its owner.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(fmt::format("failed to create {}: {}", file.string(), last_os_error_text()));
  if (auto written = write_all(fd.get(), text); !written)
    return fail(fmt::format("failed to write {}: {}", file.string(), written.error()));
  return ok();
}


// "2024-05-01T12:00:00.123Z"
std::string utc_text(std::uint64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm tm {};
  ::gmtime_r(&seconds, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The milliseconds come
  // from the input, as tm holds whole seconds.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// A member of another type counts as absent, which is how the nulls written by
// settings_message_text turn back into empty optionals.
std::optional<std::string> optional_text(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Needs settings.dsn to be set, as it is dereferenced untested; the upload functions return before
// calling this when there is none. Blocks until the transfer ends or times out.
Status post_body(const CrashClientSettings& settings, const std::string& url, const std::string& body,
                 const char* content_type) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("failed to start an HTTP client");
  const std::string auth = fmt::format("X-Crash-Auth: Dravnel key={}, client=dravnel-crash/1",
                                       settings.dsn->public_key);
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist* headers = curl_slist_append(nullptr, content_type);
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The body is not copied either and must outlive curl_easy_perform. Its size is passed
  // separately, so a zero byte inside does not cut it short.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which can disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The proxy is picked by the scheme of the service's address, not by the kind of proxy.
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
  // A transport error is tested first, since the status may still be 0 when no answer came.
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  // Redirects are not followed by default in libcurl, so a 3xx answer counts as a failure here.
  if (status < 200 || status >= 300) return fail(fmt::format("the service answered {}", status));
  return ok();
}

Status post_json(const CrashClientSettings& settings, const std::string& url, const std::string& body) {
  return post_body(settings, url, body, "Content-Type: application/json");
}

}  // namespace

// getenv needs a terminated string, hence the copy of the view. Unset gives nullopt and empty
// gives an empty text; crash_client_settings treats the two differently for the DSN.
std::optional<std::string> process_env(std::string_view name) {
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

// Must stay readable by parse_dsn, because the settings message carries the DSN to the reporter in
// this form.
std::string Dsn::text() const { return fmt::format("{}://{}@{}/{}", scheme, public_key, host, project); }

// The key is left out of the address; post_body sends it in a header.
std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}/api/{}/envelope/", scheme, host, project);
}

std::string Dsn::store_url() const {
  return fmt::format("{}://{}/api/{}/store/", scheme, host, project);
}

std::string Dsn::session_url() const {
  return fmt::format("{}://{}/api/{}/session/", scheme, host, project);
}

// Cuts the text at "://", at the first "@" and at the last "/", then checks the pieces. Every
// failure gives the same message, so the caller cannot tell which piece was wrong.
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
  // Searching from the end leaves extra slashes in the host, where the character check below
  // refuses them; a second "@" ends up there too.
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

// The environment overrides the configured values. A malformed configured DSN fails the whole
// call, while a malformed one from the environment only turns reporting off.
Result<CrashClientSettings> crash_client_settings(std::string_view configured_dsn,
                                                  std::string_view release, const EnvLookup& env) {
  CrashClientSettings settings;
  if (!configured_dsn.empty()) settings.dsn = TRY(parse_dsn(configured_dsn));
  settings.release = std::string(release);
  if (auto from_env = env(kDsnVariable)) {
    // A variable that is present but empty counts as unusable, so setting it to nothing switches
    // off a configured DSN as well.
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
  // With only http_proxy set, both schemes use that proxy.
  if (!settings.https_proxy) settings.https_proxy = settings.http_proxy;
  auto verify = env(kSslVerifyVariable);
  // Only the exact text "false" turns verification off; "0", "False" or an unset variable leave it
  // on.
  settings.verify_certificates = !(verify && *verify == "false");
  return settings;
}

// Counterpart of read_settings_message, so member names must match on both sides. process_kind is
// not carried; the reporter fills it in for itself.
std::string settings_message_text(const CrashClientSettings& settings) {
  OrderedJson j;
  j["dsn"] = settings.dsn ? OrderedJson(settings.dsn->text()) : OrderedJson(nullptr);
  j["release"] = settings.release;
  j["environment"] = settings.environment;
  j["http_proxy"] = settings.http_proxy ? OrderedJson(*settings.http_proxy) : OrderedJson(nullptr);
  j["https_proxy"] = settings.https_proxy ? OrderedJson(*settings.https_proxy) : OrderedJson(nullptr);
  j["verify_certificates"] = settings.verify_certificates;
  return dump_compact(j);
}

Result<CrashClientSettings> read_settings_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail(std::string("unreadable crash client settings"));
  const Json& j = *parsed;
  CrashClientSettings settings;
  // A null or missing DSN is accepted and means no uploads, but one that cannot be parsed fails
  // the whole message.
  if (auto dsn = optional_text(j, "dsn")) settings.dsn = TRY(parse_dsn(*dsn));
  settings.release = optional_text(j, "release").value_or("");
  settings.environment = optional_text(j, "environment").value_or(std::string(kCrashEnvironment));
  settings.http_proxy = optional_text(j, "http_proxy");
  settings.https_proxy = optional_text(j, "https_proxy");
  auto verify = j.find("verify_certificates");
  // Anything but a boolean false keeps verification on.
  settings.verify_certificates = verify == j.end() || !verify->is_boolean() || verify->get<bool>();
  return settings;
}

std::string crash_report_json(const CrashRecord& record, const CrashClientSettings& settings,
                              const std::vector<Json>& breadcrumbs) {
  OrderedJson j;
  j["timestamp"] = record.time_ms;
  j["release"] = settings.release;
  j["environment"] = settings.environment;
  j["platform"] = "native";
  // sigabbrev_np gives "SEGV" without the prefix, and null for a number it does not know, which
  // becomes an empty name.
  const char* name = ::sigabbrev_np(record.signal);
  j["signal"] = {{"number", record.signal}, {"name", name ? fmt::format("SIG{}", name) : ""},
                 {"code", record.code}};
  j["fault_address"] = fmt::format("0x{:x}", record.fault_address);
  j["pid"] = record.pid;
  OrderedJson frames = OrderedJson::array();
  // The count arrives as raw bytes from another process, so it is capped at the array's size
  // before it is used as an index.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(record.frame_count, kMaxCrashFrames); ++i)
    frames.push_back(fmt::format("0x{:x}", record.frames[i]));
  j["frames"] = frames;
  if (settings.process_kind) j["tags"] = {{"process", *settings.process_kind}};
  if (!breadcrumbs.empty()) {
    OrderedJson crumbs = OrderedJson::array();
    for (const auto& crumb : breadcrumbs) crumbs.push_back(to_ordered(crumb));
    j["breadcrumbs"] = std::move(crumbs);
  }
  return dump_compact(j);
}

// Prepares the descriptor, the unwinder and the signal stack before hooking any signal, because a
// crash may come right after the first sigaction. `fd` has to stay open for the rest of the
// process's life.
void install_crash_handler(int fd) {
  g_crash_fd = fd;
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now, outside any signal handler
  // Static, because the kernel keeps using this memory after the function returns. A vector is
  // used since SIGSTKSZ need not be a compile-time constant.
  static std::vector<char> stack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss{};
  ss.ss_sp = stack.data();
  ss.ss_size = stack.size();
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
  // left. SA_RESETHAND restores the default action on entry, so the same fault inside the handler
  // ends the process.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

CrashSession new_crash_session(std::uint64_t now_ms) {
  std::random_device rd;
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  // 32 digits are drawn and grouped 8-4-4-4-12, so indexes 12 and 16 are the first digits of the
  // third and fourth groups.
  for (int i = 0; i < 32; ++i) hex.push_back(kHex[rd() % 16]);
  hex[12] = '4';                  // version 4
  // Indexes 8 to 11 give one of 8, 9, a or b.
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
  // The min keeps the unsigned subtraction from wrapping when the clock was set back: started 5000
  // and now 4000 give 0, while started 1000 and now 3500 give 2.5 seconds.
  j["duration"] = double(now_ms - std::min(now_ms, session.started_ms)) / 1000.0;
  j["attrs"] = {{"release", settings.release}, {"environment", settings.environment}};
  return dump_compact(j);
}

// Reads messages until the stream ends or the parent is gone, and returns the number of crash
// records received. A message it cannot use is skipped, so one bad message does not end the
// service. `upload`, `session` and `options.parent_alive` may each be empty.
std::size_t serve_crash_reports(int fd, const std::filesystem::path& crash_dir,
                                const CrashClientSettings& settings, const CrashUpload& upload,
                                const SessionUpdate& session, const ServeOptions& options) {
  if (session) session(SessionStatus::Ok);
  std::size_t received = 0;
  std::deque<Json> breadcrumbs;
  while (true) {
    auto message = next_message(fd, options.stale_timeout);
    if (!message) break;
    if (message->empty()) {
      // Quiet for a while: an application that is gone while its end of the socket stays open
      // (a child it forked holds it) must not keep the reporter for ever.
      if (options.parent_alive && !options.parent_alive()) break;
      continue;
    }
    if (has_tag(*message, kBreadcrumbTag)) {
      auto crumb = parse_json(std::string_view(*message).substr(kBreadcrumbTag.size()));
      // A breadcrumb that is not a JSON object is dropped, as it would otherwise end up inside the
      // report.
      if (!crumb || !crumb->is_object()) continue;
      breadcrumbs.push_back(std::move(*crumb));
      while (breadcrumbs.size() > kMaxHandedOverBreadcrumbs) breadcrumbs.pop_front();
      continue;
    }
    CrashRecord record;
    if (message->size() != sizeof(record)) continue;
    // Copied rather than cast, because the text buffer need not have the alignment CrashRecord
    // requires.
    std::memcpy(&record, message->data(), sizeof(record));
    if (record.magic != CrashRecord{}.magic) continue;
    ++received;
    const std::string report =
        crash_report_json(record, settings, {breadcrumbs.begin(), breadcrumbs.end()});
    // The report goes to disk before the upload, so a failed or slow upload does not lose it. A
    // failure to save does not prevent the upload either.
    if (auto ec = paths::create_private_dirs(crash_dir); ec) {
      log::error(kLogTarget, "[crash] cannot create {}: {}", crash_dir.string(), error_code_text(ec));
    } else {
      const auto file = crash_dir / fmt::format("crash-{}-{}.json", record.time_ms, record.pid);
      if (auto st = write_private_file(file, report); !st) log::error(kLogTarget, "[crash] {}", st.error());
    }
    if (settings.dsn && upload) {
      if (auto st = upload(report); !st) log::warn(kLogTarget, "[crash] upload failed: {}", st.error());
    }
    // Sent whether or not saving and uploading worked, since the crash itself did happen.
    if (session) session(SessionStatus::Crashed);
  }
  // After a crash the last status stays Crashed; a final Exited would overwrite it.
  if (session && received == 0) session(SessionStatus::Exited);
  return received;
}

Status upload_crash_report(const CrashClientSettings& settings, const std::string& report_json) {
  // Without a DSN there is nowhere to send the report, which counts as success; the two upload
  // functions below do the same.
  if (!settings.dsn) return ok();
  return post_json(settings, settings.dsn->store_url(), report_json);
}

Status upload_envelope(const CrashClientSettings& settings, const std::string& envelope) {
  if (!settings.dsn) return ok();
  return post_body(settings, settings.dsn->envelope_url(), envelope,
                   "Content-Type: application/x-sentry-envelope");
}

PageReportClient::Send page_envelope_sender(const CrashClientSettings& settings) {
  // The caller must test the result, as calling an empty sender would throw.
  if (!settings.dsn) return nullptr;
  // The settings are captured by copy, so the sender may outlive the caller's object.
  return [settings](const std::string& envelope) { return upload_envelope(settings, envelope); };
}

Status hand_over_breadcrumb(std::string_view breadcrumb_json) {
  if (g_crash_fd < 0) return ok();
  // MSG_DONTWAIT makes a full socket an error instead of a wait, so a slow reporter costs a
  // breadcrumb and does not stall the application.
  return send_message(g_crash_fd, kBreadcrumbTag, breadcrumb_json, MSG_DONTWAIT);
}

Status upload_session_update(const CrashClientSettings& settings, const std::string& update_json) {
  if (!settings.dsn) return ok();
  return post_json(settings, settings.dsn->session_url(), update_json);
}


void start_crash_reporting(const CrashClientSettings& settings, std::chrono::milliseconds connect_timeout) {
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, which next_message depends on. SOCK_CLOEXEC keeps
  // both ends out of other programs the application starts; the child clears the flag on its own
  // end alone.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    log::warn(kLogTarget, "[crash] no crash reporter: {}", last_os_error_text());
    return;
  }
  UniqueFd application_end(pair[0]);
  UniqueFd reporter_end(pair[1]);
  // Taken before the fork so that the child can tell whether its parent is still the application.
  const pid_t parent = ::getpid();
  // Formatted before the fork, since formatting may allocate and the child must not.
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
    return;
  }
  if (child == 0) {
    // The reporter keeps its end across exec and dies with the application if nothing else ends
    // it; the end of file on the socket is what normally ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the application died before prctl took effect, no death signal will come; a changed
    // parent shows this, and the child leaves.
    if (::getppid() != parent) ::_exit(0);
    ::fcntl(reporter_end.get(), F_SETFD, 0);
    ::setsid();
    char* argv[] = {const_cast<char*>("dravnel"), const_cast<char*>(argument.c_str()), nullptr};
    ::execve(program, argv, environ);
    ::_exit(0);
  }
  // With this copy closed, a reporter that dies early shows up as end of file; otherwise the wait
  // below would run to its full timeout.
  reporter_end = UniqueFd();
  // A reporter that does not say it is ready in time is left to end by itself (it sees the end of
  // file once this end closes); the application runs without crash reports rather than waiting.
  auto ready = next_message(application_end.get(), connect_timeout);
  if (!ready || !has_tag(*ready, kReadyTag)) {
    log::warn(kLogTarget, "[crash] the crash reporter did not answer within {} ms; running without it",
              connect_timeout.count());
    return;
  }
  // Has to be the first message sent, because the reporter takes whatever arrives first as its
  // settings.
  if (auto sent = send_message(application_end.get(), kSettingsTag, settings_message_text(settings), 0); !sent) {
    log::warn(kLogTarget, "[crash] no crash reporter: {}", sent.error());
    return;
  }
  // The handler writes to the application's end for the rest of the process's life.
  install_crash_handler(application_end.release());
}

// The reporter's side of start_crash_reporting: announces itself, reads the settings, then serves
// until the application ends. Every path returns 0, including a start without the reporter
// argument.
int run_crash_reporter(const std::vector<std::string>& args, std::chrono::milliseconds connect_timeout,
                       std::chrono::milliseconds stale_timeout) {
  int fd = -1;
  for (const auto& arg : args) {
    if (!arg.starts_with(kReporterArgument)) continue;
    const auto value = std::string_view(arg).substr(kReporterArgument.size());
    if (value.starts_with("=fd:")) fd = std::atoi(std::string(value.substr(4)).c_str());
  }
  if (fd < 0) return 0;
  UniqueFd socket(fd);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Read before serving starts. An orphaned process gets another parent, so a later change in
  // getppid means that the application has ended.
  const pid_t parent = ::getppid();
  if (!send_message(fd, kReadyTag, {}, 0)) return 0;
  auto first = next_message(fd, connect_timeout);
  if (!first || !has_tag(*first, kSettingsTag)) return 0;
  auto settings = read_settings_message(std::string_view(*first).substr(kSettingsTag.size()));
  if (!settings) {
    log::warn(kLogTarget, "[crash] {}", settings.error());
    return 0;
  }
  // Set here because the settings message does not carry it; it becomes the "process" tag of each
  // report.
  settings->process_kind = std::string(kReporterProcessKind);
  const auto dir = paths::crash_dir();
  if (!dir) return 0;
  const CrashSession session = new_crash_session(now_millis());
  bool opening = true;
  serve_crash_reports(
      fd, *dir, *settings,
      [&](const std::string& report) { return upload_crash_report(*settings, report); },
      [&](SessionStatus status) {
        // exchange returns true on the first call and false afterwards, so only the opening update
        // carries init.
        const bool init = std::exchange(opening, false);
        const auto update = session_update_json(session, status, init, now_millis(), *settings);
        if (auto st = upload_session_update(*settings, update); !st)
          log::warn(kLogTarget, "[crash] session update failed: {}", st.error());
      },
      {.stale_timeout = stale_timeout, .parent_alive = [parent] { return ::getppid() == parent; }});
  return 0;
}

}  // namespace dravnel::crash_reporter
