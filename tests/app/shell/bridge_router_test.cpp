/*
 * Checks how BridgeRouter treats a command sent by a page: names with the plugin: prefix must pass
 * the access check and then find an added handler, while other names go to the Dispatcher.
 * BridgeFixture wires a router to the real capability tables, and its call() turns the callback
 * answer into a return value. The last test covers read_bridge_request, which reads the message
 * text into a request and limits how deeply its arguments may nest.
 */
#include "app/shell/bridge_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/shell/extensions/scopes.h"
#include "commands/window/chrome_mode_command.h"
#include "config/app_context.h"
#include "config/capabilities.h"
#include "platform/memory/memory_window_host.h"
#include "runtime/serial_lane.h"
#include "runtime/thread_pool.h"

namespace dravnel::app::shell {
namespace {
using namespace std::chrono_literals;

// A router over the application's real capability tables, a dispatcher with two commands and one
// extension handler per extension that records whether it ran.
class BridgeFixture {
 public:
  BridgeFixture() {
    auto registry = std::make_shared<commands::CommandRegistry>();
    (void)registry->add("echo", commands::RunMode::Spawned,
                        [](const commands::CommandRequest& r) -> commands::CommandResult {
                          // Goes through text to turn the request's Json into the OrderedJson that
                          // a command returns.
                          return OrderedJson::parse(r.args.dump());
                        });
    (void)commands::window::register_window_commands(*registry, window);
    dispatcher = std::make_shared<Dispatcher>(registry, lane, pool);
    context = config::build_context();
    router = std::make_unique<BridgeRouter>(dispatcher, make_access_check(context));
    // No handler is added for plugin:updater|check, although the tables list it, so a test can
    // tell a missing handler from a refusal.
    for (const char* key : {"plugin:fs|stat", "plugin:autostart|enable", "plugin:window|show"}) {
      router->add(key, [this, key](const BridgeRequest&, BridgeAnswer answer) {
        // Recorded before answering, because the answer is what lets call() return and the test
        // read this list.
        ran.push_back(key);
        answer(BridgeValue::null());
      });
    }
  }

