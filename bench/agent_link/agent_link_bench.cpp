// Throughput and latency of the agent link, beside the raw cost of the same bytes through a pipe.
//
//   events/s   agent event lines from the agent's standard output through the reader, the event
//              loop and the broadcast to one subscriber; events the broadcast dropped because the
//              subscriber fell behind count as dropped, not delivered
//
//   agent_link_bench [events] [requests] [rounds]
//   round trip a request written to the agent's input, answered at once by a responder thread,
//              until the answer reaches the waiting caller (median and p99)
//
// Every line is formatted for the protocol trace as in the application; the sink drops it, so the
// figures include the logging work but no disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/child_process.h"
#include "utils/json.h"
#include "utils/log.h"
#include "vestomar/client.h"

namespace {

using namespace dravnel;
using Clock = std::chrono::steady_clock;

class DropSink : public log::Sink {
 public:
  void write(std::chrono::system_clock::time_point, log::Level, std::string_view,
             std::string_view) override {}
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Members in the order the agent writes them (the msg's `type` first), not sorted.
std::string event_line(int n) {
  return dump_compact(OrderedJson{{"method", "vestomar/event/agent_message_content_delta"},
                           {"params",
                            {{"conversationId", "c7f1b2d4-0000-4000-8000-000000000001"},
                             {"id", "3"},
                             {"msg",
                              {{"type", "agent_message_content_delta"},
                               {"item_id", "item-42"},
                               {"delta", "The quick brown fox jumps over the lazy dog, step " +
                                             std::to_string(n) + "."}}}}}}) +
         "\n";
}

struct Pipes {
  int agent_in[2];
  int agent_out[2];
  Pipes() {
    ::pipe2(agent_in, O_CLOEXEC);
    ::pipe2(agent_out, O_CLOEXEC);
  }
};

// Seconds to move `bytes` through a plain pipe to a reader that only splits lines.
double raw_pipe_seconds(const std::string& bytes) {
  int fds[2];
  ::pipe2(fds, O_CLOEXEC);
  auto start = Clock::now();
  std::thread reader([fd = fds[0]] {
    char chunk[8192];
    std::size_t lines = 0;
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      lines += static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
    }
    ::close(fd);
    if (lines == 0) std::puts("");
  });
  write_all(fds[1], bytes);
  ::close(fds[1]);
  reader.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct EventRun {
  double seconds = 0;
  int delivered = 0;
  std::uint64_t dropped = 0;  // overwritten in the broadcast before the subscriber took them
};

EventRun run_link(const std::string& bytes, int count) {
  Pipes pipes;
  auto client = vestomar::VestomarClient::start(
      {pipes.agent_in[1], pipes.agent_out[0], -1}, nullptr);
  auto events = client->subscribe_events();
  EventRun run;
  auto start = Clock::now();
  std::thread agent([&] { write_all(pipes.agent_out[1], bytes); });
  while (run.delivered + static_cast<int>(run.dropped) < count) {
    auto got = events.recv();
    if (std::holds_alternative<vestomar::VestomarEvent>(got)) {
      ++run.delivered;
    } else if (auto* lag = std::get_if<runtime::Lagged>(&got)) {
      run.dropped += lag->missed;
    } else {
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  agent.join();
  ::close(pipes.agent_out[1]);
  client->close();
  ::close(pipes.agent_in[0]);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The link and the raw pipe take turns, so that a load that comes and goes touches both alike.
// Only delivered events count towards the link's rate.
void bench_events(int count, int rounds) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += event_line(i);
  std::vector<double> link_rates, raw_rates;
  int delivered = 0;
  std::uint64_t dropped = 0;
  for (int round = 0; round < rounds; ++round) {
    const EventRun run = run_link(bytes, count);
    link_rates.push_back(run.delivered / run.seconds);
    delivered += run.delivered;
    dropped += run.dropped;
    raw_rates.push_back(count / raw_pipe_seconds(bytes));
  }
  const double link = median(link_rates), raw = median(raw_rates);
  const double mb_per_event = bytes.size() / 1e6 / count;
  std::printf("events: %d lines, %.1f MB, %d interleaved rounds (medians)\n", count,
              bytes.size() / 1e6, rounds);
  std::printf("  link      %10.0f events/s delivered  (%.1f MB/s)  delivered %d, dropped %llu\n",
              link, link * mb_per_event, delivered, static_cast<unsigned long long>(dropped));
  std::printf("  raw pipe  %10.0f events/s  (%.1f MB/s)\n", raw, raw * mb_per_event);
  std::printf("  ratio     link delivers %.1f%% of the raw pipe's rate\n", 100 * link / raw);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// A responder that answers every request line with an empty result, as fast as it can.
void respond(int in_fd, int out_fd) {
  std::string buffer;
  char chunk[8192];
  while (true) {
    ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      std::size_t id_start = buffer.find(':', start) + 1;
      std::size_t id_end = buffer.find(',', id_start);
      write_all(out_fd, "{\"id\":" + buffer.substr(id_start, id_end - id_start) + ",\"result\":{}}\n");
    }
    buffer.erase(0, start);
  }
}

void bench_round_trips(int count) {
  Pipes pipes;
  auto client = vestomar::VestomarClient::start(
      {pipes.agent_in[1], pipes.agent_out[0], -1}, nullptr);
  std::thread agent(respond, pipes.agent_in[0], pipes.agent_out[1]);
  Json params{{"conversationId", "c7f1b2d4-0000-4000-8000-000000000001"}};
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto outcome = client->send_request("interruptConversation", params);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!outcome) {
      std::printf("request failed: %s\n", outcome.error().message.c_str());
      break;
    }
  }
  client->close();
  ::close(pipes.agent_out[1]);
  agent.join();
  ::close(pipes.agent_in[0]);

  // The same bytes bounced through two plain pipes by the same responder.
  Pipes raw;
  std::thread raw_agent(respond, raw.agent_in[0], raw.agent_out[1]);
  std::string request = vestomar::request_line(1, "interruptConversation", params);
  std::vector<double> raw_micros;
  char chunk[256];
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    write_all(raw.agent_in[1], request);
    std::size_t got = 0;
    while (got == 0 || chunk[got - 1] != '\n') {
      ssize_t n = ::read(raw.agent_out[0], chunk + got, sizeof chunk - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    raw_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(raw.agent_in[1]);
  raw_agent.join();
  for (int fd : {raw.agent_in[0], raw.agent_out[0], raw.agent_out[1]}) ::close(fd);

  double median = percentile(micros, 0.5), p99 = percentile(micros, 0.99);
  double raw_median = percentile(raw_micros, 0.5), raw_p99 = percentile(raw_micros, 0.99);
  std::printf("round trips: %d requests\n", count);
  std::printf("  link      median %7.1f us  p99 %7.1f us\n", median, p99);
  std::printf("  raw pipe  median %7.1f us  p99 %7.1f us\n", raw_median, raw_p99);
  std::printf("  ratio     median %.1fx  p99 %.1fx  (raw pipe / link: %.0f%%)\n", median / raw_median,
              p99 / raw_p99, 100 * raw_median / median);
}

}  // namespace

int main(int argc, char** argv) {
  runtime::ignore_sigpipe();
  log::set_sink(std::make_shared<DropSink>(), log::Level::Info);
  int events = argc > 1 ? std::atoi(argv[1]) : 200'000;
  int requests = argc > 2 ? std::atoi(argv[2]) : 20'000;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  bench_events(events, rounds);
  bench_round_trips(requests);
  return 0;
}
