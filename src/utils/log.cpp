#include "utils/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "utils/unique_fd.h"

namespace dravnel::log {

namespace {

// Writes each line with one write call so that lines of different threads do not interleave.
class StderrSink : public Sink {
 public:
  void write(std::chrono::system_clock::time_point when, Level level, std::string_view target,
             std::string_view message) override {
    std::string line = format_log_line(when, level, target, message);
    line.push_back('\n');
    (void)write_all(STDERR_FILENO, line);  // nowhere left to report a failure
  }
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;  // null: standard error
  std::atomic<int> max_level{static_cast<int>(Level::Info)};
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: threads may log during exit
  return *instance;
}

Sink& stderr_sink() {
  static StderrSink* instance = new StderrSink();
  return *instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message) {
  using namespace std::chrono;
  const auto millis_total = duration_cast<milliseconds>(when.time_since_epoch()).count();
  auto seconds = millis_total / 1000;
  auto millis = millis_total % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  {
    // localtime_r reads the zone only once per process unless tzset runs again; tzset itself
    // re-reads /etc/localtime (microseconds), so it runs when TZ changed and otherwise at most
    // once a second, which still follows a change of the system zone. glibc guards its zone state
    // with a lock the thread sanitizer cannot see, so ours serializes the calls too.
    static std::mutex zone_mutex;
    static std::optional<std::string> zone_variable;
    static steady_clock::time_point zone_checked;
    static bool zone_loaded = false;
    std::lock_guard lock(zone_mutex);
    const char* tz = std::getenv("TZ");
    const auto now = steady_clock::now();
    const bool variable_changed = (tz != nullptr) != zone_variable.has_value() ||
                                  (tz != nullptr && *zone_variable != tz);
    if (!zone_loaded || variable_changed || now - zone_checked >= std::chrono::seconds(1)) {
      ::tzset();
      zone_loaded = true;
      zone_checked = now;
      zone_variable = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    if (!::localtime_r(&t, &local)) ::gmtime_r(&t, &local);
  }
  const long offset = local.tm_gmtoff;
  const long offset_abs = offset < 0 ? -offset : offset;
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}][{}][{}] {}",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+',
                     offset_abs / 3600, (offset_abs % 3600) / 60, level_name(level), target,
                     message);
}

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink = std::move(sink);
  r.max_level.store(static_cast<int>(max_level), std::memory_order_relaxed);
}

bool enabled(Level level) {
  return static_cast<int>(level) <= registry().max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<Sink> sink;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    sink = r.sink;
  }
  try {
    (sink ? *sink : stderr_sink()).write(std::chrono::system_clock::now(), level, target, message);
  } catch (...) {
    // Logging never takes the caller down.
  }
}

}  // namespace dravnel::log
