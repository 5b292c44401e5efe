// Figures of the workspace-file commands that run on the inline lane: one level of a folder of
// 10,000 entries listed and written as the page's JSON, a 20 MiB picture as a data URL, and a
// pasted 8 MiB file decoded and written.
//   workspace_files_bench [entries]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "utils/base64.h"
#include "utils/json.h"
#include "workspace_files/directory_listing.h"
#include "workspace_files/image_data_url.h"
#include "workspace_files/paste_file.h"

namespace {

namespace fs = std::filesystem;
namespace wf = dravnel::workspace_files;
using Clock = std::chrono::steady_clock;

// The number of runs must be at least 1, as the middle element is read without a check. The odd
// counts used here, 15 and 5, have a true middle: index 7 and index 2.
template <class Body>
double median_ms(int runs, Body body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The stream is a temporary, so it is flushed and closed before the function returns and the
// measured calls find complete files.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10'000;
  // mkdtemp fills in the name inside this string. The listed folder is a child of root, so the
  // picture written later does not become one of its entries.
  std::string pattern = (fs::temp_directory_path() / "dravnel-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  // Every twentieth entry is a folder: the default 10,000 gives 500 folders and 9,500 files of one
  // byte.
  for (int i = 0; i < entries; ++i) {
    if (i % 20 == 0) fs::create_directories(ws / fmt::format("folder-{:05}", i));
    else write(ws / fmt::format("file-{:05}.txt", i), "x");
  }

  std::size_t listed = 0;
  std::size_t json_bytes = 0;
  const double list_ms = median_ms(15, [&] {
    auto entries_listed = wf::directory_file_list(ws.string(), std::nullopt);
    if (!entries_listed) std::abort();
    listed = entries_listed->size();
  });
  // Lists the folder again and then builds and writes the JSON, so the cost of the JSON alone is
  // roughly this figure minus the previous one.
  const double list_json_ms = median_ms(15, [&] {
    auto entries_listed = wf::directory_file_list(ws.string(), std::nullopt);
    dravnel::OrderedJson out = dravnel::OrderedJson::array();
    for (const auto& e : *entries_listed) out.push_back(wf::to_json(e));
    json_bytes = dravnel::dump_compact(out).size();
  });
  std::printf("directory_file_list, %zu entries: %.2f ms (with the JSON answer of %zu bytes: %.2f ms)\n",
              listed, list_ms, json_bytes, list_json_ms);

  const fs::path picture = root / "picture.png";
  // The file is one repeated byte, not real PNG data, and the run aborts if the call fails. The
  // benchmark therefore depends on the content not being decoded as a picture.
  write(picture, std::string(wf::kMaxImageBytes, '\x7f'));
  const double url_ms = median_ms(5, [&] {
    if (!wf::attachment_image_data_url(picture.string())) std::abort();
  });
  std::printf("attachment_image_data_url, 20 MiB picture: %.1f ms\n", url_ms);

  // Encoding happens outside the timed body. The 8,388,608 bytes become 11,184,812 base64
  // characters, which is what each run has to decode.
  const std::string data = dravnel::base64_encode(std::string(8 << 20, '\x42'));
  // Each run passes the next value, 1 to 5, so no two paste requests are identical.
  std::uint64_t millis = 1;
  const double paste_ms = median_ms(5, [&] {
    if (!wf::upload_save_paste_file({ws.string(), "pasted.bin", data, "bench", millis++})) std::abort();
  });
  std::printf("upload_save_paste_file, 8 MiB pasted: %.1f ms\n", paste_ms);

  // With an error code, a failed clean-up does not throw after the figures have been printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
