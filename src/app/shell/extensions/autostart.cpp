/*
 * Puts switching on, switching off and querying one login item on the router. Each handler holds
 * its own shared pointer, so the item lives as long as the handlers do. An error from the item
 * leaves through TRY as the command's result.
 */
#include "app/shell/extensions/autostart.h"

#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {

void register_autostart_extension(BridgeRouter& router, std::shared_ptr<platform::LoginItem> login_item) {
  router.add("plugin:autostart|enable", blocking([login_item](const BridgeRequest&) -> BridgeResult {
               TRY(login_item->enable());
               return BridgeValue::null();
             }));
  router.add("plugin:autostart|disable", blocking([login_item](const BridgeRequest&) -> BridgeResult {
               TRY(login_item->disable());
               return BridgeValue::null();
             }));
  router.add("plugin:autostart|is_enabled",
             blocking([login_item](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::of(OrderedJson(TRY(login_item->is_enabled())));
             }));
}

}  // namespace dravnel::app::shell
