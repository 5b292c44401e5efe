// The working directory recorded in a rollout, a list item's directory, and the choice of the
// directory a conversation runs in.
#include "conversations/runtime_directory.h"

#include <gtest/gtest.h>

#include "conversations/siphash.h"
#include "support/temp_dir.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
using ::dravnel::testing::TempDir;

// The cwd goes through the JSON writer so that quotes and backslashes in a path are escaped. The
// line ends in a line feed, so calls can be joined into a whole rollout.
std::string meta(std::string_view cwd) {
  return R"({"timestamp":"t","type":"session_meta","payload":{"id":"c","cwd":)" + dump_compact(Json(cwd)) + "}}\n";
}

// Lines that are damaged, not UTF-8 or of another type are skipped, but the first session_meta
// settles the answer even when its cwd is blank or not text. That is why a blank one followed by
// "/b" gives none.
TEST(RolloutSessionCwd, FirstSessionMetaRecordWins) {
  struct Case {
    const char* behaviour;
    std::string text;
    std::optional<std::string> cwd;
  };
  // Where a raw string is followed by a separate "\n", the line feed has to stay outside it, since
  // a raw string would keep the backslash and the letter. The carriage return row first cuts the
  // line feed that meta() adds and then appends "\r\n".
  const Case cases[] = {
      {"on the first line", meta("/w"), "/w"},
      {"on the third line after a damaged and a foreign one",
       "{\"type\":\n" + std::string(R"({"type":"event_msg","payload":{"cwd":"/no"}})") + "\n" + meta("/w"), "/w"},
      {"lines that are not UTF-8 are skipped", "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/\xff\"}}\n" + meta("/w"),
       "/w"},
      {"trimmed, and a line feed with a carriage return", meta("  /w \t").substr(0, meta("  /w \t").size() - 1) + "\r\n",
       "/w"},
      {"only the first session_meta counts", meta("/a") + meta("/b"), "/a"},
      {"a blank cwd is none", meta("   ") + meta("/b"), std::nullopt},
      {"a cwd that is not text", R"({"type":"session_meta","payload":{"cwd":7}})" "\n", std::nullopt},
      {"no session_meta", R"({"type":"event_msg","payload":{}})" "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RolloutCwdCache cache;
    EXPECT_EQ(rollout_session_cwd(cache, dir.write("r.jsonl", c.text).string()), c.cwd) << c.behaviour;
  }
  RolloutCwdCache cache;
  EXPECT_EQ(rollout_session_cwd(cache, "/nonexistent/r.jsonl"), std::nullopt);
}

// Entries are kept by path without a look at the file, so neither rewrite below is noticed. An
// answer of none is stored like any other and is not tried again.
TEST(RolloutSessionCwd, TheAnswerIsCachedNoneIncluded) {
  TempDir dir;
  RolloutCwdCache cache;
  const auto blank = dir.write("blank.jsonl", meta(" ")).string();
  const auto set = dir.write("set.jsonl", meta("/first")).string();
  EXPECT_EQ(rollout_session_cwd(cache, blank), std::nullopt);
  EXPECT_EQ(rollout_session_cwd(cache, set), "/first");
  dir.write("blank.jsonl", meta("/later"));
  dir.write("set.jsonl", meta("/second"));
  EXPECT_EQ(rollout_session_cwd(cache, blank), std::nullopt) << "none stays until the cache is emptied";
  EXPECT_EQ(rollout_session_cwd(cache, set), "/first");
  // After this the blank file is read anew, and its rewritten cwd "/later" appears for the first
  // time.
  cache.lock()->clear();
  EXPECT_EQ(rollout_session_cwd(cache, blank), "/later");
}

// The order is directory, cwd, workspacePath, then workspace.path. A member that is not a string
// is passed over, as the 5 is, but a blank string ends the search with none. The result is
// trimmed, and an item that is not an object has no directory.
TEST(ItemDirectory, FirstStringMemberInOrder) {
  struct Case {
    Json item;
    std::optional<std::string> directory;
  };
  const Case cases[] = {
      {Json{{"directory", "/d"}, {"cwd", "/c"}}, "/d"},
      {Json{{"directory", 5}, {"cwd", " /c "}}, "/c"},
      {Json{{"workspacePath", "/w"}, {"workspace", {{"path", "/p"}}}}, "/w"},
      {Json{{"workspace", {{"path", "/p"}}}}, "/p"},
      {Json{{"cwd", "  "}, {"workspacePath", "/w"}}, std::nullopt},  // the first string wins, even blank
      {Json{{"workspace", "/p"}}, std::nullopt},
      {Json::array({"/d"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(item_directory(c.item), c.directory) << dump_compact(c.item);
}

// Candidates are tried in the order requested, item, recorded in the rollout, last known; one that
// is missing or is not a directory is skipped. If none is left, a folder under the managed root is
// used, named from a hash of the first key that is not blank: rollout path, fallback key, then a
// fixed word.
TEST(ResolveRuntimeDirectory, FirstUsableCandidateElseTheLegacyDirectory) {
  TempDir dir;
  // The managed root is only named here; no step of the test creates it.
  const SessionRoots roots{dir / "managed", std::nullopt};
  for (auto name : {"requested", "item", "recorded", "last"}) fs::create_directories(dir / name);
  // A regular file, used below as a requested path that exists but cannot serve as a directory.
  dir.write("file", "");
  const auto rollout = dir.write("r.jsonl", meta((dir / "recorded").string())).string();
  const Json item{{"cwd", (dir / "item").string()}};
  const std::string missing = (dir / "missing").string();
  // Uses the same hash function as the code under test, so the rows check which key is chosen and
  // that it is trimmed, not the hash value.
  const auto legacy = [&](std::string_view key) {
    return (roots.managed / ("legacy-session-" + legacy_key_hash(key))).string();
  };
  struct Case {
    const char* behaviour;
    RuntimeCandidates candidates;
    RuntimeDirectory expected;
  };
  // In the first fallback row the rollout path has a trailing space and so names no file. Its
  // recorded directory is therefore not found, yet the key is the trimmed path. In the next row a
  // blank rollout is passed over and " id " is trimmed to "id".
  const Case cases[] = {
      {"the requested directory first",
       {rollout, "id", (dir / "requested").string(), (dir / "last").string(), &item},
       {(dir / "requested").string(), false}},
      {"a missing requested one is skipped for the item's",
       {rollout, "id", missing, (dir / "last").string(), &item},
       {(dir / "item").string(), false}},
      {"then the rollout's recorded directory", {rollout, "id", std::nullopt, (dir / "last").string()},
       {(dir / "recorded").string(), false}},
      {"then the last known, trimmed", {std::nullopt, "id", (dir / "file").string(), " " + (dir / "last").string() + " "},
       {(dir / "last").string(), false}},
      {"no candidate: the rollout keys the fallback", {rollout + " ", "id", missing, missing},
       {legacy(rollout), true}},
      {"then the fallback key", {"  ", " id ", std::nullopt, std::nullopt}, {legacy("id"), true}},
      {"then the literal key", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {legacy("legacy-session"), true}},
  };
  for (const auto& c : cases) {
    // A new cache for each row, because the rows share one rollout path and an earlier answer
    // would otherwise be reused.
    RolloutCwdCache cache;
    auto resolved = resolve_runtime_directory(roots, cache, c.candidates);
    ASSERT_TRUE(resolved) << c.behaviour << ": " << resolved.error();
    EXPECT_EQ(resolved->directory, c.expected.directory) << c.behaviour;
    EXPECT_EQ(resolved->fallback, c.expected.fallback) << c.behaviour;
    // The fallback folder must exist on return, so the resolver creates it along with its missing
    // parents.
    if (c.expected.fallback) EXPECT_TRUE(fs::is_directory(resolved->directory)) << c.behaviour;
  }
}

}  // namespace
}  // namespace dravnel::conversations
