// History reader throughput: MB/s over a generated rollout of about 50 MB that mixes the records
// an agent writes (messages, reasoning, tool calls with long outputs, command runs, lifecycle
// events), beside Python's json.loads over each line of the same file and the cost of only
// reading the bytes. The reader runs twice per round: with the fast JSON reader (as shipped) and
// with every text read byte by byte (as it was before the fast reader). Runs are interleaved and
// the medians printed.
//   rollout_bench [megabytes] [rounds] [fast]   ("fast": the shipped reader alone, for profiles)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "rollout/generated_rollout.h"
#include "utils/json_simd.h"
#include "vestomar/rollout.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds Python takes to json.loads every line (timed inside Python, start-up left out); nullopt
// without python3.
std::optional<double> python_seconds(const std::filesystem::path& path) {
  const std::string command = fmt::format(
      "python3 -c 'import json,sys,time\n"
      "t=time.perf_counter()\n"
      "for line in open(sys.argv[1],\"rb\"):\n"
      "  line.strip() and json.loads(line)\n"
      "print(time.perf_counter()-t)' '{}' 2>/dev/null",
      path.string());
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  double seconds = 0;
  const bool read = std::fscanf(pipe, "%lf", &seconds) == 1;
  if (::pclose(pipe) != 0 || !read) return std::nullopt;
  return seconds;
}

// Seconds of one full history read; exits on a failed read.
double history_seconds(const std::filesystem::path& path, std::size_t& items) {
  const auto start = Clock::now();
  auto result = dravnel::vestomar::read_rollout_history(path.string(), 0, std::nullopt, false);
  const double seconds = seconds_since(start);
  if (!result) {
    fmt::print("read failed: {}\n", result.error());
    std::exit(1);
  }
  items = result->size();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool fast_only = argc > 3 && std::string_view(argv[3]) == "fast";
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
  fmt::print("rollout: {:.1f} MB, {} lines, {} interleaved rounds (medians)\n", mb,
             std::count(content.begin(), content.end(), '\n'), rounds);

  std::vector<double> raw, fast, byte_reader, python;
  std::size_t items = 0;
  for (int run = 0; run < rounds; ++run) {
    raw.push_back(dravnel::bench::raw_read_seconds(path));
    fast.push_back(history_seconds(path, items));
    if (fast_only) continue;
    {
      dravnel::json_detail::ByteReaderOnly before;
      byte_reader.push_back(history_seconds(path, items));
    }
    if (auto seconds = python_seconds(path)) python.push_back(*seconds);
  }
  if (fast_only) {
    fmt::print("read_rollout_history: {:.1f} MB/s ({:.3f} s)\n", mb / median(fast), median(fast));
    std::filesystem::remove_all(dir);
    return 0;
  }
  fmt::print("history items: {}\n", items);
  fmt::print("read_rollout_history, fast reader:  {:7.1f} MB/s ({:.3f} s)\n", mb / median(fast), median(fast));
  fmt::print("read_rollout_history, byte reader:  {:7.1f} MB/s ({:.3f} s)\n", mb / median(byte_reader),
             median(byte_reader));
  fmt::print("plain read of the same bytes:       {:7.0f} MB/s\n", mb / median(raw));
  if (!python.empty()) {
    fmt::print("python3 json.loads per line:        {:7.1f} MB/s ({:.3f} s)\n", mb / median(python),
               median(python));
    fmt::print("ratio to Python: fast {:.2f}x, byte reader {:.2f}x (higher is faster)\n",
               median(python) / median(fast), median(python) / median(byte_reader));
  } else {
    fmt::print("python3 not found: no Python figure\n");
  }
  fmt::print("fast / byte reader speed: {:.2f}x; reader / plain read time: {:.1f}x\n",
             median(byte_reader) / median(fast), median(fast) / median(raw));
  std::filesystem::remove_all(dir);
  return 0;
}
