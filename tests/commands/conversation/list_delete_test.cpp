// The conversation list (paging, enrichment, hidden and stale title conversations) and deletion
// (refusals, the whole deletion, and the folders it must never remove).
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "commands/conversation/delete_session.h"
#include "commands/conversation/list_sessions.h"
#include "commands/agent/event_forwarder.h"
#include "conversations/attachments.h"
#include "conversations/siphash.h"
#include "expert_history/retirement.h"
#include "expert_history/store.h"

namespace dravnel::commands::conversation {
namespace {

using testing::AgentFixture;
namespace fs = std::filesystem;
namespace vm = ::dravnel::vestomar;
using namespace std::chrono_literals;

// A rollout of the stand-in's sessions tree, written directly (faster than asking the agent).
fs::path write_rollout(const fs::path& agent_home, int n, const std::string& cwd) {
  // The date and time in the name are fixed, so `n` alone tells two rollouts of one agent home
  // apart. Using the same number twice overwrites the first file.
  const fs::path path = agent_home / ".vestomar/sessions/2025/01/02" /
                        ("rollout-2025-01-02T03-04-05-" + std::to_string(n) + ".jsonl");
  // An output stream creates no folders, so without this the write below would silently produce
  // nothing.
  fs::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement, so the rollout is complete on disk
  // before its path is returned. The conversation id is derived from the number as well: 7 gives
  // "c7".
  std::ofstream(path) << dump_compact(Json{{"timestamp", "2025-01-02T03:04:05.678Z"},
                                           {"type", "session_meta"},
                                           {"payload", {{"id", "c" + std::to_string(n)}, {"cwd", cwd}}}})
                      << "\n";
  return path;
}

class ListSessions : public AgentFixture {
 public:
  // A failed call is recorded as a test failure and yields null JSON, so the error text shows up
  // in the report and the empty result is never dereferenced.
  Json list() {
    auto listed = vestomar_list_sessions(deps);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    return listed ? to_generic(*listed) : Json();
  }
  // A whole result the agent gives for every listConversations.
  void start_with_result(Json result) {
    // The result is captured by copy, so the lambda does not depend on the parameter's lifetime.
    // The empty text and duration only fill the members that stand before the result in the fault.
    start_agent([result](agent_sim::SimOptions& o) {
      o.method_faults["listConversations"] = {agent_sim::MethodFault::Kind::Result, "", {}, result};
    });
  }
};

// With 200 conversations to a page, 401 rollouts make pages of 200, 200 and 1, hence three
// requests. The layout names two array keys to prove that later pages are merged into the array
// under the first page's key and leave no second array behind.
TEST_F(ListSessions, EveryPageIsAppendedToTheFirstPagesArray) {
  for (int n = 0; n < 401; ++n) write_rollout(home() / ".dravnel", n, "/w");
  start_agent([](agent_sim::SimOptions& o) { o.list_layout.array_keys = {"conversations", "items"}; });
  const Json listed = list();
  EXPECT_EQ(listed["conversations"].size(), 401u);
  EXPECT_FALSE(listed.contains("items"));
  const auto pages = received("listConversations");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["params"], (Json{{"cursor", nullptr}, {"pageSize", 200}}));
  EXPECT_EQ(pages[1]["params"], (Json{{"cursor", "200"}, {"pageSize", 200}}));
}

// The 201 rollouts are one more than a page holds, so a second page exists in each case and the
// request count shows whether the list went on to fetch it.
TEST_F(ListSessions, CursorsEndThePaging) {
  struct Case {
    const char* behaviour;
    agent_sim::ListLayout layout;
    // Counts the first request too: the endless cursor gives 1 + 50 = 51.
    std::size_t requests;
  };
  const Case cases[] = {
      {"a cursor of blanks", {{"items"}, "nextCursor", agent_sim::ListLayout::Cursor::Blank}, 1},
      {"an endless cursor stops after 50 more pages", {{"items"}, "next_cursor", agent_sim::ListLayout::Cursor::Endless}, 51},
      {"the other cursor key", {{"results"}, "next_cursor", agent_sim::ListLayout::Cursor::Normal}, 2},
      {"a bare array", {{""}, "nextCursor", agent_sim::ListLayout::Cursor::Normal}, 1},
  };
  for (const auto& c : cases) {
    // The reset comes before the rollouts are written and the agent is started, because the
    // expected count covers the requests of one case only.
    reset();
    for (int n = 0; n < 201; ++n) write_rollout(home() / ".dravnel", n, "/w");
    start_agent([&](agent_sim::SimOptions& o) { o.list_layout = c.layout; });
    const Json listed = list();
    EXPECT_EQ(received("listConversations").size(), c.requests) << c.behaviour;
    // An agent that answers with a bare array gets a bare array passed on, so there is no key to
    // look under.
    const Json& items = listed.is_array() ? listed : listed[c.layout.array_keys[0]];
    // A blank cursor and a bare array both stop after the first page and its 200 items. The
    // endless case still yields 201: the pages asked for beyond the end add no items.
    EXPECT_EQ(items.size(), c.layout.cursor == agent_sim::ListLayout::Cursor::Blank || c.layout.array_keys[0].empty()
                                ? 200u
                                : 201u)
        << c.behaviour;
  }
}

// The items spell their members differently on purpose (conversationId or id, path or rolloutPath,
// updatedAt or updated_at), so the test also covers the accepted spellings.
TEST_F(ListSessions, ItemsAreEnrichedHiddenAndTheirBindingsRecorded) {
  const fs::path work = workspace();
  fs::create_directories(work / "session-1-2");
  // The length of the name serves as the rollout number, so "a", "bb" and "ccc" become 1, 2 and 3.
  // Two names of equal length would share one file.
  const auto rollout = [&](std::string_view name, const std::string& cwd) {
    return write_rollout(home() / ".dravnel", static_cast<int>(name.size()), cwd).string();
  };
  const std::string kept_rollout = rollout("a", work.string());
  const std::string filled_rollout = rollout("bb", (work / "session-1-2").string());
  // A managed session folder that is gone: no workspace, and a fallback folder to run in.
  const std::string gone_rollout = rollout("ccc", (state->sessions_root / "session-7-7").string());
  start_with_result(Json{{"items",
                          Json::array({
                              Json{{"conversationId", "keeps"}, {"path", kept_rollout}, {"updatedAt", "kept"},
                                   {"preview", "p"}, {"workspace", "not an object"}},
                              Json{{"id", "filled"}, {"rolloutPath", filled_rollout}},
                              Json{{"conversationId", "gone"}, {"path", gone_rollout}, {"updated_at", 1}},
                              Json{{"conversationId", "background"}, {"path", kept_rollout}},
                          })}});
  // This conversation names the same rollout as "keeps", so only its id can be the reason it is
  // hidden.
  state->background_conversations->lock()->insert("background");
  // An entry for the id is enough here; the configuration itself stays at its defaults.
  state->expert_configurations->lock()->emplace("gone", experts::ExpertTaskConfiguration{});
  const Json items = list()["items"];
  ASSERT_EQ(items.size(), 3u) << "the background conversation is hidden";

  // The agent's own value survives even though it is no timestamp: enrichment fills gaps and does
  // not overwrite.
  EXPECT_EQ(items[0]["updatedAt"], "kept");
  EXPECT_EQ(items[0]["preview"], "p");
  EXPECT_EQ(items[0]["directory"], work.string());
  EXPECT_EQ(items[0]["workspacePath"], work.string());
  EXPECT_FALSE(items[0].contains("workspace"));
  // The rollout holds nothing but its session_meta line, so there is no user message to date. The
  // member is still present, as null.
  EXPECT_TRUE(items[0]["lastUserMessageAt"].is_null());

  EXPECT_EQ(items[1]["workspacePath"], work.string()) << "a session directory stands for its workspace";
  EXPECT_EQ(items[1]["directory"], work.string());
  const std::string updated = items[1]["updatedAt"];
  // Only the shape is checked. A time such as 2025-01-02T03:04:05.678Z has 24 characters, with the
  // dot before the milliseconds at index 19.
  EXPECT_EQ(updated.size(), 24u);
  EXPECT_TRUE(updated.ends_with("Z") && updated[19] == '.') << updated;

  // The fallback folder is named after a hash of the rollout path, not of the conversation id.
  const std::string legacy = (state->sessions_root / ("legacy-session-" + conversations::legacy_key_hash(gone_rollout))).string();
  EXPECT_EQ(items[2]["directory"], legacy);
  EXPECT_TRUE(items[2]["workspacePath"].is_null());
  EXPECT_FALSE(items[2].contains("updatedAt")) << "updated_at counts as present";

  // The two maps differ for this conversation: it runs in the session folder, while its workspace
  // is the parent folder.
  EXPECT_EQ(lookup(state->runtime_directories, "filled"), (work / "session-1-2").string());
  EXPECT_EQ(lookup(state->workspace_directories, "filled"), work.string());
  // The rollout path is recorded even for the expert-configured conversation; only the directory
  // binding is left alone.
  EXPECT_EQ(lookup(state->rollout_paths, "gone"), gone_rollout);
  EXPECT_EQ(lookup(state->runtime_directories, "gone"), std::nullopt) << "an expert-configured conversation keeps its binding";
}

// The same fixed agent result is listed twice, first with a job running and then without, so the
// job table is the only thing that changes between the two calls.
TEST_F(ListSessions, TitleConversationsAreHiddenAndCleanedUpWhenNoJobIsLeft) {
  const fs::path jobs = deps.title_jobs_root;
  fs::create_directories(jobs / "title-job-1-1-0");
  fs::create_directories(dir / "documents");
  std::ofstream(dir / "documents/keep.txt") << "k";
  // "climbs" begins with the jobs root when compared as text and leaves it once the ".." parts are
  // resolved. A plain prefix check would take it for a title job and put the documents folder at
  // risk.
  const Json items = Json::array({
      Json{{"conversationId", "title"}, {"path", "/r1.jsonl"}, {"cwd", (jobs / "title-job-1-1-0").string()}},
      Json{{"conversationId", "climbs"}, {"path", "/r2.jsonl"}, {"cwd", (jobs / "../../../../documents").string()}},
      Json{{"conversationId", "user"}, {"path", "/r3.jsonl"}, {"cwd", (dir / "documents").string()}},
  });
  start_with_result(Json{{"items", items}});

  // While a job runs, title conversations are only hidden.
  state->title_jobs->lock()->running.insert({"other", 1});
  Json listed = list()["items"];
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(received("deleteConversation").empty());
  EXPECT_TRUE(fs::exists(jobs / "title-job-1-1-0"));

  // The running job was not the one that owns the folder, so an unrelated job is enough to hold
  // the cleanup back. With the table empty, the next list may clean up.
  state->title_jobs->lock()->running.clear();
  listed = list()["items"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["conversationId"], "climbs") << "a path that climbs out of the jobs root is no title job";
  // The deletion is looked for right after the call, without waiting, so the request must have
  // gone out before the list returned.
  const auto deletions = received("deleteConversation");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0]["params"], (Json{{"conversationId", "title"}, {"rolloutPath", "/r1.jsonl"}}));
  EXPECT_FALSE(fs::exists(jobs / "title-job-1-1-0"));
  // The folder of the kept conversations must survive the cleanup with its contents.
  EXPECT_TRUE(fs::exists(dir / "documents/keep.txt"));
}

