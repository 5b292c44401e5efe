/*
 * Streams an Error as its text alone, without the code.
 */
#include "utils/result.h"

#include <ostream>

namespace dravnel {

void PrintTo(const Error& error, std::ostream* out) { *out << std::string_view(error); }

}  // namespace dravnel
