/*
 * Tests the one-shot, many-sender and broadcast channels: delivery order, deadlines, and what each
 * side sees once the other is gone. Endpoints are dropped by moving them into a local whose scope
 * ends, which is how most tests trigger closing. Timed and blocking receives give a variant of a
 * value or a RecvError, with Lagged as a further outcome for broadcast, and two small helpers
 * compare those results. The threaded tests number their values per sender, so loss, repetition
 * and reordering show up as a wrong index.
 */
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravnel::runtime {
namespace {

using namespace std::chrono_literals;

// For results that need no other thread: a value already queued, a closed channel, or a timeout
// that is itself expected.
auto soon() { return std::chrono::steady_clock::now() + 20ms; }
// For results that depend on another thread. A passing test does not wait this long; a lost
// wake-up ends as TimedOut instead of a hang.
auto far() { return std::chrono::steady_clock::now() + 10s; }

// T is deduced from the expected value and must be exactly one of the variant's alternatives,
// which is why text is passed as std::string and not as a literal. The check of the alternative
// comes first because std::get throws when another one is held.
template <class T, class V>
bool holds_value(const V& result, const T& expected) {
  return std::holds_alternative<T>(result) && std::get<T>(result) == expected;
}

// False for a value and for the other error alike, so it tells Closed from TimedOut.
template <class V>
bool holds_error(const V& result, RecvError expected) {
  return std::holds_alternative<RecvError>(result) && std::get<RecvError>(result) == expected;
}

// ---- OneShot ------------------------------------------------------------------------------------

TEST(OneShot, DeliversOneValueAcrossThreadsAndRefusesASecond) {
  auto [tx, rx] = one_shot<std::string>();
  std::thread sender([&tx] {
    std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(tx.send("answer"));
    // Refused whether or not the receiver has taken the first value yet, so the result does not
    // depend on timing.
    EXPECT_FALSE(tx.send("again"));
  });
  EXPECT_TRUE(holds_value(rx.recv(far()), std::string("answer")));
  sender.join();
  // The value was taken; nothing is left, and the (still alive) sender can send no more.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_TRUE(holds_error(rx.recv(soon()), RecvError::Closed));
}

TEST(OneShot, SenderDroppedUnsentWakesTheReceiverWithClosed) {
  auto [tx, rx] = one_shot<int>();
  // The lambda is mutable so that the captured sender can be moved out; it dies with the local at
  // the end of the body, normally while the receiver is already waiting without a deadline.
  std::thread dropper([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(2ms);
    OneShotSender<int> dropped = std::move(sender);
  });
  EXPECT_TRUE(holds_error(rx.recv(), RecvError::Closed));
  dropper.join();
}

TEST(OneShot, ReceiverDroppedMakesSendFail) {
  auto [tx, rx] = one_shot<int>();
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, DeadlinePassesAndALaterValueIsStillReceived) {
  auto [tx, rx] = one_shot<int>();
  // Timing out leaves the channel usable: the 5 sent afterwards still arrives.
  EXPECT_TRUE(holds_error(rx.recv(soon()), RecvError::TimedOut));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_TRUE(tx.send(5));
  EXPECT_TRUE(holds_value(rx.recv(soon()), 5));
}

TEST(OneShot, MoveAssigningOverASenderClosesItsReceiver) {
  auto [tx1, rx1] = one_shot<int>();
  auto [tx2, rx2] = one_shot<int>();
  // The assignment drops the only sender of the first channel, so rx1 sees Closed, and tx1 now
  // feeds rx2.
  tx1 = std::move(tx2);
  EXPECT_TRUE(holds_error(rx1.recv(soon()), RecvError::Closed));
  EXPECT_TRUE(tx1.send(2));
  EXPECT_TRUE(holds_value(rx2.recv(soon()), 2));
}

// ---- Mpsc -----------------------------------------------------------------------------------------

TEST(Mpsc, KeepsEachSendersOrderAndLosesNothing) {
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = mpsc<std::pair<int, int>>();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of the sender. With the original dropped below, the channel closes
    // when the last thread's copy goes, and that is what ends the receive loop.
    senders.emplace_back([s, clone = tx] () mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(clone.send({s, i}));
    });
  }
  { auto last_original = std::move(tx); }
  // next[s] is the index wanted next from sender s. After 0 and 1 a 2 is due, so receiving 3 (a
  // loss) or 1 (a repeat) fails the comparison.
  std::vector<int> next(kSenders, 0);
  int received = 0;
  for (;;) {
    auto item = rx.recv(far());
    if (holds_error(item, RecvError::Closed)) break;
    ASSERT_FALSE(holds_error(item, RecvError::TimedOut));
    auto [s, i] = std::get<0>(item);
    EXPECT_EQ(i, next[s]++);
    ++received;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(Mpsc, ClosesOnlyWhenTheLastCloneIsGoneAndAfterTheQueueDrains) {
  auto [tx, rx] = mpsc<int>();
  auto clone = tx;
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(holds_value(rx.recv(soon()), 1));
  EXPECT_TRUE(holds_error(rx.recv(soon()), RecvError::TimedOut));  // a clone still lives
  EXPECT_TRUE(clone.send(2));
  { auto gone = std::move(clone); }
  // The 2 was queued before the last sender went, so it comes out ahead of Closed.
  EXPECT_TRUE(holds_value(rx.recv(soon()), 2));
  EXPECT_TRUE(holds_error(rx.recv(), RecvError::Closed));
}

TEST(Mpsc, ReceiverCloseWakesAWaiterRefusesSendsAndKeepsQueuedValues) {
  auto [tx, rx] = mpsc<int>();
  EXPECT_TRUE(tx.send(7));
  // Closing from the receiving side stops new values at once, but the 7 already queued can still
  // be read before Closed is reported.
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(8));
  EXPECT_TRUE(holds_value(rx.recv(), 7));
  EXPECT_TRUE(holds_error(rx.recv(), RecvError::Closed));

  auto [tx2, rx2] = mpsc<int>();
  std::thread closer([&rx2] {
    std::this_thread::sleep_for(2ms);
    rx2.close();
  });
  EXPECT_TRUE(holds_error(rx2.recv(), RecvError::Closed));
  closer.join();
}

TEST(Mpsc, ReceiverDroppedMakesSendFail) {
  auto [tx, rx] = mpsc<int>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(Mpsc, BatchesKeepEachSendersOrderBesideSingleSends) {
  // One sender hands over batches, another single values; the receiver takes everything queued
  // at once. Each sender's order holds and nothing is lost or taken twice.
  constexpr int kEach = 3000;
  auto [tx, rx] = mpsc<std::pair<int, int>>();
  std::thread batcher([clone = tx]() mutable {
    std::deque<std::pair<int, int>> batch;
    for (int i = 0; i < kEach; ++i) {
      batch.push_back({0, i});
      // Sends after every seventh value: 3000 = 428 * 7 + 4, so the last four values are left for
      // the send after the loop. A successful send_all empties the deque, which lets the same one
      // be filled again.
      if (i % 7 == 6) {
        EXPECT_TRUE(clone.send_all(batch));
        EXPECT_TRUE(batch.empty());
      }
    }
    EXPECT_TRUE(clone.send_all(batch));
  });
  std::thread single([clone = tx]() mutable {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(clone.send({1, i}));
  });
  { auto last_original = std::move(tx); }
  int next[2] = {0, 0};
  std::deque<std::pair<int, int>> taken;
  std::optional<RecvError> why;
  // recv_all gives no error when it has taken values. Closed and TimedOut both end the loop, so
  // the check after it makes sure the reason was Closed.
  while (!(why = rx.recv_all(taken, far()))) {
    ASSERT_FALSE(taken.empty());
    for (auto [s, i] : taken) EXPECT_EQ(i, next[s]++);
    // recv_all appends, so without this the earlier values would be checked and counted again.
    taken.clear();
  }
  EXPECT_EQ(why, RecvError::Closed);
  batcher.join();
  single.join();
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST(Mpsc, BatchesFollowTheClosingRules) {
  auto [tx, rx] = mpsc<int>();
  std::deque<int> values{1, 2};
  std::deque<int> taken{0};
  EXPECT_TRUE(tx.send_all(values));
  EXPECT_EQ(rx.recv_all(taken, soon()), std::nullopt);
  EXPECT_EQ(taken, (std::deque<int>{0, 1, 2}));  // added after what `taken` held
  EXPECT_EQ(rx.recv_all(taken, soon()), RecvError::TimedOut);
  values = {3};
  rx.close();
  EXPECT_FALSE(tx.send_all(values));
  EXPECT_EQ(rx.recv_all(taken), RecvError::Closed);
  { auto gone = std::move(rx); }
  std::deque<int> empty;
  // An empty batch also reports failure once the receiver is gone.
  EXPECT_FALSE(tx.send_all(empty));
}

// ---- Broadcast ------------------------------------------------------------------------------------

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  BroadcastSender<int> tx;
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(tx.send(i), 2u);
  // Each receiver keeps its own position: b still reads all 100 values after a has drained them.
  for (auto* rx : {&a, &b}) {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(holds_value(rx->recv(soon()), i));
    // Broadcast's try_recv reports an empty but open channel as TimedOut, where the one-shot
    // version gives nullopt.
    EXPECT_TRUE(holds_error(rx->try_recv(), RecvError::TimedOut));
  }
}

TEST(Broadcast, SlowReceiverLearnsExactlyHowManyItMissedThenResumesAtTheOldestHeld) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int sent;
    std::optional<std::uint64_t> missed;  // nullopt: no lag
    int first_after;
  };
  // Values equal their send index, so the missed count is also the first value still held. With
  // capacity 4 and 10 sent, the ring keeps 6 to 9: 6 were missed and reading resumes at 6.
  const Case cases[] = {
      {"full ring is not a lag", 4, 4, std::nullopt, 0},
      {"one past the ring", 4, 5, 1, 1},
      {"far behind", 4, 10, 6, 6},
      {"single slot", 1, 3, 2, 2},
      {"default capacity", kBroadcastCapacity, 300, 300 - kBroadcastCapacity, 300 - int(kBroadcastCapacity)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BroadcastSender<int> tx(c.capacity);
    auto rx = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) tx.send(i);
    if (c.missed) {
      // The lag takes one receive of its own and carries no value; the next receive returns the
      // oldest value held.
      auto lag = rx.recv(soon());
      ASSERT_TRUE(std::holds_alternative<Lagged>(lag));
      EXPECT_EQ(std::get<Lagged>(lag).missed, *c.missed);
    }
    for (int i = c.first_after; i < c.sent; ++i) ASSERT_TRUE(holds_value(rx.recv(soon()), i));
    EXPECT_TRUE(holds_error(rx.try_recv(), RecvError::TimedOut));
  }
}

