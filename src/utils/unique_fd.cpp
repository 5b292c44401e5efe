/*
 * Closes descriptors exactly once and moves bytes through them in full. A UniqueFd holds -1 when
 * it owns nothing, and release() is the one step through which moves, close() and hand-overs empty
 * it. The reading functions build on each other: read_some and read_some_at handle a single call,
 * and the others loop over them until the buffer is full or 0 bytes signal the end.
 */
#include "utils/unique_fd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "utils/os_error.h"

namespace dravnel {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Status UniqueFd::close() {
  // Ownership ends before the close, so the destructor cannot close the same number again, even
  // after an error.
  const int fd = release();
  if (fd < 0) return ok();
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return ok();
}

void close_fd(int fd) { UniqueFd closing(fd); }

Status write_all(int fd, std::string_view bytes) { return write_all(fd, bytes, nullptr); }

Status write_all(int fd, std::string_view bytes, const std::function<Status()>& wait_writable) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a wait function a full non-blocking descriptor is a plain error. If the wait
      // fails, its error is returned and the bytes already written stay written.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable) {
        TRY(wait_writable());
        continue;
      }
      return fail(last_os_error_text());
    }
    // A write that takes nothing and names no error would loop for ever.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(ErrorCode::WouldBlock, last_os_error_text());
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

// An error partway is returned in place of the count, so the caller does not learn how much had
// arrived.
Result<std::size_t> read_full(int fd, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = TRY(read_some(fd, buffer.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

Result<std::size_t> read_some_at(int fd, std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::size_t> read_full_at(int fd, std::span<char> buffer, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // The position advances with the bytes already read, so a short read continues where it
    // stopped.
    const std::size_t n = TRY(read_some_at(fd, buffer.subspan(filled), offset + filled));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

Result<std::string> read_all(int fd, std::size_t limit, std::size_t size_hint) {
  // One byte beyond the limit is what reveals a longer stream; the test keeps the addition from
  // wrapping to 0 when there is no limit.
  const std::size_t cap = limit == kNoReadLimit ? limit : limit + 1;
  constexpr std::size_t kFirstChunk = 4096;
  // One byte past the hint: a stream of exactly the hinted size ends without growing the text.
  std::string text(std::min(cap, size_hint > 0 ? size_hint + 1 : kFirstChunk), '\0');
  std::size_t filled = 0;
  for (;;) {
    // Grows before reading, because a read into no room returns 0 and would look like the end.
    // Without hint or limit the room goes 4096, 8192, 16384; with a limit of 10 it is 11 bytes and
    // the loop ends once they are full.
    if (filled == text.size()) {
      if (text.size() >= cap) break;
      text.resize(std::min(cap, text.size() + std::max(text.size(), kFirstChunk)));
    }
    const std::size_t n = TRY(read_some(fd, std::span(text).subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  text.resize(filled);
  return text;
}

}  // namespace dravnel
