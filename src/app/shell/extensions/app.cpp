/*
 * Registers three commands that each answer one text taken from the given identity and fixed at
 * registration.
 */
#include "app/shell/extensions/app.h"

#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {
namespace {

// Answers one fixed text.
ResultHandler text_answer(std::string text) {
  // The handler owns its text and copies it into each answer, so it can be called any number of
  // times.
  return [text = std::move(text)](const BridgeRequest&) -> BridgeResult {
    return BridgeValue::of(OrderedJson(text));
  };
}

}  // namespace

void register_app_extension(BridgeRouter& router, AppIdentity identity) {
  router.add("plugin:app|name", immediate(text_answer(std::move(identity.name))));
  router.add("plugin:app|version", immediate(text_answer(std::move(identity.version))));
  router.add("plugin:app|identifier", immediate(text_answer(std::move(identity.identifier))));
}

}  // namespace dravnel::app::shell
