#include "utils/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace dravnel {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: returns the text, either a static string or `buffer`; never fails.
  const char* description = ::strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, errnum);
}

std::string error_code_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace dravnel
