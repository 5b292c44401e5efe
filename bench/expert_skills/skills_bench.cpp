// Prints how long the Skills preparation's file work takes: unpacking a package (next to
// `bsdtar -xf` followed by one `sync`, medians of interleaved rounds, as a ratio), deciding that a
// cached package is still ready (a full re-hash), and a preparation that finds nothing to do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "expert_skills/archive.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/preparation.h"
#include "expert_skills/readiness.h"
#include "skill_service.h"
#include "zip_writer.h"

namespace {

using namespace dravnel;
namespace fs = std::filesystem;

// Returns the mean over all rounds from a single clock interval, not a median. Anything the work
// does, including its checks, counts towards the time.
double millis(const std::function<void()>& work, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / rounds;
}

// Each file repeats a single letter, chosen by its index modulo 26, so files 0 and 26 both hold
// only 'a'.
std::string package_of(const std::string& skill, int files, std::size_t file_bytes) {
  std::vector<std::pair<std::string, std::string>> content;
  for (int i = 0; i < files; ++i) {
    content.emplace_back("data/file-" + std::to_string(i) + ".txt", std::string(file_bytes, char('a' + i % 26)));
  }
  return service_sim::skill_package(skill, content);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Unpacks the package with bsdtar into a new folder and flushes with one `sync`; -1 when bsdtar
// is missing or fails.
double bsdtar_millis(const fs::path& zip_file, const fs::path& dir) {
  // The folder is made before the clock starts, because -C needs an existing directory and
  // creating it is not part of the extraction.
  fs::create_directories(dir);
  // Because of the &&, sync runs only after a successful extraction, and its time is part of the
  // measurement. So is the start of the shell that runs the command.
  const std::string command =
      "bsdtar -xf '" + zip_file.string() + "' -C '" + dir.string() + "' && sync";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count();
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name into the string's own buffer, so pattern holds the real path
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "dravnel-skills-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;

  struct Shape {
    const char* name;
    int files;
    std::size_t bytes;
  };
  for (const Shape shape : {Shape{"200 files of 4 KiB", 200, 4096}, Shape{"8 files of 4 MiB", 8, 4u << 20}}) {
    const auto zip = package_of("bench-tool", shape.files, shape.bytes);
    // Static, so the numbering continues across both shapes and no folder name repeats. Each round
    // takes two numbers: the first shape uses 0 to 13, the second 14 to 27. Every unpacking thus
    // gets a new folder.
    static int round = 0;
    const auto zip_file = root / "package.zip";
    std::ofstream(zip_file, std::ios::binary) << zip;
    std::vector<double> ours, reference;
    constexpr int kRounds = 7;
    for (int r = 0; r < kRounds; ++r) {  // interleaved, so load from other work hits both alike
      // One round per sample, so that the median is taken over seven single unpackings rather than
      // over averages.
      ours.push_back(millis(
          [&] {
            const auto dir = root / ("unpack-" + std::to_string(round++));
            auto extracted = expert_skills::extract_skill_package(dir, zip);
            if (!extracted) {
              std::fprintf(stderr, "unpack failed: %s\n", extracted.error().c_str());
              std::abort();
            }
          },
          1));
      reference.push_back(bsdtar_millis(zip_file, root / ("bsdtar-" + std::to_string(round++))));
    }
    const double unpack = median(ours);
    // Failed bsdtar rounds enter the list as -1. When it is missing, all seven are -1 and so is
    // the median, which selects the line without a ratio below.
    const double tar = median(reference);
    // The readiness check below is given this same fingerprint, and the file list comes from a
    // real unpacking into the folder being checked.
    expert_skills::ReadyManifest manifest{std::string(64, 'f'), {}};
    if (auto extracted = expert_skills::extract_skill_package(root / "ready", zip)) {
      manifest.files = extracted->files;
    }
    (void)expert_skills::write_ready_manifest(root / "ready/.ready.json", manifest);
    // The mean of five checks of an unchanged folder. A negative answer aborts, as it could mean
    // that the check stopped early and the time would say nothing about a full one.
    const double ready = millis(
        [&] {
          if (!expert_skills::package_is_ready(root / "ready", manifest.fingerprint)) std::abort();
        },
        5);
    if (tar > 0) {
      std::printf("%-20s unpack %8.2f ms   bsdtar -xf + sync %8.2f ms   ratio %5.2fx   (medians of %d)\n",
                  shape.name, unpack, tar, unpack / tar, kRounds);
    } else {
      std::printf("%-20s unpack %8.2f ms   (bsdtar not available)\n", shape.name, unpack);
    }
    std::printf("%-20s readiness re-hash %8.2f ms\n", shape.name, ready);
    // Cleared so that the next shape unpacks into an empty place under the same name; the numbered
    // folders stay until the end.
    fs::remove_all(root / "ready");
  }

  service_sim::SkillService service;
  if (!service.start()) return 1;
  std::vector<experts::Expert> catalog;
  // Sixteen experts, each with a package of its own served under its own URL: 20 files of 4 KiB,
  // so 80 KiB of data per package and 1.25 MiB in all.
  for (int i = 0; i < 16; ++i) {
    const std::string skill = "tool-" + std::to_string(i);
    service.serve_package("/" + skill + ".zip", package_of(skill, 20, 4096));
    experts::Expert e;
    e.skill_package_urls = std::vector<std::string>{service.url("/" + skill + ".zip")};
    e.id = "expert-" + std::to_string(i);
    e.version = "1";
    catalog.push_back(e);
  }
  expert_skills::SkillsSettings settings;
  // The packages come from a local service over plain HTTP, which the download settings have to
  // allow.
  settings.download.allow_loopback_http = true;
  expert_skills::ExpertSkillsState state;
  const auto agent = root / "agent";
  // Starts with a fresh state and an agent folder not used before. It is measured only once,
  // because a second call would already find the skills prepared.
  const double first = millis([&] {
    if (!expert_skills::prepare_shared_skills(state, catalog, agent, settings)) std::abort();
  }, 1);
  // Same state, catalog and folder as before, so these five calls measure a preparation with
  // nothing left to do.
  const double again = millis([&] {
    if (!expert_skills::prepare_shared_skills(state, catalog, agent, settings)) std::abort();
  }, 5);
  // The same experts in reverse order: the catalog differs from the one last prepared, though no
  // package is new. One round only, as a repeat would again be the unchanged case.
  std::reverse(catalog.begin(), catalog.end());
  const double reordered = millis([&] {
    if (!expert_skills::prepare_shared_skills(state, catalog, agent, settings)) std::abort();
  }, 1);
  std::printf("16 experts x 20 files: first %8.2f ms   unchanged %8.2f ms   reordered (cache) %8.2f ms\n",
              first, again, reordered);
  fs::remove_all(root);
  return 0;
}
