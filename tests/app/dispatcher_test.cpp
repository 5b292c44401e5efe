/*
 * Tests how a request gets from its name to its answer: the dispatcher finds the handler in the
 * registry, runs it on the serial lane or the thread pool according to its mode, and passes the
 * result to a callback. The fixture holds the registry, lane and pool, and each test registers
 * small handlers before it dispatches. Most tests use a helper that waits for one answer; the two
 * on concurrency and order dispatch directly, as they need several requests in flight. Argument
 * reading is tested through the handlers, since its errors come back as the command's answer.
 */
#include "app/dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dravnel::app {
namespace {

using commands::Args;
using commands::CommandRegistry;
using commands::CommandRequest;
using commands::CommandResult;
using commands::RunMode;
using namespace std::chrono_literals;

class DispatcherTest : public ::testing::Test {
 protected:
  // The assertion ends just this helper when it fails; the calling test goes on with the failure
  // recorded.
  void add(std::string name, RunMode mode, commands::CommandHandler handler) {
    ASSERT_TRUE(registry_->add(std::move(name), mode, std::move(handler)));
  }

  // Dispatches and waits for the answer; nullopt when the name was not handled.
  std::optional<CommandResult> call(std::string name, Json args = Json::object()) {
    // Shared with the answer callback, so the promise lives as long as either side needs it.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    Dispatcher dispatcher(registry_, lane_, pool_);
    bool handled = dispatcher.dispatch({std::move(name), std::move(args), "main"},
                                       [promise](CommandResult r) { promise->set_value(std::move(r)); });
    // An unhandled name has no answer to wait for, so the future must not be touched.
    if (!handled) return std::nullopt;
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }

  // Members are destroyed in reverse order: the pool first, then the lane, and this reference to
  // the registry last.
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  runtime::SerialLane lane_;
  runtime::ThreadPool pool_;
};

// One registered name against near misses: different case, a trailing space and a mere prefix must
// all go unhandled.
TEST_F(DispatcherTest, MatchesNamesExactly) {
  add("auth_clear_token", RunMode::Inline, [](const CommandRequest&) -> CommandResult { return nullptr; });
  struct Case {
    const char* name;
    bool handled;
  } cases[] = {
      {"auth_clear_token", true},
      {"Auth_clear_token", false},
      {"auth_clear_token ", false},
      {"auth_clear", false},
      {"no_such_command", false},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name).has_value(), c.handled) << c.name;
  EXPECT_EQ(command_not_found_text("Auth_clear_token"), "Command Auth_clear_token not found");
}

// An auth_store_token-shaped command: keys are read in parameter order and nothing happens
// before all of them are read.
TEST_F(DispatcherTest, ArgumentErrorsComeBeforeAnyEffectAndNameTheFirstFailingKey) {
  // Counts the calls that got past every argument, which stands for the command's effect.
  std::atomic<int> stored{0};
  add("auth_store_token", RunMode::Inline, [&](const CommandRequest& req) -> CommandResult {
    Args args(req);
    // A failed read returns from the handler at once, so the order of these lines decides which
    // key the error names. With only expiresAt given, accessToken is reported and refreshToken is
    // not reached.
    auto access = TRY(args.get<std::string>("accessToken"));
    auto refresh = TRY(args.get<std::string>("refreshToken"));
    auto expires = TRY(args.get<std::int64_t>("expiresAt"));
    auto credit = TRY(args.get<std::optional<bool>>("creditUpgradeConfirmed"));
    auto key = TRY(args.get<std::optional<std::string>>("sdkAccessKey"));
    (void)access, (void)refresh, (void)expires, (void)credit, (void)key;
    ++stored;
    return nullptr;
  });
  struct Case {
    const char* behaviour;
    Json args;
    std::string error;  // empty: success
  } cases[] = {
      {"missing first key", {{"refreshToken", "r"}, {"expiresAt", 1}},
       "command auth_store_token missing required key accessToken"},
      {"two keys missing names the first", {{"expiresAt", 1}},
       "command auth_store_token missing required key accessToken"},
      {"null optionals are absent", {{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", -5},
       {"creditUpgradeConfirmed", nullptr}, {"sdkAccessKey", nullptr}}, ""},
      {"arguments that are not an object count as none", Json::array({"a", "r", 1}),
       "command auth_store_token missing required key accessToken"},
  };
  for (const auto& c : cases) {
    auto result = call("auth_store_token", c.args);
    ASSERT_TRUE(result) << c.behaviour;
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the check fails, so error() is not read on
      // a success.
      EXPECT_TRUE(result->has_value()) << c.behaviour << ": " << result->error();
    } else {
      ASSERT_FALSE(result->has_value()) << c.behaviour;
      EXPECT_EQ(result->error(), c.error) << c.behaviour;
    }
  }
  // Of the four rows, just the one with null optionals reads all its keys.
  EXPECT_EQ(stored.load(), 1);
}

