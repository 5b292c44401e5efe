#pragma once
// Operating-system errors as the user reads them: "<description> (os error N)".
#include <string>
#include <system_error>

namespace dravnel {

// strerror text of `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);
// For a system_category / generic_category code: os_error_text(code.value()); else code.message().
std::string error_code_text(const std::error_code& code);
// os_error_text(errno) read at the time of the call.
std::string last_os_error_text();

}  // namespace dravnel
