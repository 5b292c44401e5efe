#pragma once
// The stand-in agent executable installed for one test: a directory that holds "vestomar" (a
// script that sets the stand-in's switches and runs the real stand-in), and the stand-in's trace
// of what it received, with its pid and environment.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "utils/json.h"

namespace dravnel::testing {

class StandIn {
 public:
  // `switches`: VESTOMAR_SIM_* variables, such as {"VESTOMAR_SIM_FAULTS", R"({"initialize":"hang"})"}.
  StandIn(const std::filesystem::path& dir, const std::map<std::string, std::string>& switches = {})
      : dir_(dir), trace_(dir / "trace.jsonl") {
    std::filesystem::create_directories(dir_);
    std::ofstream script(dir_ / "vestomar");
    script << "#!/bin/sh\nexport VESTOMAR_SIM_TRACE='" << trace_.string() << "'\n";
    for (const auto& [name, value] : switches) script << "export " << name << "='" << value << "'\n";
    script << "exec '" << DRAVNEL_STAND_IN_DIR << "/vestomar' \"$@\"\n";
    script.close();
    std::filesystem::permissions(dir_ / "vestomar", std::filesystem::perms::owner_all);
  }

  // Where the application would lie: the agent is looked up beside it.
  std::filesystem::path application() const { return dir_ / "dravnel"; }

  std::vector<Json> trace() const {
    std::vector<Json> lines;
    std::ifstream in(trace_);
    for (std::string line; std::getline(in, line);) {
      if (auto parsed = parse_json(line)) lines.push_back(std::move(*parsed));
    }
    return lines;
  }
  // Every agent run's "hello": pid, argv and environment.
  std::vector<Json> hellos() const {
    std::vector<Json> out;
    for (const auto& line : trace()) {
      if (line.contains("hello")) out.push_back(line["hello"]);
    }
    return out;
  }
  // The lines the agents received, parsed.
  std::vector<Json> received() const {
    std::vector<Json> out;
    for (const auto& line : trace()) {
      if (!line.contains("recv")) continue;
      if (auto parsed = parse_json(line["recv"].get<std::string>())) out.push_back(std::move(*parsed));
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path trace_;
};

// The process is gone and reaped (a zombie would still answer the signal check).
inline bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace dravnel::testing
