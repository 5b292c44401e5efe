#pragma once
// "plugin:autostart|enable", "disable" and "is_enabled": the same login item (the XDG autostart
// entry) as the application's autostart_* commands. The capability tables allow them to the
// "main" window only. They run on the blocking pool, as they touch files.
#include <memory>

#include "app/shell/bridge_router.h"
#include "platform/login_item.h"

namespace dravnel::app::shell {

void register_autostart_extension(BridgeRouter& router, std::shared_ptr<platform::LoginItem> login_item);

}  // namespace dravnel::app::shell
