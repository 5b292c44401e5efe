#pragma once
// "plugin:sentry|breadcrumb" {breadcrumb} and "plugin:sentry|envelope" {envelope}: the page's
// breadcrumbs and crash envelopes go to the crash-report client, which reports them with the back
// end's own. Malformed ones are refused with the client's texts and never forwarded; envelopes
// are sent from the blocking pool.
#include <memory>

#include "app/shell/bridge_router.h"
#include "crash_reporter/page_reports.h"

namespace dravnel::app::shell {

void register_sentry_extension(BridgeRouter& router,
                               std::shared_ptr<crash_reporter::PageReportClient> client);

}  // namespace dravnel::app::shell
