#pragma once
// The application's log file: "dravnel.log" in the log directory, rotated when a line would take
// it past the size limit. Every rotated file is kept, named "dravnel_<UTC time>.log"
// (%Y-%m-%d_%H-%M-%S, with a counter appended when two rotations fall in one second).
// The directory is created 0700 and the files 0600.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "utils/log.h"
#include "utils/result.h"

namespace dravnel::log {

inline constexpr std::string_view kLogFileName = "dravnel.log";
inline constexpr std::uint64_t kLogMaxFileBytes = 5'000'000;

struct FileLogSettings {
  std::filesystem::path directory;
  std::string file_name{kLogFileName};
  std::uint64_t max_file_bytes = kLogMaxFileBytes;
};

class FileSink : public Sink {
 public:
  static Result<std::shared_ptr<FileSink>> open(FileLogSettings settings);
  ~FileSink() override;
  void write(std::chrono::system_clock::time_point when, Level level, std::string_view target,
             std::string_view message) override;
  const std::filesystem::path& path() const;

 private:
  explicit FileSink(FileLogSettings settings);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dravnel::log