// One handler serves every row: the request's own "type" picks which C++ type "value" is read as.
// An unknown type would match no branch and succeed, so a new row needs a branch here.
TEST_F(DispatcherTest, WrongTypesGiveTheInvalidArgsText) {
  add("typed", RunMode::Spawned, [](const CommandRequest& req) -> CommandResult {
    Args args(req);
    const std::string key = req.args.at("key").get<std::string>();
    const Json& probe = req.args.at("type");
    const std::string type = probe.get<std::string>();
    if (type == "text") TRY(args.get<std::string>("value"));
    if (type == "text?") TRY(args.get<std::optional<std::string>>("value"));
    if (type == "bool") TRY(args.get<bool>("value"));
    if (type == "i64") TRY(args.get<std::int64_t>("value"));
    if (type == "u64") TRY(args.get<std::uint64_t>("value"));
    if (type == "array") TRY(args.get<std::vector<std::string>>("value"));
    if (type == "json") TRY(args.get<Json>("value"));
    if (type == "record") {
      // The overload with a reader function: the record needs an id, while unknown members such as
      // "other" are accepted.
      TRY(args.get<std::string>("value", [](JsonNode node) -> Result<std::string> {
        std::string id;
        TRY(read_record(node, "Badge", {field("id", id)}));
        return id;
      }));
    }
    (void)key;
    return nullptr;
  });
  // Only this fixed part is compared. The reason after it may change its wording but must not be
  // empty.
  const std::string prefix = "invalid args `value` for command `typed`: ";
  struct Case {
    const char* behaviour;
    const char* type;
    Json value;
    bool ok;
  } cases[] = {
      {"text accepts a string", "text", "x", true},
      {"text refuses a number", "text", 5, false},
      {"text refuses null", "text", nullptr, false},
      {"optional text accepts null", "text?", nullptr, true},
      {"optional text refuses a bool", "text?", true, false},
      {"bool refuses the string true", "bool", "true", false},
      {"i64 accepts a negative", "i64", -3, true},
      {"i64 refuses a fraction", "i64", 1.5, false},
      {"u64 refuses a negative", "u64", -1, false},
      {"u64 accepts the largest value", "u64", std::numeric_limits<std::uint64_t>::max(), true},
      {"array of text refuses a mixed array", "array", Json::array({"a", 1}), false},
      {"json accepts null", "json", nullptr, true},
      {"record accepts an object", "record", {{"id", "x"}, {"other", 1}}, true},
      {"record refuses a missing member", "record", Json::object(), false},
  };
  for (const auto& c : cases) {
    auto result = call("typed", {{"key", "value"}, {"type", c.type}, {"value", c.value}});
    ASSERT_TRUE(result) << c.behaviour;
    EXPECT_EQ(result->has_value(), c.ok) << c.behaviour;
    // Reads the error only if there is one; an unexpected success was already reported above.
    if (!c.ok && !result->has_value()) {
      EXPECT_TRUE(result->error().starts_with(prefix)) << c.behaviour << ": " << result->error();
      EXPECT_GT(result->error().size(), prefix.size()) << c.behaviour;
    }
  }
}

