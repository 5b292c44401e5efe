// Load and save time of large expert histories: one of about 10 MB (long display texts) and one
// with 1,000 attempts that each carry an offer and a decision. Prints the median of several runs;
// loads are timed with the fast JSON reader and, in turns, with every text read byte by byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expert_history/store.h"
#include "utils/json_simd.h"

namespace {

using namespace dravnel;
using namespace dravnel::expert_history;
namespace fs = std::filesystem;

// All values follow from i alone, so every run handles the same content, while neighbouring
// experts differ in id, version, name and package URL.
experts::Expert sample_expert(int i) {
  experts::Expert e;
  e.skill_package_urls = std::vector<std::string>{"https://skills.test/pkg-" + std::to_string(i) + ".zip"};
  e.id = "expert-" + std::to_string(i);
  e.version = "1.0." + std::to_string(i);
  e.name = "Expert " + std::to_string(i);
  e.icon_url = "https://skills.test/icon.png";
  e.tags = {"writing", "analysis"};
  e.description = std::string(200, 'd');
  e.role_instructions = std::string(2000, 'r');
  e.example_prompts = {{"p1", "Summarise this document"}, {"p2", "Draft a reply"}};
  return e;
}

// Builds one attempt with all its optional parts filled in. The display text is display_bytes
// long, which is how the caller chooses between a few bulky attempts and many small ones.
ExpertAttempt sample_attempt(int i, std::size_t display_bytes) {
  ExpertAttempt a;
  a.context = {"config-" + std::to_string(i), "turn-" + std::to_string(i), false,
               experts::badge_of_expert(sample_expert(i))};
  // Offsets and submission times rise with i: attempt 5 starts at 5000 and is submitted at
  // 1700000000005. The ull suffix makes the product 64-bit, beyond the range of int.
  a.start_offset = 1000ull * i;
  a.submitted_at = 1700000000000ull + i;
  a.accepted = true;
  a.expert_question_call_ids = {"call-" + std::to_string(i)};
  ExpertChoiceRecord choice;
  // The offer pairs the next expert, i + 1, as a full snapshot with the badge of expert i, the
  // same one the attempt's context carries.
  choice.offer = {"req-" + std::to_string(i), "Would you like a specialist?", "switch",
                  1700000060000ull, experts::ExpertSnapshot(sample_expert(i + 1)),
                  experts::ExpertSnapshot(experts::badge_of_expert(sample_expert(i)))};
  choice.decision = ExpertChoiceDecision{
      true, true, 1700000001000ull,
      std::vector<Json>{Json{{"parts", Json::array({Json{{"type", "text"}, {"text", "more"}}})},
                             {"layout", nullptr}}}};
  a.choice = std::move(choice);
  a.display = Json{{"parts", Json::array({Json{{"type", "text"},
                                               {"text", std::string(display_bytes, 'x')}}})},
                   {"layout", Json::object()}};
  return a;
}

ExpertSessionHistory history_of(int attempts, std::size_t display_bytes) {
  ExpertSessionHistory h = new_expert_history("bench-session", "/rollouts/bench.jsonl");
  for (int i = 0; i < attempts; ++i) h.attempts.push_back(sample_attempt(i, display_bytes));
  return h;
}

// Returns the middle time of the runs, in milliseconds. At least one run is needed; with exactly
// one, the result is simply that run's time, which measure uses to time single loads.
double median_ms(int runs, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Saving has to come before loading, because the loads read what the last save left under this
// root. Both calls in main use the same root and session id.
void measure(const char* label, const ExpertSessionHistory& history, const fs::path& root) {
  const std::size_t bytes = serialize_expert_history(history).size();
  const double save = median_ms(7, [&] {
    if (!save_expert_history(root, history)) std::abort();
  });
  const auto load_once = [&] {
    auto loaded = load_expert_history(root, history.session_id);
    // Two things can go wrong: the load can fail, or it can succeed without finding a history.
    // Both abort, since otherwise the time of finding nothing would be reported as a load.
    if (!loaded || !loaded->has_value()) std::abort();
  };
  // Loads with the fast JSON reader and with every text read byte by byte, taking turns.
  std::vector<double> fast, byte_reader;
  for (int i = 0; i < 7; ++i) {
    fast.push_back(median_ms(1, load_once));
    // The guard lasts until the end of the loop body, so it covers only the load after it, and the
    // next round's first load has the fast reader again. It must stay a named variable; a
    // temporary would be gone before the load.
    json_detail::ByteReaderOnly before;
    byte_reader.push_back(median_ms(1, load_once));
  }
  std::sort(fast.begin(), fast.end());
  std::sort(byte_reader.begin(), byte_reader.end());
  const double load = fast[fast.size() / 2], load_before = byte_reader[byte_reader.size() / 2];
  // Serialising alone, without the file, shows how much of the save time goes into producing the
  // text.
  const double write_text = median_ms(7, [&] { (void)serialize_expert_history(history).size(); });
  // Bytes / 1e3 / milliseconds gives MB/s: 10,000,000 bytes in 20 ms are 500 MB/s. The final
  // factor is the byte reader's time over the fast reader's, so above 1 the fast reader wins.
  std::printf("%-28s %10zu bytes  save %8.2f ms  load %8.2f ms = %6.1f MB/s (byte reader %8.2f ms = "
              "%6.1f MB/s, %.2fx)  (text only %6.2f ms)\n",
              label, bytes, save, load, bytes / 1e3 / load, load_before, bytes / 1e3 / load_before,
              load_before / load, write_text);
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so this must be a writable array, and dir points
  // into it.
  char pattern[] = "/tmp/dravnel-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (!dir) return 1;
  const fs::path root = fs::path(dir) / "expert-history";
  // 100 attempts of 100,000 characters give 10 MB of display text. The second history has only 0.2
  // MB of it, so there the many small fields weigh more.
  measure("10 MB history (100 attempts)", history_of(100, 100'000), root);
  measure("1,000 attempts", history_of(1000, 200), root);
  // With an error code, a failed clean-up does not throw after the figures are printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
