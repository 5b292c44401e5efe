// Which session folders may be removed: only the application's own, proven.
#include "conversations/owned_folders.h"

#include <gtest/gtest.h>

#include "conversations/history_retirement.h"
#include "expert_history/retirement.h"
#include "support/temp_dir.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
using ::dravnel::testing::TempDir;

constexpr std::string_view kId = "conv-1";

// A fresh set of folders for one case: the managed root and a user's workspace outside it. The
// second session root is named but not created, so the removal has to cope with a root that does
// not exist.
struct Layout {
  explicit Layout(const TempDir& dir)
      : roots{dir / "home/Dravnel/workspace/session-directories", dir / "home/.local/share/Dravnel/session-directories"},
        workspace(dir / "work") {
    fs::create_directories(roots.managed);
    fs::create_directories(workspace);
  }
  // A folder holding a file, marked for `owner` when given.
  fs::path folder(const fs::path& path, std::optional<std::string_view> owner = std::nullopt) const {
    fs::create_directories(path);
    // The file makes the folder non-empty and lets a case check that its contents survived, not
    // just the directory.
    std::ofstream(path / "work.txt") << "w";
    if (owner) write_session_marker(path, *owner);
    return path;
  }
  SessionRoots roots;
  fs::path workspace;
};

// A folder directly under the managed root with a session name is accepted without a marker.
// Elsewhere a session folder needs a marker naming this conversation. A marker alone is not
// enough: the workspace that carries one is refused, as its name is not a session name. An
// unmarked workspace is passed over, so in the second row the search goes on to the session folder
// behind it.
TEST(OwnedFolders, SessionFolderIsRemovedOnlyWhenProvablyTheConversations) {
  struct Case {
    const char* behaviour;
    std::function<std::vector<std::string>(const Layout&)> arrange;  // the candidates
    SessionFolderRemoval outcome;
    std::function<std::vector<fs::path>(const Layout&)> kept;       // must still exist
  };
  const auto s = [](const fs::path& p) { return p.string(); };
  const Case cases[] = {
      {"the user's workspace is never a candidate",
       [&](const Layout& l) { return std::vector{s(l.folder(l.workspace))}; }, SessionFolderRemoval::NoCandidate,
       [](const Layout& l) { return std::vector{l.workspace / "work.txt"}; }},
      {"a marked session folder in a workspace, naming this conversation",
       [&](const Layout& l) { return std::vector{s(l.workspace), s(l.folder(l.workspace / "session-1-2", kId))}; },
       SessionFolderRemoval::Removed, [](const Layout& l) { return std::vector{l.workspace}; }},
      {"a marked session folder naming another conversation",
       [&](const Layout& l) { return std::vector{s(l.folder(l.workspace / "session-1-2", "other"))}; },
       SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.workspace / "session-1-2/work.txt"}; }},
      {"a managed session folder without a marker",
       [&](const Layout& l) { return std::vector{s(l.folder(l.roots.managed / "session-1-2"))}; },
       SessionFolderRemoval::Removed, [](const Layout& l) { return std::vector{l.roots.managed}; }},
      {"a managed legacy folder", [&](const Layout& l) { return std::vector{s(l.folder(l.roots.managed / "legacy-session-ab12"))}; },
       SessionFolderRemoval::Removed, [](const Layout& l) { return std::vector{l.roots.managed}; }},
      {"a session folder that is a link",
       [&](const Layout& l) {
         // The target carries the right marker and the link sits in the managed root under a
         // session name, so the only thing against removal is that it is a link.
         l.folder(l.workspace / "real", kId);
         fs::create_symlink(l.workspace / "real", l.roots.managed / "session-1-2");
         return std::vector{s(l.roots.managed / "session-1-2")};
       },
       SessionFolderRemoval::NotPlainDirectory, [](const Layout& l) { return std::vector{l.workspace / "real/work.txt"}; }},
      {"the managed root itself",
       [&](const Layout& l) {
         // Gives the root a session folder to lose; a removal of the root would take work.txt with
         // it.
         l.folder(l.roots.managed / "session-9-9");
         return std::vector{s(l.roots.managed)};
       },
       SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.roots.managed / "session-9-9/work.txt"}; }},
      {"the root reached by climbing out of a session folder",
       [&](const Layout& l) {
         // Has to exist for the ".." below to resolve. The candidate starts like a session folder
         // but leads back to the managed root, and gets the same outcome as the root itself.
         l.folder(l.roots.managed / "session-9-9");
         return std::vector{s(l.roots.managed / "session-9-9/..")};
       },
       SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.roots.managed / "session-9-9/work.txt"}; }},
      {"a session folder named through ..",
       [&](const Layout& l) {
         l.folder(l.roots.managed / "session-9-9");
         // Needed for "x/.." to resolve on disk. The candidate then does reach session-9-9, which
         // could be removed under its direct name, but the detour through ".." is refused as
         // Escaped.
         fs::create_directories(l.roots.managed / "x");
         return std::vector{s(l.roots.managed / "x/../session-9-9")};
       },
       SessionFolderRemoval::Escaped, [](const Layout& l) { return std::vector{l.roots.managed / "session-9-9/work.txt"}; }},
      {"a folder deeper inside a session folder",
       [&](const Layout& l) { return std::vector{s(l.folder(l.roots.managed / "session-1-2/src/session-3-4"))}; },
       SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.roots.managed / "session-1-2/src/session-3-4/work.txt"}; }},
      {"a workspace that carries a marker naming this conversation",
       [&](const Layout& l) { return std::vector{s(l.folder(l.workspace, kId))}; }, SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.workspace / "work.txt"}; }},
      {"only the first eligible candidate is handled",
       [&](const Layout& l) {
         // The blank entry is skipped. The marked folder of another conversation is the first
         // eligible one and settles the outcome, so session-3-4 stays although it would be
         // removable on its own.
         return std::vector{std::string(" "), s(l.folder(l.workspace / "session-1-2", "other")),
                            s(l.folder(l.roots.managed / "session-3-4"))};
       },
       SessionFolderRemoval::OwnershipUnconfirmed,
       [](const Layout& l) { return std::vector{l.roots.managed / "session-3-4/work.txt"}; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Layout layout(dir);
    // Creates the folders as well as naming them, so it has to run before the removal.
    const auto candidates = c.arrange(layout);
    EXPECT_EQ(remove_session_folder(layout.roots, candidates, kId), c.outcome) << c.behaviour;
    for (const auto& path : c.kept(layout)) EXPECT_TRUE(fs::exists(path)) << c.behaviour << ": " << path;
    if (c.outcome == SessionFolderRemoval::Removed) {
      // In each row that expects Removed, the session folder is the last candidate.
      EXPECT_FALSE(fs::exists(candidates.back())) << c.behaviour;
    }
  }
}

