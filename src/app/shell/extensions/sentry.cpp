/*
 * Passes the page's breadcrumbs and crash envelopes to the crash-report client. Both commands use
 * one handler template that differs only in the argument's name and the client method called; an
 * error from the client becomes the answer.
 */
#include "app/shell/extensions/sentry.h"

#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {
namespace {

// Hands the argument `key` to `deliver`; a missing argument gets the shell's missing-key text.
template <class Deliver>
ResultHandler forward(std::string key, std::shared_ptr<crash_reporter::PageReportClient> client,
                      Deliver deliver) {
  // The handler owns its key and a share of the client, so both outlive registration. The value is
  // handed over as parsed JSON, and its shape is left to the client to judge.
  return [key = std::move(key), client = std::move(client), deliver](const BridgeRequest& r) -> BridgeResult {
    const Json* value = find_arg(r, key);
    if (!value) return fail(missing_key_text(r, key));
    TRY(deliver(*client, *value));
    return BridgeValue::null();
  };
}

}  // namespace

void register_sentry_extension(BridgeRouter& router,
                               std::shared_ptr<crash_reporter::PageReportClient> client) {
  router.add("plugin:sentry|breadcrumb",
             immediate(forward("breadcrumb", client, [](auto& c, const Json& v) { return c.add_breadcrumb(v); })));
  router.add("plugin:sentry|envelope",
             blocking(forward("envelope", client, [](auto& c, const Json& v) { return c.send_envelope(v); })));
}

}  // namespace dravnel::app::shell