// Both handlers block until the test releases them. A dispatch that ran the command itself would
// therefore not return, and a pool that ran one at a time would leave the latch waiting forever,
// so a failure may show up as a hang.
TEST_F(DispatcherTest, SpawnedCommandsReturnAtOnceAndRunConcurrently) {
  std::latch both_running(2);
  std::promise<void> release;
  // Shared, because two handlers wait for the same release.
  std::shared_future<void> released = release.get_future().share();
  add("slow", RunMode::Spawned, [&](const CommandRequest&) -> CommandResult {
    both_running.count_down();
    released.wait();
    return "done";
  });
  Dispatcher dispatcher(registry_, lane_, pool_);
  std::vector<std::future<CommandResult>> answers;
  for (int i = 0; i < 2; ++i) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    answers.push_back(promise->get_future());
    ASSERT_TRUE(dispatcher.dispatch({"slow", Json::object(), "main"},
                                    [promise](CommandResult r) { promise->set_value(std::move(r)); }));
  }
  // Both are inside the command at the same time, and neither has answered yet.
  both_running.wait();
  // A wait of zero only probes: the first command is still held, so it cannot have answered.
  EXPECT_EQ(answers[0].wait_for(0s), std::future_status::timeout);
  release.set_value();
  // Waiting for both answers also keeps the locals that the handlers refer to alive until they are
  // done with them.
  for (auto& answer : answers) EXPECT_EQ(answer.get().value(), "done");
}

TEST_F(DispatcherTest, InlineCommandsRunOneAtATimeInArrivalOrderOffTheCallingThread) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> ran_on_caller{false};
  add("inline", RunMode::Inline, [&](const CommandRequest& req) -> CommandResult {
    // The counter exceeds 1 only if a second handler enters before the first leaves. The short
    // sleep below widens that window so that an overlap would be noticed.
    if (++running > 1) overlapped = true;
    if (std::this_thread::get_id() == caller) ran_on_caller = true;
    std::this_thread::sleep_for(1ms);
    {
      std::lock_guard lock(mutex);
      order.push_back(req.args.at("n").get<int>());
    }
    --running;
    return nullptr;
  });
  Dispatcher dispatcher(registry_, lane_, pool_);
  constexpr int kCalls = 20;
  std::latch answered(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(dispatcher.dispatch({"inline", {{"n", i}}, "main"},
                                    [&](CommandResult) { answered.count_down(); }));
  }
  // All 20 answers must be in before order is read without the lock and before the captured locals
  // go away.
  answered.wait();
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  // Dispatched as 0 to 19 from one thread, so the lane has to record exactly that sequence.
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(ran_on_caller.load());
}

// An exception must become an error answer and not a lost callback. The check looks for the
// exception's text and leaves the wording around it open.
TEST_F(DispatcherTest, ACommandThatThrowsStillAnswersWithAText) {
  add("throws", RunMode::Spawned, [](const CommandRequest&) -> CommandResult {
    throw std::runtime_error("boom");
  });
  auto result = call("throws");
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->has_value());
  EXPECT_NE(result->error().find("boom"), std::string::npos);
}

// The second attempt asks for another mode, so finding Inline afterwards shows that the first
// entry was kept and not overwritten.
TEST_F(DispatcherTest, ARepeatedRegistrationIsRefused) {
  add("once", RunMode::Inline, [](const CommandRequest&) -> CommandResult { return nullptr; });
  EXPECT_FALSE(registry_->add("once", RunMode::Spawned,
                              [](const CommandRequest&) -> CommandResult { return nullptr; }));
  EXPECT_EQ(registry_->find("once")->mode, RunMode::Inline);
}

}  // namespace
}  // namespace dravnel::app
