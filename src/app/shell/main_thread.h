#pragma once
// The GTK main loop's thread owns windows, the web view and the page's answers; work for it is
// posted through here from any thread.
#include <functional>

namespace dravnel::app::shell {

// Runs `fn` on the thread of the default main context (at once when already there).
void run_on_main(std::function<void()> fn);

}  // namespace dravnel::app::shell
