#pragma once
// Whole-line output. Every line goes out with one write call under the writer's lock, so lines
// of the reader thread and of turn threads never interleave.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/unique_fd.h"

namespace dravnel::agent_sim {

class LineWriter {
 public:
  // Owns `fd` (closed by close() or the destructor; -1 writes nowhere). After
  // `crash_after_lines` lines the descriptor is closed and `on_crash` runs.
  LineWriter(int fd, std::optional<std::uint64_t> crash_after_lines = std::nullopt,
             std::function<void()> on_crash = {});
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `line` and a line feed. False once the stream is closed or broken.
  bool write_line(std::string_view line);
  // Writes bytes as they are (puppet mode).
  bool write_raw(std::string_view bytes);
  void close();

 private:
  bool write_locked(std::string_view bytes);

  std::mutex mutex_;
  UniqueFd fd_;
  std::uint64_t lines_ = 0;
  std::optional<std::uint64_t> crash_after_lines_;
  std::function<void()> on_crash_;
};

}  // namespace dravnel::agent_sim