  // The answer may come from another thread, so call() blocks on a future until it is there. The
  // promise lives on this stack and the callback holds a reference to it, and a second answer
  // would throw, since a promise takes one value.
  BridgeResult call(std::string cmd, Json args = Json::object(), std::string window = "main",
                    bool local = true) {
    std::promise<BridgeResult> done;
    auto future = done.get_future();
    router->route({std::move(cmd), std::move(args), std::move(window), local},
                  [&done](BridgeResult r) { done.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }

  // Members are destroyed in reverse order, so the router and the dispatcher go before the pool
  // and the lane that the dispatcher was given.
  std::shared_ptr<platform::MemoryWindowHost> window = std::make_shared<platform::MemoryWindowHost>();
  runtime::SerialLane lane;
  runtime::ThreadPool pool;
  std::shared_ptr<Dispatcher> dispatcher;
  config::AppContext context;
  std::unique_ptr<BridgeRouter> router;
  std::vector<std::string> ran;
};

TEST(BridgeRouting, CapabilityTablesDecideBeforeAnyHandlerRuns) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string window;
    bool local;
    std::optional<std::string> refusal;  // nullopt: the handler runs
  };
  // Two refusal texts keep two causes apart. The ACL text means the tables do not allow this name,
  // window or origin; the not found text means the check passed but no handler was added. An
  // unknown extension has no handler either and still gets the ACL text, so the check comes first.
  const std::vector<Case> cases = {
      {"listed fs command", "plugin:fs|stat", "main", true, std::nullopt},
      {"read_dir is not listed", "plugin:fs|read_dir", "main", true, "Command plugin:fs|read_dir not allowed by ACL"},
      {"write_file is not listed", "plugin:fs|write_file", "main", true, "Command plugin:fs|write_file not allowed by ACL"},
      {"autostart from main", "plugin:autostart|enable", "main", true, std::nullopt},
      {"autostart from another window", "plugin:autostart|enable", "other", true,
       "Command plugin:autostart|enable not allowed by ACL"},
      {"window commands from any window", "plugin:window|show", "other", true, std::nullopt},
      {"a remote page", "plugin:window|show", "main", false, "Command plugin:window|show not allowed by ACL"},
      {"an unknown extension", "plugin:foo|bar", "main", true, "Command plugin:foo|bar not allowed by ACL"},
      {"listed but not built here", "plugin:updater|check", "main", true, "Command plugin:updater|check not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case starts with an empty list of handlers that ran.
    BridgeFixture f;
    auto result = f.call(c.cmd, Json::object(), c.window, c.local);
    if (c.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
      EXPECT_TRUE(f.ran.empty());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(f.ran, std::vector<std::string>{c.cmd});
    }
  }
}

TEST(BridgeRouting, ApplicationCommandsGoToTheDispatcher) {
  BridgeFixture f;
  auto echoed = f.call("echo", Json{{"b", 1}, {"a", "x"}});
  ASSERT_TRUE(echoed) << echoed.error();
  // The keys go in as b, a and come back as a, b, because Json sorts its keys and OrderedJson then
  // keeps the order it is given.
  EXPECT_EQ(echoed->json, R"({"a":"x","b":1})");

  // Command names are matched with their case, so Echo does not reach echo. The text is the
  // dispatcher's, not the ACL refusal.
  auto unknown = f.call("Echo");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command Echo not found");

  auto missing = f.call("set_window_chrome_mode");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command set_window_chrome_mode missing required key mode");

  // An unknown mode still answers null: the layout logs it on the window's thread.
  auto posted = f.call("set_window_chrome_mode", Json{{"mode", "Main"}});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->json, "null");
  // The mode arrives as it was sent, capital M included. The earlier call without the key left no
  // entry, so it failed before reaching the window.
  EXPECT_EQ(f.window->calls(), std::vector<std::string>{"chrome:Main"});
}

TEST(BridgeRouting, WithoutTablesEveryExtensionCommandIsRefused) {
  // With a null access check the answer is refusal, even though a handler for the command is added
  // below.
  BridgeRouter router(nullptr, nullptr);
  router.add("plugin:fs|stat", [](const BridgeRequest&, BridgeAnswer answer) { answer(BridgeValue::null()); });
  // Starts out as a success, so the test also fails if the callback is never called.
  BridgeResult result = BridgeValue::null();
  router.route({"plugin:fs|stat", Json::object()}, [&](BridgeResult r) { result = std::move(r); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Command plugin:fs|stat not allowed by ACL");
}

}  // namespace
}  // namespace dravnel::app::shell

namespace dravnel::app::shell {
namespace {

// A depth of 2 gives [[]] as the arguments. The braces of the message itself come on top of that,
// so the case at the limit passes only if levels are counted inside args alone.
std::string nested_args(std::size_t depth) {
  return R"({"cmd":"plugin:app|version","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A request message is refused for what is wrong with it (not as coming from elsewhere); the
// depth is checked before the text is parsed, so even 100,000 levels cost one pass.
TEST(BridgeRequestMessage, RefusesTooDeepArgumentsFirstAndReadsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // nullopt: read
  };
  // In the string cases the 500 brackets are text, not levels. The second one starts its string
  // with an escaped quote: a scan that took this quote for the end of the string would count the
  // braces after it.
  const std::vector<Case> cases = {
      {"at the limit", nested_args(kBridgeArgsDepthLimit), std::nullopt},
      {"one past the limit", nested_args(kBridgeArgsDepthLimit + 1), std::string(kArgsTooDeepText)},
      {"5,000 levels", nested_args(5000), std::string(kArgsTooDeepText)},
      {"100,000 levels", nested_args(100000), std::string(kArgsTooDeepText)},
      {"brackets inside a string do not count",
       R"({"cmd":"x","args":{"a":")" + std::string(500, '[') + R"("}})", std::nullopt},
      {"escaped quote keeps the string open",
       R"({"cmd":"x","args":{"a":"\")" + std::string(500, '{') + R"("}})", std::nullopt},
      {"no command name", R"({"args":{}})", std::string(kCommandNameNotString)},
      {"command name not a string", R"({"cmd":3})", std::string(kCommandNameNotString)},
      {"not an object", "null", std::string(kCommandNameNotString)},
  };
  for (const auto& c : cases) {
    auto read = read_bridge_request(c.text);
    if (c.error) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    }
  }
  auto read = read_bridge_request(R"({"cmd":"echo","args":{"n":1}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cmd, "echo");
  // A list holding one pair with a string key becomes an object here, not an array.
  EXPECT_EQ(read->args, Json({{"n", 1}}));
}

}  // namespace
}  // namespace dravnel::app::shell
