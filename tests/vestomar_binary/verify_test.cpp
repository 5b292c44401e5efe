/*
 * Runs small shell scripts in place of the bundled program and checks what the verifier accepts,
 * refuses and logs. A script prints a version, fails, floods its pipes or hangs, and the
 * verifier's result is compared with the expected version or with the full error text. The hanging
 * case also looks at the process table, since a timeout must leave no child behind. The last test
 * calls the output parser directly, without starting a process.
 */
#include "vestomar_binary/verify.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"
#include "utils/os_error.h"

namespace dravnel::vestomar_binary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path write_script(const testing::TempDir& dir, std::string_view name, std::string_view body) {
  auto path = dir.write(name, std::string("#!/bin/sh\n") + std::string(body));
  ::chmod(path.c_str(), 0755);
  return path;
}

// Errors carry the path of the checked file in front of the reason, so expected texts are built
// from the same format string as the real ones.
std::string failure(const fs::path& path, std::string_view reason) {
  return fmt::format(kVerifyFailed, path.string(), reason);
}

TEST(VerifyBinary, VersionOutputForms) {
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> reason;  // nullopt: accepted
  } cases[] = {
      {"cli_prefix_with_line_feed", "printf 'vestomar-cli 0.8.12\\n'", std::nullopt},
      {"plain_prefix", "printf 'vestomar 0.8.12'", std::nullopt},
      {"bare_version_padded", "printf '  0.8.12 \\n'", std::nullopt},
      {"leading_v_refused", "echo v0.8.12", std::string(kUnrecognizedVersion)},
      {"empty_output_refused", "true", std::string(kUnrecognizedVersion)},
      {"other_version_named_in_mismatch", "echo vestomar-cli 0.9.0",
       fmt::format(kVersionMismatch, "0.9.0", kExpectedVersion)},
      {"status_with_stderr_text", "echo ' boom ' >&2; exit 3",
       fmt::format(kExitedWithStatusText, "exit status: 3", "boom")},
      {"status_without_stderr", "echo 0.8.12; exit 4", fmt::format(kExitedWithStatus, "exit status: 4")},
      {"killed_by_signal", "kill -9 $$", fmt::format(kExitedWithStatus, "signal: 9 (SIGKILL)")},
      {"flood_larger_than_a_pipe",
       "head -c 300000 /dev/zero | tr '\\0' x >&2; head -c 300000 /dev/zero | tr '\\0' ' '; "
       "echo vestomar-cli 0.8.12",
       std::nullopt},
      {"argument_is_exactly_version_flag", "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo 0.8.12",
       std::nullopt},
  };
  // The flood case writes 300000 bytes to stderr and then as many spaces to stdout, more than a
  // default Linux pipe holds. A verifier that waited for the exit before reading, or drained one
  // stream at a time, would block until the time limit. The spaces must also be trimmed before the
  // version is parsed.
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto path = write_script(dir, "vestomar", c.body);
    auto verified = verify_bundled_binary(path, {.time_limit = 5s, .poll_interval = 20ms});
    if (!c.reason) {
      ASSERT_TRUE(verified) << c.name << ": " << verified.error();
      EXPECT_EQ(*verified, kExpectedVersion) << c.name;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), failure(path, *c.reason)) << c.name;
    }
  }
}

TEST(VerifyBinary, HangingCheckIsKilledAndReapedAtTheLimit) {
  testing::TempDir dir;
  auto pid_file = dir / "pid";
  // The shell records its own pid, and exec keeps that pid for sleep, so the file names the very
  // process that has to be killed.
  auto path = write_script(dir, "vestomar", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto verified = verify_bundled_binary(path, {.time_limit = 300ms, .poll_interval = 100ms});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), failure(path, fmt::format(kTimedOut, 0.3)));
  EXPECT_LT(took, 5s);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie still counts as
  // existing, so ESRCH proves that the child was waited for as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the timed-out child must be reaped, not left a zombie";
}

TEST(VerifyBinary, FilesThatCannotRun) {
  testing::TempDir dir;
  auto missing = dir / "vestomar";
  EXPECT_EQ(verify_bundled_binary(missing).error(), failure(missing, kBinaryMissing));

  auto plain = dir.write("not-executable", "#!/bin/sh\necho 0.8.12\n");
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(verify_bundled_binary(plain).error(),
            failure(plain, fmt::format(kSpawnFailed, os_error_text(EACCES))));
}

TEST(VerifyBinary, SuccessIsLogged) {
  testing::TempDir dir;
  auto path = write_script(dir, "vestomar", "echo vestomar 0.8.12");
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  ASSERT_TRUE(verify_bundled_binary(path));
  log::set_sink(nullptr);
  EXPECT_TRUE(sink->contains("[vestomar_binary] Using bundled " + path.string() + " (v0.8.12)"));
  auto lines = sink->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().target, "dravnel::vestomar_binary");
}

TEST(ParseVersionOutput, PrefixesAreTriedInOrder) {
  EXPECT_EQ(parse_version_output("vestomar-cli  0.8.12 "), "0.8.12");
  // Only one prefix is taken off: the text does not start with the longer one, so the plain one
  // goes and "vestomar-cli 1" is left. The parser does not compare the rest with the expected
  // version.
  EXPECT_EQ(parse_version_output("vestomar vestomar-cli 1"), "vestomar-cli 1");
  EXPECT_EQ(parse_version_output("8"), "8");
  EXPECT_EQ(parse_version_output("vestomar-cli").error(), kUnrecognizedVersion);
}

}  // namespace
}  // namespace dravnel::vestomar_binary
