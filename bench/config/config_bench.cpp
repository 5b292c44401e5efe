// Start-up cost of the built-in configuration and the cost of reading the embedded interface:
// building the application context, and a cold read (lookup + brotli decompression) of the entry
// page and of the largest script. Prints the median and the fastest of each over repetitions.
//
//   config_bench [repetitions]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/capabilities.h"
#include "config/embedded_assets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both times are in microseconds, the unit that print relies on for its rate.
struct Figures {
  double median_us;
  double fastest_us;
};

// Times each call of the work on its own, so the spread between calls shows. There must be at
// least one repetition, because the median and the fastest are read from the samples without a
// check for none.
Figures measure(int repetitions, const std::function<void()>& work) {
  std::vector<double> samples;
  samples.reserve(repetitions);
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  // Sorting ascending puts the fastest first; with 200 samples the median is index 100, the upper
  // of the two middle ones.
  return {samples[samples.size() / 2], samples.front()};
}

void print(const char* what, Figures f, std::size_t bytes = 0) {
  std::printf("%-40s median %10.1f us   fastest %10.1f us", what, f.median_us, f.fastest_us);
  if (bytes > 0) {
    // Bytes per microsecond equal millions of bytes per second: 500,000 bytes in 250 us print as
    // 2000.0 MB/s.
    std::printf("   %8zu bytes   %8.1f MB/s", bytes, bytes / f.median_us);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is no number, so the lower bound of 1 keeps measure from getting
  // an empty sample list.
  int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  using namespace dravnel::config;

  std::printf("repetitions: %d\n", repetitions);
  print("build_context", measure(repetitions, [] {
          AppContext context = build_context();
          if (context.config.identifier.empty()) std::abort();
        }));

  EmbeddedAssets assets(embedded_asset_table());
  std::printf("embedded files: %zu, compressed bytes: %zu\n", assets.size(),
              assets.table().blob.size());
  if (assets.empty()) {
    std::printf("this build embeds no web interface: no asset figures\n");
    return 0;
  }

  const AssetEntry* largest_script = nullptr;
  for (const auto& entry : assets.table().entries) {
    bool script = entry.path.ends_with(".js") || entry.path.ends_with(".mjs");
    // The strict comparison keeps the first of several scripts of equal size.
    if (script && (largest_script == nullptr || entry.size > largest_script->size)) {
      largest_script = &entry;
    }
  }
  // The returned closure holds only a view of the path, so the characters must outlive the
  // measurement.
  auto read = [&](std::string_view path) {
    return [&assets, path] {
      if (!assets.get(path)) std::abort();
    };
  };
  // Fetched once outside the timing, just to learn the size that the rate is computed from.
  auto index = assets.get("/index.html");
  print("get /index.html (cold decompress)", measure(repetitions, read("/index.html")),
        index ? index->size() : 0);
  if (largest_script != nullptr) {
    std::string label = "get largest script " + std::string(largest_script->path);
    std::printf("%s\n", label.c_str());
    print("  (cold decompress)", measure(repetitions, read(largest_script->path)),
          largest_script->size);
  }
  // No size is passed, so this row shows times without a rate.
  print("get missing path", measure(repetitions, [&] {
          if (assets.get("/no/such/file.js")) std::abort();
        }));
  return 0;
}
