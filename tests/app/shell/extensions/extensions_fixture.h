#pragma once
// The extensions without a window on a router that admits every listed command, with recording
// fakes in place of the event road, the desktop's opener and the exit path.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/extensions/core.h"
#include "config/app_context.h"
#include "platform/memory/recording_event_sink.h"
#include "platform/memory/recording_opener.h"

namespace dravnel::app::shell {

class Extensions {
 public:
  // `page_may_emit`: as under --automation.
  explicit Extensions(bool page_may_emit = true)
      : context(config::build_context()), router(nullptr, make_access_check(context)) {
    ExtensionDeps deps;
    deps.events = events;
    deps.opener = opener;
    deps.scopes = make_scope_checks(context);
    deps.app_name = "Dravnel";
    deps.app_version = "0.11.1";
    deps.app_identifier = "cn.dravnel";
    deps.exit_app = [this](int code) { exits.push_back(code); };
    deps.restart_app = [this] { exits.push_back(-1); };
    deps.page_may_emit = page_may_emit;
    register_core_extensions(router, std::move(deps));
  }

  BridgeResult call(std::string cmd, Json args = Json::object()) {
    std::promise<BridgeResult> done;
    auto future = done.get_future();
    router.route({std::move(cmd), std::move(args)}, [&done](BridgeResult r) { done.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  config::AppContext context;
  BridgeRouter router;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
  std::vector<int> exits;
};

}  // namespace dravnel::app::shell