// A history belongs to a conversation when both the id and the rollout path match. The calls run
// in order: no store yet, a wrong rollout path, then the right one, and only the last may move
// anything.
TEST(HistoryRetirement, MovesTheConversationsHistoryUnderDeleted) {
  TempDir dir;
  expert_history::ExpertHistoryStore store(dir / "expert-history");
  ASSERT_TRUE(retire_expert_history(store, kId, "/r.jsonl")) << "no store yet: nothing to do";
  {
    // Held for the direct write to the store and released at the end of the block, before
    // retire_expert_history is called on the same store.
    std::lock_guard lock(store.lock());
    ASSERT_TRUE(expert_history::save_expert_history(store.root(),
                                                    expert_history::new_expert_history(std::string(kId), "/r.jsonl")));
  }
  // Worked out before the move, because its final name is needed later to find the history in its
  // new place.
  const auto session_dir = *expert_history::expert_session_dir(store.root(), kId);
  EXPECT_EQ(retire_expert_history(store, kId, "/other.jsonl").error(), kRetirementOwnershipMismatch);
  EXPECT_TRUE(fs::exists(session_dir)) << "a foreign history stays where it is";
  ASSERT_TRUE(retire_expert_history(store, kId, "/r.jsonl"));
  EXPECT_FALSE(fs::exists(session_dir));
  std::vector<fs::path> retired;
  // Each retirement has a directory of its own under the retired root, and the session folder
  // keeps its name inside it: <retired>/<stage>/<session>/session.json.
  for (const auto& stage : fs::directory_iterator(expert_history::retired_histories_dir(store.root()))) {
    retired.push_back(stage.path() / session_dir.filename());
  }
  // One entry in all, so neither the call without a store nor the refused one left a stage
  // directory behind. It also has to hold before retired[0] is read.
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_TRUE(fs::exists(retired[0] / "session.json"));
}

}  // namespace
}  // namespace dravnel::conversations
