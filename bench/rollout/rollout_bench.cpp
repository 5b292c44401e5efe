// History reader throughput: MB/s over a generated rollout of about 50 MB that mixes the records
// an agent writes (messages, reasoning, tool calls with long outputs, command runs, lifecycle
// events), beside the cost of only reading the same bytes.
//   rollout_bench [megabytes]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rollout/generated_rollout.h"
#include "vestomar/rollout.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const std::size_t target = megabytes * 1000 * 1000;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("dravnel-rollout-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto path = dir / "rollout.jsonl";
  const std::string content = dravnel::bench::generated_rollout(target);
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  const double mb = static_cast<double>(content.size()) / 1e6;
  fmt::print("rollout: {:.1f} MB, {} lines\n", mb, std::count(content.begin(), content.end(), '\n'));

  std::vector<double> raw;
  std::vector<double> history;
  std::size_t items = 0;
  for (int run = 0; run < 5; ++run) {
    raw.push_back(dravnel::bench::raw_read_seconds(path));

    const auto start = Clock::now();
    auto result = dravnel::vestomar::read_rollout_history(path.string(), 0, std::nullopt, false);
    history.push_back(seconds_since(start));
    if (!result) {
      fmt::print("read failed: {}\n", result.error());
      return 1;
    }
    items = result->size();
  }
  std::sort(raw.begin(), raw.end());
  std::sort(history.begin(), history.end());
  fmt::print("history items: {}\n", items);
  fmt::print("read_rollout_history: median {:.1f} MB/s, best {:.1f} MB/s ({:.3f} s median)\n",
             mb / history[2], mb / history[0], history[2]);
  fmt::print("plain read of the same bytes: median {:.0f} MB/s\n", mb / raw[2]);
  fmt::print("reader / plain read time: {:.1f}x\n", history[2] / raw[2]);
  std::filesystem::remove_all(dir);
  return 0;
}
