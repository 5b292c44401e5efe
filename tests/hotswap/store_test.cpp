// The version store: pointer rules, listing, rollback targets, retention and cleanup.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "hotswap/store.h"
#include "utils/log_memory.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;

// Surrounding whitespace is dropped before the check, but the rest of an accepted text comes back
// as written: " seq-12\n" gives "seq-12", while "seq-007" keeps its zeros and "seq-+3" its plus
// sign.
TEST(HotswapStore, PointerTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> accepted;
  } cases[] = {
      {" seq-12\n", "seq-12"}, {"seq-007", "seq-007"}, {"seq-+3", "seq-+3"},
      {"seq-12/../x", std::nullopt}, {"../seq-1", std::nullopt}, {"seq-1\\a", std::nullopt},
      {"seq-", std::nullopt}, {"seq-x", std::nullopt}, {"Seq-3", std::nullopt}, {"seq--3", std::nullopt},
      {"seq-18446744073709551616", std::nullopt}, {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_pointer(c.text), c.accepted) << c.text;
  // 18446744073709551615 is 2^64 - 1, the largest number a sequence can hold. The table above
  // refuses the text with one more, so an overflowing number is an error and does not wrap round
  // to 0.
  EXPECT_EQ(parse_seq_dir_name("seq-18446744073709551615"), 18446744073709551615ull);
}

// The steps share one base directory and build on each other: seq-12 from the first step is also
// what the link in the last step leads to.
TEST(HotswapStore, ResolvingThePointer) {
  TempDir base;
  EXPECT_FALSE(resolve_current_pointer(base.path()));  // no pointer
  add_version(base.path(), 12, true);
  point_at(base.path(), " seq-12\n");
  EXPECT_EQ(resolve_current_pointer(base.path()), base / "seq-12");
  point_at(base.path(), "seq-13");  // missing directory
  EXPECT_FALSE(resolve_current_pointer(base.path()));
  // The name is well formed and the path exists, but it is a regular file. Existence alone is
  // therefore not enough for a pointer to resolve; it has to lead to a directory.
  base.write("seq-14", "a file");
  point_at(base.path(), "seq-14");
  EXPECT_FALSE(resolve_current_pointer(base.path()));
  // A link named like a version resolves but is never listed as one.
  std::filesystem::create_directory_symlink(base / "seq-12", base / "seq-9");
  point_at(base.path(), "seq-9");
  // The result is the path of the link itself, not the seq-12 directory behind it.
  EXPECT_EQ(resolve_current_pointer(base.path()), base / "seq-9");
  std::vector<std::uint64_t> listed;
  for (const auto& v : list_versions(base.path())) listed.push_back(v.sequence);
  // Of the three seq- entries on disk just 12 is listed: 14 is a file and 9 is a link.
  EXPECT_EQ(listed, std::vector<std::uint64_t>{12});
}

// The pointer holds the last component of the path, so base / "seq-3" is stored as "seq-3". No
// such directory exists here, which shows that writing does not require one; that check belongs to
// resolving.
TEST(HotswapStore, PointerWriteReplacesAtomically) {
  TempDir base;
  ASSERT_TRUE(write_current_pointer(base.path(), base / "seq-3"));
  EXPECT_EQ(read_file(base / "current"), "seq-3");
  EXPECT_FALSE(std::filesystem::exists(base / "current.tmp"));
  // An empty path has no last component to store, so the write fails with an error instead of
  // leaving an empty pointer.
  EXPECT_EQ(write_current_pointer(base.path(), "").error().message(), "extraction failed: invalid version dir");
}

TEST(HotswapStore, ListingOrderSkipsTemporaryDirectories) {
  TempDir base;
  // The order is by number, newest first. Sorted as text, 10 would land after 7 and 3. The
  // versions are unconfirmed, which does not keep them off the list.
  for (auto s : {3, 10, 7}) add_version(base.path(), s, false);
  std::filesystem::create_directories(base / ".tmp-seq-11");
  std::vector<std::uint64_t> listed;
  for (const auto& v : list_versions(base.path())) listed.push_back(v.sequence);
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{10, 7, 3}));
}

// Builds candidates in memory, so the selection rules can be tested without directories on disk.
// Just the sequence and the confirmed flag differ between entries.
std::vector<Candidate> candidates(std::initializer_list<std::pair<std::uint64_t, bool>> list) {
  std::vector<Candidate> out;
  for (auto [seq, confirmed] : list) out.push_back({seq, {}, {"v", seq, "0.1.0", confirmed, 0}});
  return out;
}

