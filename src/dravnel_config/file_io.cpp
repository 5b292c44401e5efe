/*
 * Moves whole buffers through POSIX descriptors, looping over partial transfers and interrupted
 * calls and returning other OS failures as error text.
 */
#include "dravnel_config/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "utils/os_error.h"

namespace dravnel::dravnel_config {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // write may take only a part: with 10 bytes left and n = 4, the next round sends the last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::string> read_all(const char* path) {
  FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // Zero means end of file, so an empty file gives an empty string.
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace dravnel::dravnel_config
