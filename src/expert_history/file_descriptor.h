#pragma once
// An owned POSIX file descriptor, closed when it goes out of scope.
#include <unistd.h>

#include <cerrno>

#include "utils/os_error.h"
#include "utils/result.h"

namespace dravnel::expert_history {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the close error, where a deferred write error can surface. EINTR
  // still closes the descriptor on Linux.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
    return ok();
  }

 private:
  int fd_;
};

}  // namespace dravnel::expert_history
