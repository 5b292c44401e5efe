// The cost of the conversation commands that read many or large files:
//  - vestomar_load_rollout_history over a generated rollout of about 50 MB, beside reading the
//    same bytes raw (the ratio is what the command adds to the disk);
//  - vestomar_list_sessions over 1,000 conversations of the stand-in agent (run in-process), the
//    first time (every rollout scanned) and again (the caches hold).
//   conversations_bench [megabytes] [conversations]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/conversation/list_sessions.h"
#include "commands/conversation/load_rollout_history.h"
#include "in_process.h"
#include "rollout/generated_rollout.h"
#include "runtime/child_process.h"
#include "utils/log.h"
#include "vestomar/client.h"

namespace {

namespace fs = std::filesystem;
using dravnel::Json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so the caller's samples keep their order; list_bench still needs its first run in
// front. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The temporary stream is closed at the end of the statement, so the content has left the
// program's buffer before anything reads the file.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Returns a process status, 0 or 1, instead of exiting, so that main can still remove the
// directory after a failure.
int history_bench(const fs::path& dir, std::size_t megabytes) {
  const auto path = dir / "rollout.jsonl";
  // Megabytes are decimal: 50 asks for 50,000,000 bytes. The rates use the length actually
  // generated, not the requested one.
  const std::string content = dravnel::bench::generated_rollout(megabytes * 1000 * 1000);
  write_file(path, content);
  const double mb = static_cast<double>(content.size()) / 1e6;
  std::vector<double> raw, command;
  std::size_t items = 0;
  for (int run = 0; run < 5; ++run) {
    // Each of the five runs reads the file raw and then runs the command, so a change in the
    // machine's load tends to touch both medians.
    raw.push_back(dravnel::bench::raw_read_seconds(path));

    const auto start = Clock::now();
    auto loaded = dravnel::commands::conversation::vestomar_load_rollout_history(path.string());
    // The clock stops before the result is checked or counted, so neither adds to the command's
    // time.
    command.push_back(seconds_since(start));
    if (!loaded) {
      fmt::print("history failed: {}\n", loaded.error());
      return 1;
    }
    items = loaded->size();
  }
  fmt::print("vestomar_load_rollout_history: {:.1f} MB, {} items, median {:.3f} s ({:.1f} MB/s)\n", mb, items,
             median(command), mb / median(command));
  fmt::print("raw read of the same bytes: median {:.4f} s ({:.0f} MB/s)\n", median(raw), mb / median(raw));
  fmt::print("history command / raw read: {:.1f}x\n", median(command) / median(raw));
  return 0;
}

// Builds a home directory full of conversations, starts the in-process agent on it, and times the
// list command through a client connected to that agent. The agent's own paging is then timed
// separately, so that its share can be subtracted.
int list_bench(const fs::path& dir, int conversations) {
  const fs::path home = dir / "home";
  const fs::path agent_home = home / ".dravnel";
  const fs::path sessions_root = home / "Dravnel/workspace/session-directories";
  for (int n = 0; n < conversations; ++n) {
    // Every conversation gets a session directory of its own, which its rollout names as cwd. The
    // number n also ties the id in the first record to the file name: n = 7 gives c7 in both.
    const fs::path session_dir = sessions_root / fmt::format("session-1735787045678-{}", n);
    fs::create_directories(session_dir);
    std::string rollout = dravnel::bench::record(
        "session_meta", Json{{"id", fmt::format("c{}", n)}, {"cwd", session_dir.string()}});
    for (int turn = 0; turn < 3; ++turn) rollout += dravnel::bench::one_turn(turn);
    write_file(agent_home / ".vestomar/sessions/2025/01/02" / fmt::format("rollout-2025-01-02T03-04-05-c{}.jsonl", n),
               rollout);
  }

  dravnel::agent_sim::SimOptions options;
  // The agent's home is the .dravnel folder inside the generated home, the same folder under which
  // the rollouts were written above.
  options.home = agent_home;
  options.now = [] { return std::chrono::system_clock::now(); };
  options.new_id = [] { return std::string("bench"); };
  auto agent = dravnel::agent_sim::InProcessAgent::start(options);
  if (!agent) {
    fmt::print("agent failed: {}\n", agent.error());
    return 1;
  }
  auto client = dravnel::vestomar::VestomarClient::start({(*agent)->take_stdin(), (*agent)->take_stdout(), -1}, nullptr);
  // Sent before any other request on this connection; the list command and the paging loop below
  // both reuse the initialised client.
  if (!client->request("initialize", Json{{"clientInfo", {{"name", "dravnel"}, {"title", "Dravnel"}, {"version", "0"}}}})) {
    fmt::print("initialize failed\n");
    return 1;
  }
  // The client is put into the state's slot, under its lock, because the command receives only the
  // deps and not the client itself.
  auto state = *dravnel::vestomar::VestomarState::create(home);
  *state->client_slot->lock() = client;
  dravnel::commands::conversation::ConversationDeps deps;
  deps.state = state;
  deps.roots = dravnel::conversations::session_roots(state->sessions_root, home / ".local/share/Dravnel/x.json");
  deps.title_jobs_root = home / ".local/share/Dravnel/session-title-jobs";
  deps.settings.home = home;

  std::vector<double> runs;
  std::size_t listed = 0;
  // Run 0 is the first listing and the three after it are the repeats. All share one state and one
  // agent, so whatever they cache carries over between runs.
  for (int run = 0; run < 4; ++run) {
    const auto start = Clock::now();
    auto result = dravnel::commands::conversation::vestomar_list_sessions(deps);
    runs.push_back(seconds_since(start));
    if (!result) {
      fmt::print("list failed: {}\n", result.error());
      return 1;
    }
    listed = (*result)["items"].size();
  }
  // Leaves out run 0, which is reported separately. Of the three remaining runs the median is the
  // middle one, so a single slow repeat does not shift the figure.
  const std::vector<double> warm(runs.begin() + 1, runs.end());
  // Times are kept in seconds and scaled here: a repeat median of 0.02 s over 1,000 conversations
  // prints as 20.0 ms and 20 us each. The lower bound of 1 avoids dividing by zero when nothing
  // was listed.
  fmt::print("vestomar_list_sessions: {} conversations, first {:.1f} ms, again median {:.1f} ms ({:.0f} us each)\n",
             listed, runs[0] * 1e3, median(warm) * 1e3, median(warm) * 1e6 / std::max<std::size_t>(listed, 1));

  // The same pages asked for directly: what the stand-in agent and the link take of that time.
  std::vector<double> paging;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    // A default cursor asks for the first page, and each reply supplies the cursor for the next.
    // The loop ends when nextCursor is no longer a string. At 200 per page, 1,000 conversations
    // need at least five requests.
    Json cursor;
    do {
      auto page = client->request("listConversations", Json{{"cursor", cursor}, {"pageSize", 200}});
      if (!page) return 1;
      cursor = (*page)["nextCursor"];
    } while (cursor.is_string());
    paging.push_back(seconds_since(start));
  }
  // The list's own work is the difference between two medians from separate runs, so it is an
  // estimate and noise can even make it negative when the two are close.
  fmt::print("of which the agent's pages alone: median {:.1f} ms; the list's own work: {:.1f} ms ({:.0f} us each)\n",
             median(paging) * 1e3, (median(warm) - median(paging)) * 1e3,
             (median(warm) - median(paging)) * 1e6 / std::max<std::size_t>(listed, 1));
  client->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, writing to a pipe whose reader has gone would end the process by signal instead
  // of returning an error.
  dravnel::runtime::ignore_sigpipe();
  dravnel::log::set_sink(nullptr, dravnel::log::Level::Error);
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int conversations = argc > 2 ? std::atoi(argv[2]) : 1000;
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // files.
  const auto dir = fs::temp_directory_path() / fmt::format("dravnel-conversations-bench-{}", ::getpid());
  fs::create_directories(dir);
  int status = history_bench(dir, megabytes);
  // The list part runs only when the history part succeeded, but the directory is removed after
  // either outcome.
  if (status == 0) status = list_bench(dir, conversations);
  fs::remove_all(dir);
  return status;
}