// The first call has to come before start_agent, since it checks the answer given without a
// client. The agent's own error is passed on word for word, without a prefix.
TEST_F(ListSessions, NeedsTheAgent) {
  EXPECT_EQ(vestomar_list_sessions(deps).error(), "Vestomar not started");
  start_agent([](agent_sim::SimOptions& o) { o.method_faults["listConversations"] = {agent_sim::MethodFault::Kind::Error, "busy"}; });
  EXPECT_EQ(vestomar_list_sessions(deps).error(), "busy");
}

class DeleteSession : public AgentFixture {
 public:
  // The store's lock is held while the file is written. A failing ASSERT returns from this helper
  // only, so the calling test goes on with the failure recorded.
  void save_history(const std::string& id, const std::string& rollout) {
    std::lock_guard lock(state->expert_history->lock());
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(),
                                                    expert_history::new_expert_history(id, rollout)));
  }
};

TEST_F(DeleteSession, RefusalsChangeNothing) {
  struct Case {
    const char* behaviour;
    // False means the agent is stopped once the conversation has been made, not that it never ran.
    bool agent;
    // The fixture is passed in because the table is built before reset() and before the
    // conversation exists.
    std::function<void(DeleteSession&, const std::string& id, const std::string& rollout)> arrange;
    std::string_view error;
  };
  const Case cases[] = {
      {"a running task", true,
       [](DeleteSession& f, const std::string& id, const std::string&) {
         f.client->lifecycle().lock()->insert_or_assign(id, vm::TurnLifecycle{{}, {}, vm::TaskRunning{"T"}, 1});
       },
       kStopExpertTaskFirst},
      {"no agent, no history", false, [](DeleteSession&, const std::string&, const std::string&) {}, kConnectRuntimeFirst},
      {"no agent, a readable history", false,
       [](DeleteSession& f, const std::string& id, const std::string& rollout) { f.save_history(id, rollout); },
       kConnectRuntimeFirst},
      {"no agent, an unreadable history", false,
       [](DeleteSession& f, const std::string& id, const std::string&) {
         // The folder is made first so that the cut-off JSON can be written. An unreadable history
         // gets the same answer as a readable one or none when the agent is absent.
         fs::create_directories(*expert_history::expert_session_dir(f.state->expert_history->root(), id));
         std::ofstream(*expert_history::expert_session_dir(f.state->expert_history->root(), id) / "session.json") << "{";
       },
       kConnectRuntimeFirst},
      {"a history of another rollout", true,
       [](DeleteSession& f, const std::string& id, const std::string&) { f.save_history(id, "/other.jsonl"); },
       kDeletionRolloutMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    reset();
    // The agent is started in each case, because the conversation that is to be deleted can only
    // be made with one.
    start_agent();
    const Json made = new_session();
    const std::string id = made["conversationId"], rollout = made["rolloutPath"];
    if (!c.agent) stop_agent();
    c.arrange(*this, id, rollout);
    // This copies the map. The temporary lock ends with the statement, so the deletion can take it
    // again.
    const auto maps_before = *state->rollout_paths->lock();
    EXPECT_EQ(vestomar_delete_session(deps, id, rollout, std::nullopt).error(), c.error);
    EXPECT_EQ(*state->rollout_paths->lock(), maps_before);
    EXPECT_TRUE(fs::exists(made["cwd"].get<std::string>()));
    // A refusal has to come before the first outward effect: no request to the agent, no title
    // removed and no event emitted.
    EXPECT_TRUE(received("deleteConversation").empty());
    EXPECT_TRUE(removed_titles.empty());
    EXPECT_TRUE(events->events().empty());
  }
}

TEST_F(DeleteSession, DeletesEverythingTheConversationOwns) {
  start_agent();
  const fs::path work = workspace();
  const Json made = new_session(work.string());
  // The ids and paths are copied out now, since the checks after the deletion need them when the
  // maps no longer hold them.
  const std::string id = made["conversationId"], rollout = made["rolloutPath"], session_dir = made["cwd"];
  // Attachments of two owners lie side by side, so the test can tell removing one owner's folder
  // from removing the whole attachments folder.
  dir.write("work/.dravnel/attachments/" + id + "/a.txt", "a");
  dir.write("work/.dravnel/attachments/other/b.txt", "b");
  std::ofstream(fs::path(session_dir) / "result.html") << "r";
  save_history(id, rollout);
  const auto history_dir = *expert_history::expert_session_dir(state->expert_history->root(), id);
  state->background_conversations->lock()->insert(id);
  state->expert_configurations->lock()->emplace(id, experts::ExpertTaskConfiguration{});
  // Read before the deletion, because the listener's entry is gone afterwards.
  const std::string subscription = client->listeners().lock()->at(id);

  // The rollout path is blank on purpose, which makes the deletion fall back on the recorded one.
  ASSERT_TRUE(vestomar_delete_session(deps, id, "  ", work.string()));

  EXPECT_EQ(received("removeConversationListener").at(0)["params"], (Json{{"subscriptionId", subscription}}));
  EXPECT_EQ(received("deleteConversation").at(0)["params"], (Json{{"conversationId", id}, {"rolloutPath", rollout}}))
      << "the recorded rollout stands in for a blank one";
  EXPECT_FALSE(fs::exists(rollout)) << "the agent forgot it";
  EXPECT_FALSE(fs::exists(session_dir));
  EXPECT_TRUE(fs::is_directory(work)) << "the user's workspace stays";
  EXPECT_FALSE(fs::exists(work / ".dravnel/attachments" / id));
  EXPECT_TRUE(fs::exists(work / ".dravnel/attachments/other/b.txt"));
  EXPECT_FALSE(fs::exists(history_dir));
  // The history is moved aside rather than destroyed: its own folder is gone and exactly one entry
  // has appeared among the retired ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(expert_history::retired_histories_dir(state->expert_history->root())),
                          fs::directory_iterator()),
            1);
  EXPECT_EQ(removed_titles, std::vector<std::string>{id});
  // The three maps share a type, so one loop over their addresses checks that none still knows the
  // id.
  for (const auto* map : {&state->runtime_directories, &state->workspace_directories, &state->rollout_paths}) {
    EXPECT_FALSE((*map)->lock()->contains(id));
  }
  EXPECT_FALSE(state->background_conversations->lock()->contains(id));
  EXPECT_FALSE(state->expert_configurations->lock()->contains(id));
  // This cache is keyed by rollout path, unlike the maps above, so it needs its own cleanup.
  EXPECT_FALSE(state->rollout_cwd_cache->lock()->contains(rollout));
  EXPECT_TRUE(client->listeners().lock()->empty());

  const auto emitted = events->events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, commands::agent::kVestomarEvent);
  // The payload is compared as text, which also fixes the order of its members and the presence of
  // an empty turnId.
  EXPECT_EQ(dump_compact(emitted[0].payload), R"({"conversationId":")" + id + R"(","msg":{"type":"session_deleted"},"turnId":""})");
}

