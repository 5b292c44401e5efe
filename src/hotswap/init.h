#pragma once
// Front-end hot swap's start-up hook. It takes the built-in context and gives it back with the
// asset provider it serves from, together with the "hotswap" shell extension. Until bundles can
// be installed, the provider is the built-in asset table and the extension has no commands.
#include <string>
#include <utility>

#include "config/app_context.h"
#include "utils/result.h"

namespace dravnel::hotswap {

struct HotswapExtension {
  std::string name{config::kHotswapExtension};
};

Result<std::pair<config::AppContext, HotswapExtension>> hotswap_init(config::AppContext context);

}  // namespace dravnel::hotswap
