#pragma once
// "plugin:opener|*": open_url {url}, open_path {path, with?} and reveal_item_in_dir {path} hand a
// URL or a file to the desktop, within the scopes of the capability tables. They run on the
// blocking pool, as the desktop's opener may take its time.
#include <memory>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/scopes.h"
#include "platform/opener.h"

namespace dravnel::app::shell {

void register_opener_extension(BridgeRouter& router, std::shared_ptr<platform::Opener> opener,
                               const ScopeChecks& scopes);

}  // namespace dravnel::app::shell
