// Descriptor reads and writes (limits, short transfers, non-blocking ends) and the typed errors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel {
namespace {

// Each end is owned, so assigning an empty UniqueFd to one closes it; the tests use this to bring
// about the end of the stream.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// `flags` apply to both ends: with O_NONBLOCK neither a full write nor an empty read blocks.
Pipe make_pipe(int flags = 0) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(ReadAll, StopsOnePastTheLimit) {
  struct Case {
    const char* behaviour;
    std::size_t bytes;
    std::size_t limit;
    // The hint never caps the result: a hint of 10 still yields all 70000 bytes.
    std::size_t hint;
    std::size_t expected;
  };
  // With a limit of 10, a result of 10 bytes means the stream fitted and 11 means it was too long,
  // however much more was waiting.
  const Case cases[] = {
      {"empty stream", 0, 10, 0, 0},
      {"under the limit", 5, 10, 0, 5},
      {"exactly the limit", 10, 10, 10, 10},
      {"past the limit: one byte more than allowed", 11, 10, 0, 11},
      {"far past the limit", 100000, 10, 3, 11},
      {"a hint smaller than the stream", 70000, kNoReadLimit, 10, 70000},
      {"no limit", 70000, kNoReadLimit, 0, 70000},
  };
  for (const auto& c : cases) {
    // mkstemp writes the chosen name into this array, so each case needs a fresh, writable
    // template.
    char path[] = "/tmp/dravnel-read-all-XXXXXX";
    UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file.valid());
    ::unlink(path);
    ASSERT_TRUE(write_all(file.get(), std::string(c.bytes, 'x')));
    // Writing left the offset at the end; without the rewind read_all would find nothing.
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    auto read = read_all(file.get(), c.limit, c.hint);
    ASSERT_TRUE(read) << c.behaviour << ": " << read.error();
    EXPECT_EQ(read->size(), c.expected) << c.behaviour;
  }
}

TEST(WriteAll, WholeTextThroughShortWritesAndFullPipes) {
  // Larger than a pipe's buffer: the kernel takes it in parts.
  const std::string text(1 << 20, 'y');
  auto pipe = make_pipe(O_NONBLOCK);
  std::thread reader([&] {
    std::string got;
    char chunk[4096];
    for (;;) {
      auto n = read_some(pipe.read.get(), chunk);
      // An empty pipe whose write end is still open gives WouldBlock, so the reader retries; only
      // a count of 0 ends the loop.
      if (!n && n.error().is(ErrorCode::WouldBlock)) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      got.append(chunk, *n);
    }
    EXPECT_EQ(got.size(), text.size());
  });
  int waits = 0;
  EXPECT_TRUE(write_all(pipe.write.get(), text, [&]() -> Status {
    ++waits;
    std::this_thread::yield();
    return ok();
  }));
  // Shows that the pipe did fill up and the write resumed after waiting.
  EXPECT_GT(waits, 0);
  // Must come before the join: the reader leaves its loop only once the write end is closed.
  pipe.write = UniqueFd();
  reader.join();
}

TEST(WriteAll, EdgeCases) {
  auto pipe = make_pipe(O_NONBLOCK);
  EXPECT_TRUE(write_all(pipe.write.get(), ""));
  EXPECT_FALSE(write_all(-1, "x"));
  // A full non-blocking pipe without a way to wait fails rather than spinning.
  const std::string text(1 << 20, 'z');
  auto full = write_all(pipe.write.get(), text);
  ASSERT_FALSE(full);
  // Error 11 is EAGAIN on Linux.
  EXPECT_NE(full.error().find("(os error 11)"), std::string::npos) << full.error();
  // A wait that fails ends the write with its error.
  auto stopped = write_all(pipe.write.get(), text, [] { return Status(fail("stopped")); });
  // The pipe is still full from the write before, so the wait is reached.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
}

TEST(ReadSome, NothingYetOnANonBlockingEndIsWouldBlock) {
  auto pipe = make_pipe(O_NONBLOCK);
  char chunk[8];
  auto n = read_some(pipe.read.get(), chunk);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorCode::WouldBlock));
  pipe.write = UniqueFd();
  auto end = read_some(pipe.read.get(), chunk);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(ReadFullAt, ReadsAtAPositionUntilTheEnd) {
  char path[] = "/tmp/dravnel-fd-io-XXXXXX";
  UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  ::unlink(path);
  ASSERT_TRUE(write_all(file.get(), "0123456789"));
  char buffer[8] = {};
  // Reading from position 6 of ten bytes leaves four, so a count below the buffer's 8 is a
  // success, not an error.
  auto got = read_full_at(file.get(), buffer, 6);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "6789");
}

Result<int> refuse(ErrorCode code) { return fail(code, "refused"); }
// TRY returns the error from here with its code intact, so the addition is not reached when
// `refuse` fails.
Result<int> pass_on(ErrorCode code) { return TRY(refuse(code)) + 1; }
Status from_text() { return fail("plain text"); }

TEST(Error, CodesTravelWithTheTextAndPlainTextsAreGeneric) {
  auto passed = pass_on(ErrorCode::RecordRefused);
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error().is(ErrorCode::RecordRefused));
  EXPECT_EQ(passed.error(), "refused");
  EXPECT_EQ(fmt::format("[{}]", passed.error()), "[refused]");
  auto plain = from_text();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code(), ErrorCode::Generic);
  EXPECT_EQ(plain.error().message(), "plain text");
}

}  // namespace
}  // namespace dravnel
