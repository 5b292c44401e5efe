#include "line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace dravnel::agent_sim {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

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
    if (crash_after_lines_ && lines_ >= *crash_after_lines_) {
      ::close(fd_);
      fd_ = -1;
      crashed = true;
    }
  }
  if (crashed && on_crash_) on_crash_();
  return true;
}

bool LineWriter::write_raw(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  return write_locked(bytes);
}

void LineWriter::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineWriter::write_locked(std::string_view bytes) {
  if (fd_ < 0) return false;
  return write_all(fd_, bytes);
}

}  // namespace dravnel::agent_sim
