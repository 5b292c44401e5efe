// Figures for the JSON and logging helpers on a history-sized document: parse, strict parse with
// member order, record reading, compact writing, and the cost of one log line.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "utils/json.h"
#include "utils/log.h"
#include "utils/log_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes any callable as a template parameter, so the timing adds no type-erased call. Results
// leave the body through captured references, since only the seconds are returned.
template <class Body>
double seconds_of(Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// About `target_bytes` of attempts shaped like an expert history.
std::string history_text(std::size_t target_bytes) {
  std::string text = R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":{"rejectedExpertIds":[],"consecutiveRejections":0,"stopped":false},"attempts":[)";
  // The size is tested before each attempt, so the text overshoots by less than one attempt and
  // the closing brackets. The comma is skipped for i = 0 to keep the array valid; i = 2 gives
  // configurationId c2 and startOffset 8192.
  for (int i = 0; text.size() < target_bytes; ++i) {
    if (i) text += ',';
    text += R"({"context":{"configurationId":"c)" + std::to_string(i) +
            R"(","logicalTurnId":"t","continuation":false,"expert":{"id":"e","version":"1","name":"专家","iconUrl":"https://x/i.png"}},)"
            R"("startOffset":)" + std::to_string(i * 4096) +
            R"(,"submittedAt":1700000000000,"accepted":true,"internalStop":false,"expertQuestionCallIds":["a","b"],"choice":null,)"
            R"("display":{"parts":[{"type":"text","text":"please summarise the attached report and list the risks"}],"layout":{"v":2.5}}})";
  }
  return text + "]}";
}

// Holds four of the members of an attempt; the others in the generated text, such as context and
// choice, are not read into it. The display stays a JSON value of its own.
struct Attempt {
  std::uint64_t start_offset = 0;
  std::uint64_t submitted_at = 0;
  bool accepted = false;
  dravnel::Json display;
};

// The fields are bound to the members of a, which read_record fills in place. TRY returns the
// error early, so a partly filled attempt never reaches the caller.
dravnel::Result<Attempt> read_attempt(dravnel::JsonNode node) {
  Attempt a;
  TRY(dravnel::read_record(node, "ExpertAttempt",
                           {dravnel::field("startOffset", a.start_offset),
                            dravnel::field("submittedAt", a.submitted_at),
                            dravnel::field("accepted", a.accepted), dravnel::field("display", a.display)}));
  return a;
}

}  // namespace

int main() {
  // 32u << 20 is 33,554,432 bytes, so the document is just over 32 MiB; the real size is used for
  // the rates.
  const std::string text = history_text(32u << 20);
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf("document: %.1f MiB\n", mib);

  // Declared outside the timed body because the dump_compact step further down writes this same
  // value.
  dravnel::Result<dravnel::Json> value;
  double s = seconds_of([&] { value = dravnel::parse_json(text); });
  std::printf("parse_json:             %7.1f MiB/s\n", mib / s);

  // Starts as a failure so that the variable exists before the timed call assigns to it. The
  // document must then outlive the record reading, whose nodes point to it.
  dravnel::Result<dravnel::StrictDocument> doc = dravnel::fail("not parsed");
  s = seconds_of([&] { doc = dravnel::StrictDocument::parse(text); });
  std::printf("StrictDocument::parse:  %7.1f MiB/s\n", mib / s);

  std::size_t attempts = 0;
  s = seconds_of([&] {
    for (const auto& element : doc->root()["attempts"]) {
      // Only attempts that read without error are counted, so a mismatch between the field list
      // and the text shows as a low count in the printed line. Walking the array is part of the
      // measured time.
      if (read_attempt(dravnel::JsonNode(element, &*doc))) ++attempts;
    }
  });
  std::printf("read_record:            %7.1f MiB/s (%zu attempts)\n", mib / s, attempts);

  std::string written;
  s = seconds_of([&] { written = dravnel::dump_compact(*value); });
  // This rate is based on the bytes written, unlike the ones above, which divide the size of the
  // source text.
  std::printf("dump_compact:           %7.1f MiB/s\n", static_cast<double>(written.size()) / (1 << 20) / s);

  constexpr int kLines = 200'000;
  s = seconds_of([&] {
    for (int i = 0; i < kLines; ++i) {
      auto line = dravnel::log::format_log_line(std::chrono::system_clock::now(), dravnel::log::Level::Info,
                                                "dravnel::vestomar::client", "[vestomar] RECV {\"id\":1}");
      // Testing the line makes use of the result, so the formatting is not work that could be
      // dropped. Reading the clock is part of the cost per line; 0.2 s in all would print as 1000
      // ns.
      if (line.empty()) std::abort();
    }
  });
  std::printf("format_log_line:        %7.0f ns/line\n", s * 1e9 / kLines);

  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // path afterwards. If it fails, the file sink figure is left out.
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "dravnel-bench-XXXXXX").string();
  if (::mkdtemp(dir_pattern.data())) {
    const std::filesystem::path dir(dir_pattern);
    // The message written below is 36 bytes, so 200,000 lines carry 7.2 million bytes of message
    // text alone and pass the 5,000,000 limit within the run.
    auto sink = dravnel::log::FileSink::open({dir, "dravnel.log", 5'000'000});
    if (sink) {
      s = seconds_of([&] {
        for (int i = 0; i < kLines; ++i) {
          (*sink)->write(std::chrono::system_clock::now(), dravnel::log::Level::Info,
                         "dravnel::vestomar::client", "[vestomar] RECV {\"id\":1,\"result\":{}}");
        }
      });
      std::printf("FileSink::write:        %7.0f ns/line (with rotation at 5,000,000 bytes)\n",
                  s * 1e9 / kLines);
    }
    std::filesystem::remove_all(dir);
  }
  return 0;
}