TEST(Broadcast, ClosesAfterTheLastSenderGoesOnceHeldValuesAreDrained) {
  BroadcastSender<int> tx(8);
  auto clone = tx;
  auto rx = tx.subscribe();
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(holds_value(rx.recv(soon()), 1));
  EXPECT_TRUE(holds_error(rx.recv(soon()), RecvError::TimedOut));  // the clone keeps it open
  clone.send(2);
  std::thread dropper([sender = std::move(clone)]() mutable {
    std::this_thread::sleep_for(2ms);
    BroadcastSender<int> dropped = std::move(sender);
  });
  // The 2 was sent before the dropper started, so it is ready at once; the receive after it waits
  // for the last sender to go.
  EXPECT_TRUE(holds_value(rx.recv(), 2));
  EXPECT_TRUE(holds_error(rx.recv(), RecvError::Closed));
  dropper.join();
}

TEST(Broadcast, LateSubscriberSeesOnlyLaterValuesAndUnheardValuesAreDropped) {
  BroadcastSender<int> tx;
  // With no receiver the value is dropped and the count is 0, so the receiver that subscribes next
  // starts at 1.
  EXPECT_EQ(tx.send(0), 0u);
  auto early = tx.subscribe();
  tx.send(1);
  auto late = tx.subscribe();
  tx.send(2);
  EXPECT_TRUE(holds_value(early.recv(soon()), 1));
  EXPECT_TRUE(holds_value(early.recv(soon()), 2));
  EXPECT_TRUE(holds_value(late.recv(soon()), 2));
  EXPECT_TRUE(holds_error(late.try_recv(), RecvError::TimedOut));
  { auto gone = std::move(early); }
  EXPECT_EQ(tx.receiver_count(), 1u);
}

