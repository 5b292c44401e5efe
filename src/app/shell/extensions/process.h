#pragma once
// "plugin:process|exit" {code?} and "plugin:process|restart": both end the application through
// its normal exit path; restart starts a new process once this one has ended.
#include <functional>

#include "app/shell/bridge_router.h"

namespace dravnel::app::shell {

void register_process_extension(BridgeRouter& router, std::function<void(int code)> exit_app,
                                std::function<void()> restart_app);

}  // namespace dravnel::app::shell
