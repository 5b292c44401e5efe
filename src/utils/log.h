#pragma once
// Process-wide logging. Every line carries a level and a target, the module path of the code that
// logs (for example "dravnel::vestomar::client"); each source file keeps its target in a constant.
// Until a sink is installed, lines at Info and above go to standard error.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dravnel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// "[<local time>][LEVEL][target] message" with the local time formatted as
// %Y-%m-%dT%H:%M:%S.mmm+hh:mm. The local zone follows TZ when set (tzset is called), else the
// system zone. No trailing newline.
std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::chrono::system_clock::time_point when, Level level,
                     std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (nullptr restores standard error) and the most verbose level
// that reaches it. Thread-safe; lines being written finish on the old sink.
void set_sink(std::shared_ptr<Sink> sink, Level max_level = Level::Info);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace dravnel::log
