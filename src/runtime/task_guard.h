#pragma once
// Runs one task of a pool or lane so that an exception escaping it is logged instead of ending
// the process.
#include <functional>
#include <string_view>

namespace dravnel::runtime {

void run_guarded(std::string_view log_target, std::function<void()>& task);

}  // namespace dravnel::runtime
