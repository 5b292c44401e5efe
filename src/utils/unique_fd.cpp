#include "utils/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "utils/os_error.h"

namespace dravnel {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Status UniqueFd::close() {
  const int fd = release();
  if (fd < 0) return ok();
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return ok();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // A write that takes nothing and names no error would loop for ever.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace dravnel
