/*
 * Checks how log lines are formatted, filtered by level and stored in files. Formatting is tested
 * with a fixed instant under several time zones, and filtering with a sink that keeps its lines in
 * memory. The file tests work in temporary directories and look at the results on disk: modes,
 * names after rotation, and whole lines from several threads. Time zone and sink belong to the
 * whole process, so the tests that change them put them back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_file.h"
#include "utils/log_memory.h"

namespace dravnel::log {
namespace {

using Clock = std::chrono::system_clock;

// Sets TZ for the life of the guard and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied before setenv, which may overwrite or free the memory getenv points
    // to. If TZ was not set, previous_ stays empty.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ is removed again and not set to an empty string, which the C library treats
    // differently. The tzset after it makes the restored zone take effect.
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// 2024-03-05T01:05:03.007Z
Clock::time_point sample_instant() {
  std::tm utc{};
  // tm counts years from 1900 and months from 0, so 2 stands for March.
  utc.tm_year = 2024 - 1900;
  utc.tm_mon = 2;
  utc.tm_mday = 5;
  utc.tm_hour = 1;
  utc.tm_min = 5;
  utc.tm_sec = 3;
  // timegm reads the fields as UTC whatever TZ says, so the instant is the same inside and outside
  // a ScopedTimeZone.
  return Clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(7);
}

TEST(FormatLogLine, LocalTimeOfTheZoneLevelAndTarget) {
  // POSIX zone strings count hours west of UTC, so `-8` means eight hours ahead and 01:05 becomes
  // 09:05. With `3:30` the clock is behind, and 01:05 becomes 21:35 of the day before. The last
  // case lies one millisecond before the epoch: its fraction must come out as 999 of the earlier
  // second, not as a negative number.
  const struct {
    const char* tz;
    Clock::time_point when;
    Level level;
    const char* expected;
  } cases[] = {
      {"<+08>-8", sample_instant(), Level::Warn,
       "[2024-03-05T09:05:03.007+08:00][WARN][dravnel::notification] x"},
      {"<-0330>3:30", sample_instant(), Level::Info,
       "[2024-03-04T21:35:03.007-03:30][INFO][dravnel::notification] x"},
      {"UTC0", sample_instant(), Level::Error,
       "[2024-03-05T01:05:03.007+00:00][ERROR][dravnel::notification] x"},
      {"UTC0", sample_instant(), Level::Debug,
       "[2024-03-05T01:05:03.007+00:00][DEBUG][dravnel::notification] x"},
      {"UTC0", sample_instant(), Level::Trace,
       "[2024-03-05T01:05:03.007+00:00][TRACE][dravnel::notification] x"},
      {"UTC0", Clock::from_time_t(0) - std::chrono::milliseconds(1), Level::Info,
       "[1969-12-31T23:59:59.999+00:00][INFO][dravnel::notification] x"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each zone is undone before the next is set.
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(format_log_line(c.when, c.level, "dravnel::notification", "x"), c.expected) << c.tz;
  }
}

TEST(ProcessLog, OnlyLevelsUpToTheMaximumReachTheSink) {
  auto sink = std::make_shared<MemorySink>();
  set_sink(sink, Level::Info);
  debug("dravnel::test", "hidden {}", 1);
  info("dravnel::test", "shown {}", 2);
  set_sink(sink, Level::Debug);
  debug("dravnel::test", "now shown {}", 3);
  // The sink is detached before the checks, since a failing ASSERT returns at once and would leave
  // it installed for later tests. The local pointer keeps it alive for reading.
  set_sink(nullptr);

  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].target, "dravnel::test");
  EXPECT_EQ(lines[0].message, "shown 2");
  EXPECT_EQ(lines[1].message, "now shown 3");
  EXPECT_FALSE(sink->contains("hidden"));
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  // The mask drops the file type bits and keeps the permissions: 0100600 becomes 0600. As lstat is
  // used, a link would show its own mode, not that of its target.
  return info.st_mode & 07777;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
  // Directory iteration has no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(FileSink, CreatesAPrivateDirectoryAndFile) {
  testing::TempDir tmp;
  // None of the three nested directories exists yet, so open has to create the parents as well.
  const auto dir = tmp / "state/cn.dravnel/logs";
  auto sink = FileSink::open({dir});
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->write(sample_instant(), Level::Info, "dravnel::test", "hello");
  EXPECT_EQ((*sink)->path(), dir / "dravnel.log");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "dravnel.log"), 0600u);
  ASSERT_EQ(lines_of(dir / "dravnel.log").size(), 1u);
  EXPECT_NE(lines_of(dir / "dravnel.log")[0].find("[INFO][dravnel::test] hello"), std::string::npos);
}

TEST(FileSink, AppendsToAnExistingFileAndNarrowsItsMode) {
  testing::TempDir tmp;
  const auto file = tmp.write("logs/dravnel.log", "earlier line\n");
  ::chmod(file.c_str(), 0644);
  // The file starts with mode 0644 and must end with 0600, while its earlier line stays in front
  // of the new one.
  auto sink = FileSink::open({tmp / "logs"});
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->write(sample_instant(), Level::Warn, "t", "later");
  EXPECT_EQ(mode_of(file), 0600u);
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
}

TEST(FileSink, RefusesALinkOrFifoInPlaceOfTheFile) {
  testing::TempDir tmp;
  const auto target = tmp.write("elsewhere.txt", "keep");
  std::filesystem::create_directory(tmp / "links");
  std::filesystem::create_symlink(target, tmp / "links/dravnel.log");
  EXPECT_FALSE(FileSink::open({tmp / "links"}).has_value());
  // Opening must fail before anything is written or cut off through the link.
  EXPECT_EQ(testing::read_file(target), "keep");

  std::filesystem::create_directory(tmp / "fifo");
  // A FIFO without a reader makes an ordinary open for writing wait, so a sink that did not guard
  // against it would hang this test.
  ASSERT_EQ(::mkfifo((tmp / "fifo/dravnel.log").c_str(), 0600), 0);
  EXPECT_FALSE(FileSink::open({tmp / "fifo"}).has_value());  // and does not block
}

TEST(FileSink, RotatesBeforeALineWouldPassTheLimitAndKeepsEveryFile) {
  ScopedTimeZone zone("<+08>-8");  // rotated names carry UTC, not local time
  testing::TempDir tmp;
  // The limit is 200 bytes. The ten short lines go out as 3, 3, 3 and 1 to a file, and the long
  // line then moves the last of these aside and stays in dravnel.log. Each write carries the same
  // instant, so the rotated names clash and get the endings _1, _2 and _3.
  auto sink = FileSink::open({tmp.path(), "dravnel.log", 200});
  ASSERT_TRUE(sink.has_value()) << sink.error();
  std::vector<std::string> written;
  for (int i = 0; i < 10; ++i) {
    written.push_back(std::string("line ") + std::to_string(i));
    (*sink)->write(sample_instant(), Level::Info, "dravnel::test", written.back());
  }
  // A single line larger than the limit still goes out whole, in a file of its own.
  written.push_back(std::string(300, 'L'));
  (*sink)->write(sample_instant(), Level::Info, "dravnel::test", written.back());

  std::set<std::string> names;
  std::vector<std::string> found;
  for (const auto& f : files_in(tmp.path())) {
    names.insert(f.filename().string());
    EXPECT_EQ(mode_of(f), 0600u) << f;
    const auto size = std::filesystem::file_size(f);
    const auto lines = lines_of(f);
    // A file may pass the limit only when a single line alone is too large for it.
    if (size > 200) {
      EXPECT_EQ(lines.size(), 1u) << f;
    }
    // Cuts off the time, level and target: the first bracket followed by a blank is the one that
    // closes the target.
    for (const auto& line : lines) found.push_back(line.substr(line.find("] ") + 2));
  }
  // Each line is ~64 bytes: three fit in a file, so 11 lines make 5 files (the long line alone).
  EXPECT_EQ(names, (std::set<std::string>{"dravnel.log", "dravnel_2024-03-05_01-05-03.log",
                                          "dravnel_2024-03-05_01-05-03_1.log",
                                          "dravnel_2024-03-05_01-05-03_2.log",
                                          "dravnel_2024-03-05_01-05-03_3.log"}));
  // Files are visited in name order, not in the order they were written, so both lists are sorted
  // before comparing.
  std::sort(found.begin(), found.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(found, written);
}

TEST(FileSink, ConcurrentWritersLoseNoLineAndSplitNone) {
  testing::TempDir tmp;
  auto sink = FileSink::open({tmp.path(), "dravnel.log", 4096});
  ASSERT_TRUE(sink.has_value()) << sink.error();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run.
    // The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        (*sink)->write(Clock::now(), Level::Info, "dravnel::test",
                       "t" + std::to_string(t) + " n" + std::to_string(i) + " end");
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::string> found;
  for (const auto& f : files_in(tmp.path())) {
    // Each line here is far shorter than 4096 bytes, so no file has a reason to pass the limit.
    EXPECT_LE(std::filesystem::file_size(f), 4096u) << f;
    for (const auto& line : lines_of(f)) {
      // The closing word shows that a line was not cut or split between two files.
      ASSERT_TRUE(line.ends_with(" end")) << line;
      found.insert(line.substr(line.find("] ") + 2));
    }
  }
  // The 8 threads write 200 different messages each, so a lost line would leave fewer than 1600
  // entries in the set.
  EXPECT_EQ(found.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(FileSink, WritesSurviveALostDirectoryAndResumeWhenItReturns) {
  testing::TempDir tmp;
  const auto dir = tmp / "logs";
  // The first line has 80 letters plus its prefix and already passes 100 bytes, so the next write
  // has to rotate.
  auto sink = FileSink::open({dir, "dravnel.log", 100});
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->write(sample_instant(), Level::Info, "t", std::string(80, 'a'));
  std::filesystem::remove_all(dir);
  // Rotation is due but neither the move nor a new file can happen: no throw, no crash.
  (*sink)->write(sample_instant(), Level::Info, "t", "while gone");
  std::filesystem::create_directory(dir);
  (*sink)->write(sample_instant(), Level::Info, "t", "back again");
  // The new file holds the last line alone: the one written while the directory was gone is lost,
  // and is not kept back for later.
  const auto lines = lines_of(dir / "dravnel.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("back again"));
}

}  // namespace
}  // namespace dravnel::log