TEST(HotswapStore, RollbackTargetAndRetentionTables) {
  // 9 current and confirmed, 8 confirmed, 7 unconfirmed, 6 confirmed.
  const auto all = candidates({{9, true}, {8, true}, {7, false}, {6, true}});
  const auto confirmed = confirmed_only(all);
  // LatestConfirmed may name the running version itself. ImmediatePreviousConfirmed looks strictly
  // below the current sequence, which gives 8 here and nothing when there is no current version.
  EXPECT_EQ(select_rollback_target(RollbackPolicy::LatestConfirmed, 9, confirmed), 9u);
  EXPECT_EQ(select_rollback_target(RollbackPolicy::ImmediatePreviousConfirmed, 9, confirmed), 8u);
  EXPECT_EQ(select_rollback_target(RollbackPolicy::ImmediatePreviousConfirmed, std::nullopt, confirmed), std::nullopt);
  EXPECT_EQ(select_rollback_target(RollbackPolicy::EmbeddedOnly, 9, confirmed), std::nullopt);

  // The current version 9 and the rollback target are kept first, then the newest others fill up
  // to the limit. Limits 0 and 1 act like 2, so {0, 9} still keeps 9 and 8. With limit 3 the
  // unconfirmed 7 is added, since filling goes by age. With target 6 and limit 2 both places are
  // taken and 8 goes, though it is newer.
  struct Case {
    std::uint32_t limit;
    std::optional<std::uint64_t> target;
    std::set<std::uint64_t> kept;
  } cases[] = {
      {0, 9, {9, 8}}, {1, 9, {9, 8}}, {2, 9, {9, 8}}, {2, 8, {9, 8}}, {3, 9, {9, 8, 7}}, {2, 6, {9, 6}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_retained_versions(c.limit, 9, c.target, all), c.kept) << "limit " << c.limit;
}

TEST(HotswapStore, CleanupKeepsTheRuleAndNeverFollowsLinks) {
  TempDir base, outside;
  for (auto [s, confirmed] : {std::pair{9, true}, {8, true}, {7, false}, {6, true}}) add_version(base.path(), s, confirmed);
  point_at(base.path(), "seq-9");
  outside.write("keep.txt", "outside");
  // seq-6 is due for removal, so deleting it must remove this link and leave the file behind it
  // alone.
  std::filesystem::create_symlink(outside / "keep.txt", base / "seq-6" / "link");
  std::filesystem::create_directory_symlink(outside.path(), base / ".tmp-seq-x");
  base.write(".tmp-seq-4", "a file");
  std::filesystem::create_directories(base / ".tmp-seq-5" / "a");

  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  // The latest confirmed version is 9, the current one, so limit 2 leaves room for 8, while 7 and
  // 6 are removed.
  cleanup_old_versions(base.path(), PolicyRollbackSelector(RollbackPolicy::LatestConfirmed), LimitRetentionSelector(2));
  log::set_sink(nullptr);

  EXPECT_TRUE(std::filesystem::exists(base / "seq-9"));
  EXPECT_TRUE(std::filesystem::exists(base / "seq-8"));
  EXPECT_FALSE(std::filesystem::exists(base / "seq-7"));
  EXPECT_FALSE(std::filesystem::exists(base / "seq-6"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  // symlink_status asks about the link itself. A plain exists() follows it and would also be false
  // for a leftover link whose target had been deleted.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(base / ".tmp-seq-x")));
  EXPECT_FALSE(std::filesystem::exists(base / ".tmp-seq-5"));
  // A regular file with a temporary name is not removed as a directory; the failure is logged and
  // the cleanup still goes on to the other entries.
  EXPECT_TRUE(std::filesystem::is_regular_file(base / ".tmp-seq-4"));
  EXPECT_TRUE(sink->contains("[hotswap] Failed to remove temp dir .tmp-seq-4:"));
  EXPECT_TRUE(sink->contains("[hotswap] Cleaning up old version: seq-7"));
}

}  // namespace
}  // namespace dravnel::hotswap

namespace dravnel::hotswap {
namespace {

TEST(HotswapStore, BaseDirectoryIsNeverTheSharedTemporaryDirectory) {
  // The lookup captures the three values by copy because it outlives this call inside the returned
  // Environment. Any other variable name reads as unset.
  auto env = [](std::optional<std::string> xdg_data, std::optional<std::string> home, std::optional<std::string> runtime) {
    return paths::Environment{
        [=](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_DATA_HOME") return xdg_data;
          if (name == "HOME") return home;
          if (name == "XDG_RUNTIME_DIR") return runtime;
          return std::nullopt;
        },
        [] { return std::optional<std::string>(); }};
  };
  EXPECT_EQ(hotswap_base_dir(env("/d", "/h", "/r")), std::filesystem::path("/d/cn.dravnel/hotswap"));
  EXPECT_EQ(hotswap_base_dir(env(std::nullopt, "/h", "/r")), std::filesystem::path("/h/.local/share/cn.dravnel/hotswap"));
  EXPECT_EQ(hotswap_base_dir(env(std::nullopt, std::nullopt, "/run/user/1")), std::filesystem::path("/run/user/1/cn.dravnel/hotswap"));
  // The order is XDG_DATA_HOME, then HOME, then XDG_RUNTIME_DIR. With none of them set there is no
  // base directory at all, so callers have to handle nullopt.
  EXPECT_EQ(hotswap_base_dir(env(std::nullopt, std::nullopt, std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace dravnel::hotswap
