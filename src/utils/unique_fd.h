#pragma once
// An owned POSIX file descriptor, and the whole-buffer write that every descriptor writer needs.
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

// Writes every byte, retrying interrupted and partial writes; the error is the OS error text.
Status write_all(int fd, std::string_view bytes);

}  // namespace dravnel
