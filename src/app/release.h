#pragma once
// The release name reported with crashes; shared by the application and its crash reporter.
#include <string_view>

namespace dravnel::app {

inline constexpr std::string_view kReleaseName = "dravnel@0.11.1";

}  // namespace dravnel::app
