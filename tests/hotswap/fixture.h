#pragma once
// Helpers shared by the hot-swap tests: a store on disk, a state built the way start-up builds it,
// the lifecycle events a test saw, and a fresh signing key per test binary run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hotswap/init.h"
#include "hotswap/meta.h"
#include "hotswap/state.h"
#include "minisign_signer.h"
#include "platform/memory/recording_event_sink.h"
#include "support/temp_dir.h"

namespace dravnel::hotswap::testing {

using dravnel::testing::read_file;
using dravnel::testing::TempDir;

// One key per run of the test binary; its secret half lives only in memory.
inline const service_sim::MinisignKey& test_key() {
  static const auto key = service_sim::MinisignKey::generate();
  return key;
}

// <base>/seq-<n> with its metadata and an index.html naming the version.
inline std::filesystem::path add_version(const std::filesystem::path& base, std::uint64_t seq, bool confirmed,
                                         std::string min = "0.11.0", std::uint32_t count = 0) {
  const auto dir = base / ("seq-" + std::to_string(seq));
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_meta(dir, {"1.0." + std::to_string(seq), seq, std::move(min), confirmed, count}));
  std::ofstream(dir / "index.html") << "bundle " << seq;
  return dir;
}

inline void point_at(const std::filesystem::path& base, std::string_view name) {
  std::ofstream(base / "current") << name;
}

inline std::string settings_json(const std::string& endpoint, const std::string& extra = "") {
  return R"({"endpoint":")" + endpoint + R"(","pubkey":")" + test_key().public_key_text() +
         R"(","require_https":false)" + extra + "}";
}

// The state start-up hands the commands, over a store in `base`.
struct Harness {
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<HotswapState> state;
  config::AppContext context;

  Harness(const std::filesystem::path& base, const std::string& settings, std::string binary = "0.11.1") {
    InitOptions options;
    options.settings_json = settings;
    options.base_dir = base;
    options.binary_version = std::move(binary);
    options.timings.sleep = [this](std::chrono::seconds s) { waits.push_back(int(s.count())); };
    options.timings.check_timeout = std::chrono::milliseconds(3000);
    options.timings.download_timeout = std::chrono::milliseconds(3000);
    auto made = hotswap_init_with(config::AppContext{}, options);
    if (!made) throw std::runtime_error("hotswap_init failed: " + made.error().message());
    context = std::move(made->first);
    state = made->second.setup(events);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events->events())
      if (e.event == "hotswap://lifecycle") out.push_back(e.payload["event"].get<std::string>());
    return out;
  }
  std::vector<int> waits;
};

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace dravnel::hotswap::testing
