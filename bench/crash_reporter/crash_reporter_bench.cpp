// Prints the private (anonymous) and resident memory of the crash-reporter process, from
// /proc/<pid>/smaps_rollup once it waits for records: the stand-alone reporter next to the
// application's executable serving the same role. Medians of interleaved runs.
//
//   crash_reporter_bench [directory holding dravnel and dravnel-crash-reporter]
// (default: the directory of this program, where the build puts all three)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Memory {
  long anonymous_kb = -1;
  long resident_kb = -1;
};

Memory read_rollup(pid_t pid) {
  Memory memory;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "Anonymous:") memory.anonymous_kb = value;
    if (key == "Rss:") memory.resident_kb = value;
  }
  return memory;
}

// Starts `program` in the reporter role on one end of a socket pair, lets it settle, reads its
// memory and ends it by closing the other end (as the application's exit does).
Memory measure(const fs::path& program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  const std::string argument = "--crash-reporter-server=fd:" + std::to_string(pair[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::fcntl(pair[1], F_SETFD, 0);
    char* argv[] = {const_cast<char*>("dravnel"), const_cast<char*>(argument.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(pair[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const Memory memory = read_rollup(child);
  ::close(pair[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return memory;
}

long median(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path();
  constexpr int kRuns = 5;
  struct Candidate {
    const char* label;
    fs::path program;
    std::vector<long> anonymous, resident;
  };
  std::vector<Candidate> candidates{{"stand-alone dravnel-crash-reporter", dir / "dravnel-crash-reporter", {}, {}},
                                    {"application executable in the role", dir / "dravnel", {}, {}}};
  for (int run = 0; run < kRuns; ++run) {
    for (auto& c : candidates) {
      if (!fs::exists(c.program)) continue;
      const Memory m = measure(c.program);
      c.anonymous.push_back(m.anonymous_kb);
      c.resident.push_back(m.resident_kb);
    }
  }
  for (const auto& c : candidates) {
    if (c.anonymous.empty()) {
      std::printf("%-36s missing (%s)\n", c.label, c.program.c_str());
      continue;
    }
    std::printf("%-36s anonymous %7.1f MB   resident %7.1f MB   (medians of %d)\n", c.label,
                median(c.anonymous) / 1024.0, median(c.resident) / 1024.0, kRuns);
  }
  return 0;
}
