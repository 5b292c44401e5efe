/*
 * Drives the window and shutdown operations and checks the order of their effects. The in-memory
 * window host records each call as a word, so a whole sequence can be compared, and clear()
 * separates the setup from what is tested. The shutdown tests run against the real clock, with a
 * hook that may outlast the wait it is given.
 */
#include "app/shell/run_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/memory/memory_window_host.h"

namespace dravnel::app::shell {
namespace {
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

TEST(ShowOperations, RunInTheirOrder) {
  platform::MemoryWindowHost window;
  platform::show_main_window(window);
  EXPECT_EQ(window.calls(), (Calls{"unminimize", "show", "focus"}));
  window.clear();
  platform::show_main_window_from_notification(window);
  EXPECT_EQ(window.calls(), (Calls{"show", "unminimize", "focus"}));
}

TEST(ShowOperations, CloseHidesInsteadOfClosing) {
  platform::MemoryWindowHost window;
  window.show();
  window.clear();
  EXPECT_TRUE(handle_close_request(window));
  EXPECT_EQ(window.calls(), (Calls{"hide"}));
  EXPECT_FALSE(window.is_visible());
}

TEST(ShowOperations, UnboundSlotDoesNothingAndRefusesTheChromeMode) {
  platform::WindowHostSlot slot;
  platform::show_main_window(slot);
  EXPECT_FALSE(slot.is_visible());
  auto posted = slot.post_chrome_mode("main");
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), platform::kNoMainWindow);

  // Calls made before binding are not kept: this host sees just one show sequence, the one made
  // after bind.
  auto window = std::make_shared<platform::MemoryWindowHost>();
  slot.bind(window);
  platform::show_main_window(slot);
  EXPECT_TRUE(slot.post_chrome_mode("main"));
  EXPECT_EQ(window->calls(), (Calls{"unminimize", "show", "focus", "chrome:main"}));
}

TEST(AgentShutdown, BoundedWaitThenKill) {
  struct Case {
    const char* name;
    std::chrono::milliseconds shutdown_takes;
    bool want_in_time;
    bool want_killed;
  };
  const std::vector<Case> cases = {
      {"a quick close needs no kill", 0ms, true, false},
      {"a close within the wait needs no kill", 50ms, true, false},
      {"a hung close is cut short by the kill", 5000ms, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> killed{false};
    // The flag is held by shared pointer because a hung hook goes on running after
    // shutdown_agent_bounded has returned, when the locals of this iteration may be gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    const bool in_time = shutdown_agent_bounded(
        [takes = c.shutdown_takes, release] {
          const auto until = std::chrono::steady_clock::now() + takes;
          while (std::chrono::steady_clock::now() < until && !*release)
            std::this_thread::sleep_for(1ms);
        },
        [&] { killed = true; }, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    *release = true;  // let a hung helper finish
    EXPECT_EQ(in_time, c.want_in_time);
    EXPECT_EQ(killed.load(), c.want_killed);
    // The hung hook would take 5000 ms; less than 2 s shows that the 300 ms bound ended the wait,
    // with room for a slow machine.
    EXPECT_LT(took, 2s);
  }
}

TEST(AgentShutdown, NoShutdownHookMeansNoWait) {
  bool killed = false;
  // Without a hook there is nothing to wait for, so the result is true, yet the kill still runs,
  // unlike after a quick close.
  EXPECT_TRUE(shutdown_agent_bounded(nullptr, [&] { killed = true; }, 10s));
  EXPECT_TRUE(killed);
}

}  // namespace
}  // namespace dravnel::app::shell
