#pragma once
// "plugin:app|name", "version" and "identifier": the application as the configuration names it.
#include <string>

#include "app/shell/bridge_router.h"

namespace dravnel::app::shell {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

void register_app_extension(BridgeRouter& router, AppIdentity identity);

}  // namespace dravnel::app::shell