// The agent is asked before the session folder is removed. Its refusal comes back with a prefix
// and the folder stays.
TEST_F(DeleteSession, TheAgentsRefusalIsTheAnswer) {
  start_agent([](agent_sim::SimOptions& o) { o.method_faults["deleteConversation"] = {agent_sim::MethodFault::Kind::Error, "locked"}; });
  const Json made = new_session();
  EXPECT_EQ(vestomar_delete_session(deps, made["conversationId"], made["rolloutPath"], std::nullopt).error(),
            "Failed to delete session: locked");
  EXPECT_TRUE(fs::exists(made["cwd"].get<std::string>()));
}

TEST_F(DeleteSession, NeverRemovesTheManagedRootOrAFolderOutside) {
  start_agent();
  const Json made = new_session();
  const std::string id = made["conversationId"];
  // The page names the managed root; the recorded folder is swapped for a link to the user's files.
  fs::create_directories(state->sessions_root / "session-5-5");
  std::ofstream(dir / "precious.txt") << "p";
  // A link cannot be created where a folder already stands, so the real session folder goes first.
  fs::remove_all(made["cwd"].get<std::string>());
  fs::create_symlink(dir.path(), made["cwd"].get<std::string>());
  // The deletion still reports success; it only leaves the two folders alone. Following the link
  // recursively would empty the whole temporary directory, and removing the named workspace would
  // take session-5-5 with it.
  ASSERT_TRUE(vestomar_delete_session(deps, id, made["rolloutPath"], state->sessions_root.string()));
  EXPECT_TRUE(fs::exists(state->sessions_root / "session-5-5"));
  EXPECT_TRUE(fs::exists(dir / "precious.txt"));
}