// A value read by a single receiver is handed over rather than copied; one that several receivers
// read must reach each of them whole, including when the receivers change between sends.
TEST(Broadcast, EveryReceiverGetsTheWholeValueHoweverManyReadIt) {
  const std::string long_text(200, 'x');  // held on the heap, so a moved-from copy shows
  BroadcastSender<std::string> tx(4);
  auto first = tx.subscribe();
  tx.send(long_text + "1");  // one receiver
  auto second = tx.subscribe();
  tx.send(long_text + "2");  // two receivers
  { auto gone = std::move(first); }
  tx.send(long_text + "3");  // one again
  auto third = tx.subscribe();
  tx.send(long_text + "4");
  struct Case {
    const char* name;
    BroadcastReceiver<std::string>* rx;
    std::vector<std::string> expected;
  };
  auto late = tx.subscribe();  // sees nothing sent before
  const Case cases[] = {
      {"joined before the second value", &second, {long_text + "2", long_text + "3", long_text + "4"}},
      {"joined before the fourth value", &third, {long_text + "4"}},
  };
  // Both receivers are due the fourth value, and second reads it first. Were it moved out then,
  // third would get an emptied string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& value : c.expected) ASSERT_TRUE(holds_value(c.rx->recv(soon()), value));
    EXPECT_TRUE(holds_error(c.rx->try_recv(), RecvError::TimedOut));
  }
  EXPECT_TRUE(holds_error(late.try_recv(), RecvError::TimedOut));
}

