// Cost of taking an interface bundle and of serving from it:
//   - verifying the minisign signature of a 20 MB bundle and unpacking it, next to the minisign
//     and tar tools on the same file (ratios below 1 mean faster than the tools);
//   - the files of a first paint (the entry page, its scripts and styles) read from an unpacked
//     bundle through the hot-swap provider, next to the built-in table.
//
//   hotswap_bench [repetitions]   (default 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/embedded_assets.h"
#include "hotswap/assets.h"
#include "hotswap/extract.h"
#include "hotswap/minisign.h"
#include "minisign_signer.h"
#include "tar_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double median_ms(int repetitions, const std::function<bool()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a measured step failed\n");
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// About 20 MB compressed: mostly incompressible files (fonts, images) beside text that compresses.
std::string make_bundle() {
  std::mt19937_64 random(42);
  std::vector<dravnel::service_sim::TarEntry> entries;
  entries.push_back({"index.html", "<!doctype html><title>bench</title>"});
  for (int i = 0; i < 210; ++i) {
    std::string content(128 * 1024, '\0');
    if (i % 4 != 0) {
      for (auto& c : content) c = char(random());
    } else {
      for (std::size_t j = 0; j < content.size(); ++j) content[j] = "function f(){return 42;}\n"[j % 26];
    }
    entries.push_back({"assets/file-" + std::to_string(i) + (i % 4 != 0 ? ".woff2" : ".js"), std::move(content)});
  }
  return dravnel::service_sim::make_tar_gz(entries);
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/hotswap-bench-XXXXXX";
  const fs::path work = ::mkdtemp(pattern);

  const std::string bundle = make_bundle();
  const auto key = dravnel::service_sim::MinisignKey::generate();
  const std::string signature = key.sign(bundle);
  const fs::path file = work / "bundle.tar.gz";
  write(file, bundle);
  write(work / "bundle.tar.gz.minisig", signature);
  std::printf("bundle: %.1f MB compressed, repetitions: %d\n", bundle.size() / 1e6, repetitions);

  const double verify = median_ms(repetitions, [&] {
    return bool(dravnel::hotswap::verify_bundle_signature(bundle, key.public_key_text(), signature));
  });
  int round = 0;
  const double unpack = median_ms(repetitions, [&] {
    const auto dir = work / ("ours-" + std::to_string(round++));
    fs::create_directories(dir);
    return bool(dravnel::hotswap::extract_bundle(bundle, dir));
  });
  const bool have_minisign = run("command -v minisign >/dev/null 2>&1");
  const double tool_verify = have_minisign ? median_ms(repetitions, [&] {
    return run("minisign -Vq -m " + file.string() + " -P " + key.public_key_text());
  }) : 0;
  const double tool_unpack = median_ms(repetitions, [&] {
    const auto dir = work / ("tar-" + std::to_string(round++));
    fs::create_directories(dir);
    return run("tar -xzf " + file.string() + " -C " + dir.string());
  });

  std::printf("%-34s %9.1f ms", "verify (ours)", verify);
  if (have_minisign) std::printf("   minisign -V %9.1f ms   ratio %.2f", tool_verify, verify / tool_verify);
  std::printf("\n%-34s %9.1f ms   tar -xzf    %9.1f ms   ratio %.2f\n", "unpack (ours)", unpack, tool_unpack,
              unpack / tool_unpack);
  if (!have_minisign) std::printf("(minisign not installed: no verify ratio)\n");

  // First paint: the entry page, its scripts and styles, from the built-in table and from the same
  // files unpacked as a bundle.
  const auto& table = dravnel::config::embedded_asset_table();
  auto built_in = std::make_shared<const dravnel::config::EmbeddedAssets>(table);
  std::vector<std::string> first_paint;
  const fs::path site = work / "site";
  for (const auto& entry : table.entries) {
    const std::string path(entry.path);
    if (path == "/index.html" || path.ends_with(".js") || path.ends_with(".css")) first_paint.push_back(path);
    auto bytes = built_in->get(path);
    if (!bytes) continue;
    fs::create_directories((site / path.substr(1)).parent_path());
    write(site / path.substr(1), *bytes);
  }
  if (first_paint.empty()) {
    std::printf("first paint: no built-in interface in this build\n");
  } else {
    auto live = std::make_shared<dravnel::hotswap::LiveDir>();
    live->dir = site;
    dravnel::hotswap::HotswapAssets from_bundle(built_in, live);
    std::size_t bytes = 0;
    auto read_all = [&](const dravnel::config::AssetProvider& provider) {
      bytes = 0;
      for (const auto& path : first_paint) {
        auto hit = provider.get(path);
        if (!hit) return false;
        bytes += hit->size();
      }
      return true;
    };
    const int paint_reps = repetitions * 10;
    const double embedded = median_ms(paint_reps, [&] { return read_all(*built_in); });
    const double bundled = median_ms(paint_reps, [&] { return read_all(from_bundle); });
    std::printf("first paint (%zu files, %.1f MB): built-in %.2f ms   bundle %.2f ms   ratio %.2f\n",
                first_paint.size(), bytes / 1e6, embedded, bundled, bundled / embedded);
  }
  fs::remove_all(work);
  return 0;
}
