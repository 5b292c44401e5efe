#include "app/shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dravnel::app::shell {
namespace {

TEST(EventQueue, KeepsArrivalOrderPerThreadAndWakesOncePerBatch) {
  EventQueue queue;
  std::atomic<int> wakes{0};
  queue.set_waker([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        OrderedJson payload;
        payload["n"] = i;
        queue.emit("t" + std::to_string(t), payload);
      }
    });
  }
  std::vector<QueuedEvent> all;
  while (all.size() < std::size_t(kThreads * kEach)) {
    auto batch = queue.take_all();
    EXPECT_EQ(batch.dropped, 0u);
    all.insert(all.end(), batch.events.begin(), batch.events.end());
  }
  for (auto& th : threads) th.join();
  std::map<std::string, int> next;
  for (const auto& e : all) {
    EXPECT_EQ(e.payload_json, "{\"n\":" + std::to_string(next[e.event]) + "}") << e.event;
    ++next[e.event];
  }
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), kThreads * kEach);

  // One more event into an empty queue wakes exactly once more.
  const int before = wakes.load();
  queue.emit("late", OrderedJson(nullptr));
  queue.emit("later", OrderedJson(nullptr));
  EXPECT_EQ(wakes.load(), before + 1);
}

TEST(EventQueue, ScriptCarriesTheBatchInOrderWithDeclaredMemberOrder) {
  EventQueue queue;
  OrderedJson payload;
  payload["zeta"] = "</script>\u2028\"quoted\"";
  payload["alpha"] = 1;
  queue.emit("vestomar-event", payload);
  queue.emit("session-title-updated", OrderedJson("x"));
  EXPECT_EQ(emit_script(queue.take_all().events),
            "window.__dravnelDeliver&&window.__dravnelDeliver(["
            "{\"event\":\"vestomar-event\",\"payload\":{\"zeta\":\"</script>\u2028\\\"quoted\\\"\",\"alpha\":1}},"
            "{\"event\":\"session-title-updated\",\"payload\":\"x\"}])");
  EXPECT_TRUE(queue.take_all().events.empty());
}

// Events wait for a page that is not ready yet; past the bound the oldest give way, and the next
// take says how many.
TEST(EventQueue, KeepsEventsUntilTakenAndCountsThoseBeyondTheBound) {
  EventQueue queue(3);
  for (int i = 0; i < 5; ++i) queue.emit("e", OrderedJson(i));
  auto batch = queue.take_all();
  std::vector<std::string> payloads;
  for (const auto& e : batch.events) payloads.push_back(e.payload_json);
  EXPECT_EQ(payloads, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(batch.dropped, 2u);
  queue.emit("e", OrderedJson(5));
  batch = queue.take_all();
  EXPECT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.dropped, 0u);
}

// While the page takes events, what gathers during its current batch is never cut to the bound;
// once the page goes, the bound holds again from the next event on.
TEST(EventQueue, KeepsEveryEventWhileThePageTakesThem) {
  EventQueue queue(3);
  queue.set_page_ready(true);
  for (int i = 0; i < 5; ++i) queue.emit("e", OrderedJson(i));
  auto payloads = [](const EventBatch& batch) {
    std::vector<std::string> out;
    for (const auto& e : batch.events) out.push_back(e.payload_json);
    return out;
  };
  auto batch = queue.take_all();
  EXPECT_EQ(payloads(batch), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(batch.dropped, 0u);

  for (int i = 5; i < 9; ++i) queue.emit("e", OrderedJson(i));
  queue.set_page_ready(false);
  queue.emit("e", OrderedJson(9));
  batch = queue.take_all();
  EXPECT_EQ(payloads(batch), (std::vector<std::string>{"7", "8", "9"}));
  EXPECT_EQ(batch.dropped, 2u);
}

}  // namespace
}  // namespace dravnel::app::shell
