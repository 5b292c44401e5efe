#pragma once
// Small POSIX file helpers of the agent-file writers.
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::dravnel_config {

// An owned file descriptor, closed at the end of its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes every byte, retrying after interruptions; the error is the OS error text.
Status write_all(int fd, std::string_view data);
// The whole file as bytes.
Result<std::string> read_all(const char* path);

}  // namespace dravnel::dravnel_config