// A batch is the same as its values sent one by one: order, lag accounting and the wake-up of a
// receiver that waits.
TEST(Broadcast, BatchesBehaveLikeSingleSends) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<int> batch_sizes;  // sent in turn; 0 stands for one single send
    std::optional<std::uint64_t> missed;
    int first_after;
  };
  // Values are numbered across batches. Two batches of 3 into a ring of 4 send 0 to 5 and keep 2
  // to 5, so 2 are missed and reading resumes at 2.
  const Case cases[] = {
      {"batch within the ring", 8, {5}, std::nullopt, 0},
      {"batch and single sends", 8, {3, 0, 4}, std::nullopt, 0},
      {"batch larger than the ring", 4, {10}, 6, 6},
      {"batches that overrun together", 4, {3, 3}, 2, 2},
      {"single sends only", 4, {0, 0}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BroadcastSender<int> tx(c.capacity);
    auto rx = tx.subscribe();
    int sent = 0;
    for (int size : c.batch_sizes) {
      if (size == 0) {
        tx.send(sent++);
        continue;
      }
      std::vector<int> batch;
      for (int i = 0; i < size; ++i) batch.push_back(sent++);
      // The result counts receivers, not values, so a batch of 10 also gives 1.
      EXPECT_EQ(tx.send_all(batch), 1u);
      EXPECT_TRUE(batch.empty());
    }
    if (c.missed) {
      auto lag = rx.recv(soon());
      ASSERT_TRUE(std::holds_alternative<Lagged>(lag));
      EXPECT_EQ(std::get<Lagged>(lag).missed, *c.missed);
    }
    for (int i = c.first_after; i < sent; ++i) ASSERT_TRUE(holds_value(rx.recv(soon()), i));
    EXPECT_TRUE(holds_error(rx.try_recv(), RecvError::TimedOut));
  }

  BroadcastSender<int> tx;
  std::vector<int> nobody{1, 2};
  EXPECT_EQ(tx.send_all(nobody), 0u);  // no receiver: dropped
  auto rx = tx.subscribe();
  std::vector<int> empty;
  // An empty batch gives 0 even though a receiver is subscribed.
  EXPECT_EQ(tx.send_all(empty), 0u);
  EXPECT_TRUE(holds_error(rx.try_recv(), RecvError::TimedOut));
  std::thread sender([&tx] {
    std::this_thread::sleep_for(5ms);
    std::vector<int> batch{7, 8};
    tx.send_all(batch);
  });
  // The receiver normally waits here when the batch arrives, and the 8 must then be readable with
  // no further send to wake it.
  EXPECT_TRUE(holds_value(rx.recv(far()), 7));
  EXPECT_TRUE(holds_value(rx.recv(far()), 8));
  sender.join();
}

// Under concurrent senders and receivers every value is either received or counted as missed,
// and each sender's values arrive in its own order.
TEST(Broadcast, ConcurrentTrafficAccountsForEveryValue) {
  constexpr int kSenders = 3;
  constexpr int kEach = 3000;
  constexpr int kReceivers = 3;
  BroadcastSender<std::pair<int, int>> tx(16);
  // All receivers subscribe before any sender starts, so each is answerable for the full count.
  std::vector<BroadcastReceiver<std::pair<int, int>>> receivers;
  for (int r = 0; r < kReceivers; ++r) receivers.push_back(tx.subscribe());

  std::vector<std::thread> readers;
  // Each reader writes only its own slot, and the slots are compared after the readers are joined.
  std::vector<std::uint64_t> accounted(kReceivers, 0);
  for (int r = 0; r < kReceivers; ++r) {
    readers.emplace_back([&, r] {
      std::vector<int> last(kSenders, -1);
      for (;;) {
        auto item = receivers[r].recv(far());
        if (std::holds_alternative<Lagged>(item)) {
          accounted[r] += std::get<Lagged>(item).missed;
        } else if (std::holds_alternative<std::pair<int, int>>(item)) {
          auto [s, i] = std::get<0>(item);
          // Greater, not equal: a lag may skip indexes, but a sender's values may not repeat or go
          // back. Starting at -1 lets index 0 pass.
          EXPECT_GT(i, last[s]);
          last[s] = i;
          ++accounted[r];
          if (r == 0) std::this_thread::yield();  // one slow receiver
        } else {
          EXPECT_TRUE(holds_error(item, RecvError::Closed));
          return;
        }
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, clone = tx]() mutable {
      for (int i = 0; i < kEach; ++i) clone.send({s, i});
    });
  }
  { auto original = std::move(tx); }
  for (auto& t : senders) t.join();
  for (auto& t : readers) t.join();
  // Values read plus values missed must come to 3 * 3000 = 9000 for each receiver, however the
  // threads interleave.
  for (int r = 0; r < kReceivers; ++r) EXPECT_EQ(accounted[r], std::uint64_t(kSenders * kEach));
}

}  // namespace
}  // namespace dravnel::runtime
