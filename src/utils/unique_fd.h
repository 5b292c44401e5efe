#pragma once
// An owned POSIX file descriptor, and the reads and writes every descriptor user needs: interrupted
// calls are retried, partial transfers continued, and a write that takes nothing is an error
// rather than an endless loop. Every descriptor the back end opens is owned by a UniqueFd or
// closed through one; nothing else calls close().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release();
  // Closes now and reports the close error, where a deferred write error can surface. EINTR
  // still closes the descriptor on Linux, so it is not an error.
  Status close();

 private:
  int fd_ = -1;
};

// Closes a descriptor handed over as a plain number (-1: nothing to close).
void close_fd(int fd);

// Writes every byte, retrying interrupted and partial writes; the error is the OS error text.
// Writing nothing succeeds at once.
Status write_all(int fd, std::string_view bytes);
// The same for a non-blocking descriptor: when it takes no more (EAGAIN), `wait_writable` is
// called and the write continues where it stopped once it succeeds.
Status write_all(int fd, std::string_view bytes, const std::function<Status()>& wait_writable);

// One read call's worth (at most buffer.size() bytes), retrying an interrupted read; 0 at the end
// of the stream. A non-blocking descriptor with nothing to read fails with ErrorCode::WouldBlock.
Result<std::size_t> read_some(int fd, std::span<char> buffer);

// Reads until `buffer` is full or the stream ends; the number of bytes read.
Result<std::size_t> read_full(int fd, std::span<char> buffer);

// read_some and read_full at a position of a file (pread): the file offset stays where it was.
Result<std::size_t> read_some_at(int fd, std::span<char> buffer, std::uint64_t offset);
Result<std::size_t> read_full_at(int fd, std::span<char> buffer, std::uint64_t offset);

inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();

// Reads to the end of the stream. Stops once more than `limit` bytes have arrived: the text then
// holds limit + 1 bytes, which tells the caller the stream was longer than allowed. `size_hint`
// (the file size, say) is the room taken at first.
Result<std::string> read_all(int fd, std::size_t limit = kNoReadLimit, std::size_t size_hint = 0);

}  // namespace dravnel
