#include "hotswap/init.h"

namespace dravnel::hotswap {

Result<std::pair<config::AppContext, HotswapExtension>> hotswap_init(config::AppContext context) {
  return std::pair{std::move(context), HotswapExtension{}};
}

}  // namespace dravnel::hotswap
