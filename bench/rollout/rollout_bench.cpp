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

#include "vestomar/rollout.h"

namespace {

using dravnel::Json;
using Clock = std::chrono::steady_clock;

std::string record(std::string_view type, Json payload) {
  Json r{{"timestamp", "2025-01-02T03:04:05.678Z"}, {"type", type}, {"payload", std::move(payload)}};
  return dravnel::dump_compact(r) + "\n";
}

std::string one_turn(int n) {
  const std::string prose =
      "Der Bericht fasst die Zahlen des Quartals zusammen; 数据显示销售额增长了 12%. The next "
      "step compares the regions and lists the open questions for the team. ";
  std::string text;
  for (int i = 0; i < 6; ++i) text += prose;
  std::string output;
  for (int i = 0; i < 40; ++i) output += fmt::format("row {:04} | {:>8} | ok\n", i, i * 37 + n);
  std::string turn;
  turn += record("response_item", Json{{"type", "message"}, {"role", "user"},
                                       {"content", Json::array({{{"type", "input_text"}, {"text", "Please analyse sales.csv " + std::to_string(n)}}})}});
  turn += record("event_msg", Json{{"type", "task_started"}, {"model_context_window", 128000}});
  turn += record("event_msg", Json{{"type", "user_message"}, {"message", "Please analyse sales.csv"}, {"images", nullptr}});
  turn += record("response_item", Json{{"type", "reasoning"}, {"summary", Json::array({{{"type", "summary_text"}, {"text", text}}})}});
  turn += record("event_msg", Json{{"type", "agent_reasoning"}, {"text", text}});
  turn += record("response_item", Json{{"type", "function_call"}, {"name", "shell"}, {"call_id", fmt::format("call_{}", n)},
                                       {"arguments", R"({"command":["bash","-lc","python3 analyse.py sales.csv"]})"}});
  turn += record("event_msg", Json{{"type", "exec_command_begin"}, {"call_id", fmt::format("call_{}", n)},
                                   {"command", {"bash", "-lc", "python3 analyse.py sales.csv"}}, {"cwd", "/home/u/work"}});
  turn += record("event_msg", Json{{"type", "exec_command_end"}, {"call_id", fmt::format("call_{}", n)}, {"exit_code", 0},
                                   {"stdout", output}, {"stderr", ""}, {"aggregated_output", output}, {"formatted_output", output}});
  turn += record("response_item", Json{{"type", "function_call_output"}, {"call_id", fmt::format("call_{}", n)},
                                       {"output", Json{{"content", output}, {"metadata", {{"exit_code", 0}}}}}});
  turn += record("response_item", Json{{"type", "message"}, {"role", "assistant"},
                                       {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}});
  turn += record("event_msg", Json{{"type", "agent_message"}, {"message", text}});
  turn += record("event_msg", Json{{"type", "task_complete"}, {"last_agent_message", text}});
  return turn;
}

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
  std::string content;
  content += record("session_meta", Json{{"id", "bench"}, {"cwd", "/home/u/work"}, {"model", "tarvinosh1.0"}});
  for (int n = 0; content.size() < target; ++n) content += one_turn(n);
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
    auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::string buffer(1 << 20, '\0');
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    raw.push_back(seconds_since(start));

    start = Clock::now();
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
