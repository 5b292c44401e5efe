// Prints what the runtime primitives cost: channel throughput, hand-off latency between threads,
// pool start-up latency and the price of starting and reaping a child process.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channels.h"
#include "runtime/child_process.h"
#include "runtime/thread_pool.h"

namespace {

using namespace dravnel::runtime;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Percentiles {
  double median_us;
  double p99_us;
};

// Takes its own copy because it sorts. The positions come from integer division: 300 samples give
// indexes 150 and 297, and 20,000 give 10,000 and 19,800. The list must not be empty.
Percentiles percentiles(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// Sends 4 * 250,000 = 1,000,000 values while this thread receives. The receive loop stops at the
// first result that is not a value, which needs every sender to be gone; that is why the original
// tx is moved into a block that ends at once. Left alive, it would keep the channel open until
// this function returned.
void mpsc_throughput() {
  constexpr int kSenders = 4;
  constexpr int kEach = 250'000;
  auto [tx, rx] = mpsc<std::uint64_t>();
  auto start = Clock::now();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of the sender, which goes away with the thread's closure and so
    // helps to end the channel.
    senders.emplace_back([clone = tx]() mutable {
      for (int i = 0; i < kEach; ++i) clone.send(std::uint64_t(i));
    });
  }
  { auto original = std::move(tx); }
  std::uint64_t received = 0;
  while (std::holds_alternative<std::uint64_t>(rx.recv())) ++received;
  for (auto& t : senders) t.join();
  fmt::print("mpsc, {} senders: {:.2f} M values/s\n", kSenders, received / seconds_since(start) / 1e6);
}

void broadcast_throughput() {
  constexpr int kValues = 500'000;
  constexpr int kReceivers = 2;
  BroadcastSender<std::string> tx;
  std::vector<std::thread> readers;
  // Each reader writes only its own index and the totals are read after the joins, so the counters
  // need no lock.
  std::vector<std::uint64_t> got(kReceivers), missed(kReceivers);
  for (int r = 0; r < kReceivers; ++r) {
    // The subscription is made in the capture, on this thread, before the reader starts. Both
    // receivers therefore exist before the first send, however late their threads are scheduled.
    readers.emplace_back([&, r, rx = tx.subscribe()]() mutable {
      for (;;) {
        auto item = rx.recv();
        // A lag is not the end: the reader adds the number of missed values and goes on. Only a
        // result that is neither a lag nor a string ends it.
        if (auto* lag = std::get_if<Lagged>(&item)) missed[r] += lag->missed;
        else if (std::holds_alternative<std::string>(item)) ++got[r];
        else return;
      }
    });
  }
  auto start = Clock::now();
  std::string event(200, 'e');  // about the size of a streamed agent event
  for (int i = 0; i < kValues; ++i) tx.send(event);
  { auto original = std::move(tx); }
  for (auto& t : readers) t.join();
  // Taken after the joins, so the rate includes the time the readers need to finish, not just the
  // sends.
  double secs = seconds_since(start);
  fmt::print("broadcast, {} receivers, 200-byte values: {:.2f} M sends/s; received {} and {}, lagged {} and {}\n",
             kReceivers, kValues / secs / 1e6, got[0], got[1], missed[0], missed[1]);
}

// Measures a full round trip: the request carries the sending half of a fresh one-shot, and the
// answerer replies through it. Giving up request_tx after the last round lets the answerer's recv
// return something other than a request, so that the join can finish.
void one_shot_latency() {
  constexpr int kRounds = 20'000;
  auto [request_tx, request_rx] = mpsc<OneShotSender<Clock::time_point>>();
  std::thread answerer([rx = std::move(request_rx)]() mutable {
    for (;;) {
      auto item = rx.recv();
      auto* slot = std::get_if<0>(&item);
      if (!slot) return;
      slot->send(Clock::now());
    }
  });
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto [tx, rx] = one_shot<Clock::time_point>();
    auto start = Clock::now();
    request_tx.send(std::move(tx));
    // The time stamp in the answer is ignored; the sample ends when this thread has the answer, so
    // both hand-offs are counted.
    rx.recv();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  { auto gone = std::move(request_tx); }
  answerer.join();
  auto p = percentiles(std::move(micros));
  fmt::print("request/answer through mpsc + one-shot: median {:.1f} us, p99 {:.1f} us\n", p.median_us,
             p.p99_us);
}

void pool_latency() {
  constexpr int kRounds = 20'000;
  ThreadPool pool;
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto [tx, rx] = one_shot<Clock::time_point>();
    auto start = Clock::now();
    // The lambda is not mutable, so its captures are const; the shared_ptr still allows send on
    // the sender it points to and keeps the closure copyable.
    pool.spawn([tx = std::make_shared<OneShotSender<Clock::time_point>>(std::move(tx))] {
      tx->send(Clock::now());
    });
    // Waiting here keeps one job in flight at a time, so no sample includes queueing behind an
    // earlier round. The sample uses the time taken inside the job, which leaves the way back out.
    auto ran = rx.recv();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::get<0>(ran) - start).count());
  }
  auto p = percentiles(std::move(micros));
  fmt::print("thread pool spawn to start: median {:.1f} us, p99 {:.1f} us ({} threads)\n",
             p.median_us, p.p99_us, pool.thread_count());
}

void child_spawn_cost() {
  constexpr int kRounds = 300;
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    // A failed spawn ends this measurement without printing percentiles. The sample closes after
    // wait, so destroying the child object is not part of it.
    auto child = ChildProcess::spawn(SpawnOptions{.program = "/bin/true"});
    if (!child) {
      fmt::print("child spawn failed: {}\n", child.error());
      return;
    }
    (*child)->wait();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  auto p = percentiles(std::move(micros));
  fmt::print("spawn, exit and reap of /bin/true with three pipes: median {:.0f} us, p99 {:.0f} us\n",
             p.median_us, p.p99_us);
}

}  // namespace

int main() {
  // Comes before any pipe is in use, because the default action of SIGPIPE would end the process
  // on a write to a closed pipe.
  ignore_sigpipe();
  mpsc_throughput();
  broadcast_throughput();
  one_shot_latency();
  pool_latency();
  child_spawn_cost();
}
