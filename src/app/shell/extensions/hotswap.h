#pragma once
// The "hotswap" extension on the router: its nine commands under "plugin:hotswap|<name>", each
// run as its own task on the worker pool. Arguments of hotswap_configure are checked the way the
// other extensions check theirs before the command runs.
#include <memory>

#include "app/shell/bridge_router.h"
#include "hotswap/state.h"

namespace dravnel::app::shell {

void register_hotswap_extension(BridgeRouter& router, std::shared_ptr<hotswap::HotswapState> state);

// The argument check of hotswap_configure: channel and endpoint strings, headers an object of
// strings or nulls; each may be absent or null.
Status check_configure_args(const BridgeRequest& request);

}  // namespace dravnel::app::shell