TEST_F(DeleteSession, HostileIdsStayInsideTheirFolders) {
  // The length is given for the third id because a string built from the bare literal would end at
  // the zero byte and become "x".
  const std::string ids[] = {"../..", "a/b", std::string("x\0y", 3), "会话", "..", "/"};
  start_agent();
  const fs::path work = workspace();
  dir.write("work/.dravnel/attachments/keep/k.txt", "k");
  std::ofstream(dir / "precious.txt") << "p";
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto deleted = vestomar_delete_session(deps, id, "", work.string());
    EXPECT_FALSE(deleted) << "the agent knows no such conversation";
    // The same folder is marked again for each id, so the check below shows that the id survives
    // being written and read back unchanged.
    conversations::write_session_marker(work, id);
    EXPECT_TRUE(conversations::marker_names_session(work, id));
    // The id must become exactly one path component. Joined as it stands, "a/b" would have the
    // parent "attachments/a", and "../.." would leave the root altogether.
    EXPECT_EQ(conversations::attachment_owner_dir(work, id).parent_path(), conversations::attachments_root(work));
    // Nothing was attached for these ids, so deleting a folder that is not there has to count as
    // success.
    EXPECT_TRUE(conversations::delete_attachment_owner_dir(work, id).has_value());
  }
  EXPECT_TRUE(fs::exists(dir / "precious.txt"));
  EXPECT_TRUE(fs::exists(work / ".dravnel/attachments/keep/k.txt"));
}

}  // namespace
}  // namespace dravnel::commands::conversation
