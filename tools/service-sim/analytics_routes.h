#pragma once
// The stand-in analytics intake: POST /api/event takes one event body (sent as text/plain, the
// way a page posts without a preflight), records it and answers 202. Test control:
//
//   GET /__stub/events   the recorded bodies in arrival order (a body that is not JSON as its text)
//
// /__stub/reset forgets them.
#include "stub_control.h"

namespace dravnel::service_sim {

inline constexpr const char* kAnalyticsEventPath = "/api/event";

void add_analytics_routes(StubControl& stub);

}  // namespace dravnel::service_sim
