/*
 * Writes lines to one descriptor under a mutex, so that lines from several threads do not mix, and
 * can play a crash after a set number of lines.
 */
#include "line_writer.h"

namespace dravnel::agent_sim {

LineWriter::LineWriter(int fd, std::optional<std::uint64_t> crash_after_lines,
                       std::function<void()> on_crash)
    : fd_(fd), crash_after_lines_(crash_after_lines), on_crash_(std::move(on_crash)) {}

LineWriter::~LineWriter() { close(); }

bool LineWriter::write_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  bool crashed = false;
  {
    std::lock_guard lock(mutex_);
    if (!write_locked(text)) return false;
    ++lines_;
    // With a limit of 3, the third line still goes out whole; later writes return false.
    if (crash_after_lines_ && lines_ >= *crash_after_lines_) {
      fd_ = UniqueFd();
      crashed = true;
    }
  }
  // Called outside the lock, so the callback may use this writer.
  if (crashed && on_crash_) on_crash_();
  return true;
}

bool LineWriter::write_raw(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  return write_locked(bytes);
}

void LineWriter::close() {
  std::lock_guard lock(mutex_);
  fd_ = UniqueFd();
}

bool LineWriter::write_locked(std::string_view bytes) {
  return fd_.valid() && write_all(fd_.get(), bytes).has_value();
}

}  // namespace dravnel::agent_sim
