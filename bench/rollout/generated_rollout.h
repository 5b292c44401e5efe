/*
 * Builds JSONL text in memory and times a bare read of a file. generated_rollout writes one
 * session_meta line and then appends whole turns from one_turn, which passes each payload through
 * record to get one line of text. Nothing here is random and the timestamp is fixed, so the same
 * target and cwd give the same bytes and runs can be compared. The caller stores the text in a
 * file itself; raw_read_seconds then works on that path and shares no state with the generator.
 */
#pragma once
// A rollout of about `target` bytes that mixes the records an agent writes (messages, reasoning,
// tool calls with long outputs, command runs, lifecycle events), for the benchmarks that read
// histories.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/json.h"

namespace dravnel::bench {

inline std::string record(std::string_view type, Json payload) {
  // The constant timestamp keeps the output reproducible. Line breaks inside payload strings are
  // escaped by the JSON writer, so the newline added below is the only one and a record stays on
  // one line.
  Json r{{"timestamp", "2025-01-02T03:04:05.678Z"}, {"type", type}, {"payload", std::move(payload)}};
  return dravnel::dump_compact(r) + "\n";
}

inline std::string one_turn(int n) {
  // ASCII and multi-byte UTF-8 are mixed on purpose, so that a reader cannot be measured on plain
  // ASCII text alone.
  const std::string prose =
      "Der Bericht fasst die Zahlen des Quartals zusammen; 数据显示销售额增长了 12%. The next "
      "step compares the regions and lists the open questions for the team. ";
  std::string text;
  for (int i = 0; i < 6; ++i) text += prose;
  std::string output;
  // A row takes 25 bytes while the number fits its 8 columns, so the 40 rows make 1000 bytes. With
  // n = 5, row 2 holds 2 * 37 + 5 = 79; adding n makes the output differ from turn to turn.
  for (int i = 0; i < 40; ++i) output += fmt::format("row {:04} | {:>8} | ok\n", i, i * 37 + n);
  std::string turn;
  turn += record("response_item", Json{{"type", "message"}, {"role", "user"},
                                       {"content", Json::array({{{"type", "input_text"}, {"text", "Please analyse sales.csv " + std::to_string(n)}}})}});
  turn += record("event_msg", Json{{"type", "task_started"}, {"model_context_window", 128000}});
  turn += record("event_msg", Json{{"type", "user_message"}, {"message", "Please analyse sales.csv"}, {"images", nullptr}});
  turn += record("response_item", Json{{"type", "reasoning"}, {"summary", Json::array({{{"type", "summary_text"}, {"text", text}}})}});
  turn += record("event_msg", Json{{"type", "agent_reasoning"}, {"text", text}});
  // The same call_id, such as call_7 for n = 7, links this record with the begin, end and output
  // records below. The arguments are JSON held in a string, so their quotes are escaped a second
  // time when the record is written.
  turn += record("response_item", Json{{"type", "function_call"}, {"name", "shell"}, {"call_id", fmt::format("call_{}", n)},
                                       {"arguments", R"({"command":["bash","-lc","python3 analyse.py sales.csv"]})"}});
  turn += record("event_msg", Json{{"type", "exec_command_begin"}, {"call_id", fmt::format("call_{}", n)},
                                   {"command", {"bash", "-lc", "python3 analyse.py sales.csv"}}, {"cwd", "/home/u/work"}});
  // The output is stored three times here and once more in function_call_output, so these long
  // strings carry about 4000 bytes of each turn.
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

// A session_meta record naming `cwd`, then turns until the text holds at least `target` bytes.
inline std::string generated_rollout(std::size_t target, std::string_view cwd = "/home/u/work") {
  std::string content = record("session_meta", Json{{"id", "bench"}, {"cwd", cwd}, {"model", "tarvinosh1.0"}});
  // The size is tested before a turn is added, so the text can pass the target by less than one
  // turn. A target of 0 gives the session_meta line alone.
  for (int n = 0; content.size() < target; ++n) content += one_turn(n);
  return content;
}

// Seconds to read the whole file through a 1 MiB buffer: the floor a reader of it is compared with.
inline double raw_read_seconds(const std::filesystem::path& path) {
  // The clock starts before the open, so opening, allocating the buffer and closing count towards
  // the time as well as the reads.
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::string buffer(1 << 20, '\0');
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace dravnel::bench
