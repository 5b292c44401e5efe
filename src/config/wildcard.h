#pragma once
#include <string_view>

namespace dravnel::config {

// Whole-string match in which every '*' of `pattern` stands for any run of characters (none
// included) and every other character for itself. Used for window labels, single path
// components and the opener's URL patterns ("https://*", where '*' also covers '/').
bool wildcard_matches(std::string_view pattern, std::string_view text);

}  // namespace dravnel::config
