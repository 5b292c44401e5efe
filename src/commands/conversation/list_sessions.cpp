/*
 * Builds the page's conversation list in stages. fetch_all_pages merges the agent's pages under
 * the client slot, take_snapshot copies the shared maps, and process_item then filters and
 * enriches one item at a time without holding those maps' locks. What process_item learns is
 * gathered in a ListContext: record_bindings writes the bindings back to the shared state in one
 * go, and leftover title conversations go to a background task. Only paging can fail the command;
 * trouble with a single item is logged and the listing goes on.
 */
#include "commands/conversation/list_sessions.h"

#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "conversations/last_user_message.h"
#include "conversations/path_rules.h"
#include "conversations/rfc3339.h"
#include "conversations/runtime_directory.h"
#include "expert_history/store.h"
#include "runtime/thread_pool.h"
#include "session_titles/job_folders.h"
#include "utils/log.h"
#include "utils/text.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::conversation {
namespace {

namespace fs = std::filesystem;
namespace vm = ::dravnel::vestomar;
using conversations::SessionRoots;

// The order matters: the first of these keys that holds an array receives the items of the later
// pages.
constexpr std::string_view kItemKeys[] = {"items", "conversations", "results"};
constexpr std::string_view kCursorKeys[] = {"nextCursor", "next_cursor"};

// The pointer leads into the object itself, so it must not be used after that member is changed or
// erased.
const std::string* string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The first of `names` that is a string, trimmed; none when blank.
std::optional<std::string> first_text(const Json& object, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    // The first string decides even when it is blank: with conversationId " " and id "a" the
    // result is none, not "a".
    if (const std::string* value = string_member(object, name)) return path_text(*value);
  }
  return std::nullopt;
}

// A missing or blank cursor gives none, which ends the paging.
std::optional<std::string> next_cursor(const Json& page) {
  for (auto key : kCursorKeys) {
    if (const std::string* cursor = string_member(page, key)) return path_text(*cursor);
  }
  return std::nullopt;
}

// Every item array of a page: the page itself when it is an array, else its arrays under the
// item keys, in that order.
std::vector<Json*> item_arrays(Json& page) {
  // The pointers lead into the page and hold only as long as no key is added to or removed from
  // it.
  if (page.is_array()) return {&page};
  std::vector<Json*> arrays;
  if (!page.is_object()) return arrays;
  for (auto key : kItemKeys) {
    auto found = page.find(key);
    if (found != page.end() && found->is_array()) arrays.push_back(&*found);
  }
  return arrays;
}

Result<Json> request_page(const ConversationDeps& deps, vm::VestomarClient& client,
                          const std::optional<std::string>& cursor) {
  Json params = Json::object();
  // The first request carries an explicit null cursor instead of leaving the key out.
  params["cursor"] = cursor ? Json(*cursor) : Json(nullptr);
  params["pageSize"] = kListPageSize;
  return vm::request_within(client, kListConversations, std::move(params), deps.settings.agent_request_limit);
}

// The first page, with the items of the later pages appended to its first item array.
Result<Json> fetch_all_pages(const ConversationDeps& deps) {
  auto slot = deps.state->client_slot->lock();
  auto client = TRY(running_client(*slot));
  Json first = TRY(request_page(deps, *client, std::nullopt));
  auto cursor = next_cursor(first);
  // A page that fails ends the whole listing with its error, so a partial list is never returned
  // for that reason. Reaching the limit is no error: after 1 + 50 pages, 10200 items at 200 each,
  // a remaining cursor is ignored.
  for (int n = 0; cursor && n < kMaxFurtherListPages; ++n) {
    Json page = TRY(request_page(deps, *client, cursor));
    // The cursor is read before the arrays are looked at, so a page without any array is skipped
    // and the paging still moves on.
    cursor = next_cursor(page);
    auto arrays = item_arrays(page);
    if (arrays.empty()) continue;
    auto targets = item_arrays(first);
    // A first page that is an object without an array gets an empty "items", so that later items
    // have a place to go. The targets are then looked up again because the earlier result was
    // empty.
    if (targets.empty() && first.is_object()) {
      first["items"] = Json::array();
      targets = item_arrays(first);
    }
    if (targets.empty()) continue;
    for (auto& item : *arrays.front()) targets.front()->push_back(std::move(item));
  }
  return first;
}

// Copies of the shared state, so that the items are judged against the same values and no lock is
// held while files are read.
struct Snapshot {
  std::map<std::string, std::string> runtime_directories;
  std::map<std::string, std::string> workspace_directories;
  std::set<std::string> background;
  bool title_job_present = false;
};

// Each lock is released before the next is taken, so no lock order arises here; a change made in
// between can show in one copy and not in another.
Snapshot take_snapshot(vm::VestomarState& state) {
  Snapshot snapshot;
  snapshot.runtime_directories = *state.runtime_directories->lock();
  snapshot.workspace_directories = *state.workspace_directories->lock();
  snapshot.background = *state.background_conversations->lock();
  {
    auto jobs = state.title_jobs->lock();
    // A waiting job counts like a running one, since either may own a title conversation that the
    // agent lists.
    snapshot.title_job_present = !jobs->waiting.empty() || !jobs->running.empty();
  }
  return snapshot;
}

std::optional<std::string> value_in(const std::map<std::string, std::string>& map,
                                    const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = map.find(*id);
  return found == map.end() ? std::nullopt : std::optional(found->second);
}

// Resolved when it exists, else with "." and ".." worked out in the text: a path through ".."
// never counts as inside the root it climbs out of.
fs::path comparable(const fs::path& path) {
  auto resolved = conversations::canonical_path(path);
  return resolved ? *resolved : path.lexically_normal();
}

// Either match is enough. The resolved form finds a root reached through a symbolic link, and the
// plain text still works for a folder that is gone. With root /a/jobs, the path /a/jobs/../x
// becomes /a/x and is outside.
bool inside_title_jobs_root(const std::string& dir, const fs::path& root) {
  return conversations::starts_with_components(fs::path(dir).lexically_normal(), root.lexically_normal()) ||
         conversations::starts_with_components(comparable(dir), comparable(root));
}

// "/a//" becomes "/a", while "/" stays as it is.
std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Without a rollout the agent cannot be asked to delete the conversation, but its job folder is
// still removed.
struct StaleTitleConversation {
  std::string id;
  std::optional<std::string> rollout;
  std::string dir;
};

// An empty optional means unknown: record_bindings then leaves the value recorded earlier
// untouched.
struct Binding {
  std::string id;
  std::optional<std::string> runtime;
  std::optional<std::string> directory;
  std::optional<std::string> rollout;
};

struct ListContext {
  const ConversationDeps& deps;
  SessionRoots roots;
  Snapshot snapshot;
  std::vector<Binding> bindings;
  std::vector<StaleTitleConversation> stale;
  // Ids with rollouts already in stale, so that an item listed twice is queued for deletion once.
  std::set<std::pair<std::string, std::optional<std::string>>> stale_keys;
};

// Only warns: neither an unreadable history nor a mismatch changes the list. A missing rollout is
// compared as an empty path.
void check_expert_history(vm::VestomarState& state, const std::string& id,
                          const std::optional<std::string>& rollout) {
  auto history = expert_history::load_expert_history_locked(*state.expert_history, id);
  if (!history) {
    log::warn(kLogTarget, "[expert] list-sessions:history-unavailable session={} error={}", id, history.error());
  } else if (*history && (*history)->rollout_path != rollout.value_or(std::string())) {
    log::warn(kLogTarget, "[expert] list-sessions:history-path-mismatch session={}", id);
  }
}

// The user's workspace among the candidates: a session directory stands for its parent.
struct Workspace {
  std::optional<std::string> path;   // first candidate not under a sessions root
  std::optional<std::string> bound;  // first candidate that is the user's own folder
};

// Earlier candidates win. The two answers are sought separately, so path and bound may come from
// different candidates, and the loop stops once both are found.
Workspace find_workspace(const SessionRoots& roots, const std::vector<std::optional<std::string>>& candidates) {
  Workspace found;
  for (const auto& raw : candidates) {
    auto text = path_text(raw);
    if (!text) continue;
    std::string candidate = without_trailing_separator(*text);
    if (conversations::is_session_directory(candidate)) candidate = fs::path(candidate).parent_path().string();
    // A session directory given as a single relative name has an empty parent and is passed over.
    if (candidate.empty()) continue;
    if (!found.path && !conversations::is_under_session_root(roots, candidate)) found.path = candidate;
    if (!found.bound) found.bound = conversations::bound_workspace_directory(roots, candidate);
    if (found.path && found.bound) break;
  }
  return found;
}

std::optional<std::string> modification_time_text(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds are cut to whole milliseconds: 2 s and 1999999 ns give 2001.
  const std::int64_t millis = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return conversations::format_rfc3339_millis(millis);
}

// False when the item is to be left out of the list.
bool process_item(ListContext& context, Json& item) {
  auto& state = *context.deps.state;
  const auto& roots = context.roots;
  const std::optional<std::string> id = first_text(item, {"conversationId", "id"});
  const std::optional<std::string> rollout = first_text(item, {"path", "rolloutPath"});
  // Checked first, so that no file is read for an item that is dropped anyway.
  if (id && context.snapshot.background.contains(*id)) return false;

  const std::optional<std::string> listed_dir = conversations::item_directory(item);
  const std::optional<std::string> recorded_cwd =
      rollout ? conversations::rollout_session_cwd(*state.rollout_cwd_cache, *rollout) : std::nullopt;
  // The directory in the item wins; the one recorded in the rollout counts only when the item has
  // none.
  if (const auto& job_dir = listed_dir ? listed_dir : recorded_cwd;
      job_dir && inside_title_jobs_root(*job_dir, context.deps.title_jobs_root)) {
    // While a job is present the conversation may be its own, so it is hidden but not queued for
    // deletion.
    if (context.snapshot.title_job_present) {
      log::debug(kLogTarget, "[session-title] hide title conversation while title job is running directory={}",
                 *job_dir);
    } else if (id) {
      if (context.stale_keys.emplace(*id, rollout).second) context.stale.push_back({*id, rollout, *job_dir});
    } else {
      log::warn(kLogTarget, "[session-title] hide stale conversation without id directory={}", *job_dir);
    }
    return false;
  }
  // Something that is not an object cannot take new keys, so it stays in the list unchanged.
  if (!item.is_object()) return true;

  std::optional<std::string> hint = first_text(item, {"workspacePath"});
  // Reached also when workspacePath is blank. The nested path is taken raw because find_workspace
  // trims it.
  if (!hint) {
    if (auto workspace = item.find("workspace"); workspace != item.end()) {
      if (const std::string* path = string_member(*workspace, "path")) hint = *path;
    }
  }
  const std::optional<std::string> cached_runtime = value_in(context.snapshot.runtime_directories, id);
  const std::optional<std::string> cached_workspace = value_in(context.snapshot.workspace_directories, id);
  const Workspace workspace = find_workspace(roots, {hint, listed_dir, recorded_cwd, cached_workspace});

  // Must run before "directory" is overwritten below, since the item itself is one of the inputs.
  // A failure leaves the item in the list without a runtime directory.
  auto runtime = conversations::resolve_runtime_directory(
      roots, *state.rollout_cwd_cache,
      {.rollout_path = rollout, .fallback_key = id, .last_known = cached_runtime, .item = &item});
  if (!runtime) {
    log::warn(kLogTarget, "[vestomar-command] list-sessions:runtime-directory-failed session={} error={}",
              or_none(id), runtime.error());
  }
  // The user's own folder comes before the runtime directory; when both are missing, the item
  // keeps whatever directory the agent gave.
  const std::optional<std::string> directory =
      workspace.bound ? workspace.bound : (runtime ? std::optional(runtime->directory) : std::nullopt);
  log::debug(kLogTarget,
             "[directory-compat] list session={} rollout={} cached_runtime={} cached_bound={} fallback={} runtime={} "
             "bound={}",
             or_none(id), or_none(rollout), or_none(cached_runtime), or_none(cached_workspace),
             runtime && runtime->fallback ? "yes" : "no", runtime ? runtime->directory : "<none>",
             or_none(workspace.bound));

  if (directory) item["directory"] = *directory;
  item["workspacePath"] = workspace.path ? Json(*workspace.path) : Json(nullptr);
  item.erase("workspace");
  // The presence of either key is enough, even with a null value, to keep the file's time out.
  if (!item.contains("updatedAt") && !item.contains("updated_at") && rollout) {
    if (auto modified = modification_time_text(*rollout)) item["updatedAt"] = *modified;
  }
  item["lastUserMessageAt"] =
      rollout ? conversations::last_user_message_at(*state.last_user_message_cache, *rollout) : Json(nullptr);

  if (id) {
    context.bindings.push_back(
        {*id, runtime ? std::optional(runtime->directory) : std::nullopt, directory, rollout});
  }
  return true;
}

// The configurations stay locked throughout, so a conversation cannot gain one between the test
// and the write. Conversations that have one keep their directories as recorded, but their rollout
// path is still updated. Locks are taken in the order configurations, runtime, workspace,
// rollouts.
void record_bindings(vm::VestomarState& state, const std::vector<Binding>& bindings) {
  auto configurations = state.expert_configurations->lock();
  {
    auto runtime = state.runtime_directories->lock();
    for (const auto& binding : bindings) {
      if (binding.runtime && !configurations->contains(binding.id)) runtime->insert_or_assign(binding.id, *binding.runtime);
    }
  }
  {
    auto workspace = state.workspace_directories->lock();
    for (const auto& binding : bindings) {
      if (binding.directory && !configurations->contains(binding.id)) {
        workspace->insert_or_assign(binding.id, *binding.directory);
      }
    }
  }
  auto rollouts = state.rollout_paths->lock();
  for (const auto& binding : bindings) {
    if (binding.rollout) rollouts->insert_or_assign(binding.id, *binding.rollout);
  }
}

// Deletes title-generation conversations of earlier runs at the agent, taking the client slot
// for each, and removes their job folders.
void clean_up_stale_titles(std::shared_ptr<runtime::Guarded<std::shared_ptr<vm::VestomarClient>>> client_slot,
                           fs::path jobs_root, std::chrono::milliseconds limit,
                           std::vector<StaleTitleConversation> stale) {
  for (const auto& conversation : stale) {
    if (!conversation.rollout) {
      log::warn(kLogTarget, "[session-title] delete stale conversation skipped without rollout path session={}",
                conversation.id);
    } else {
      // The slot is freed before the folder is removed. It may have become empty since the task
      // was queued, and the folder is removed whether or not the agent deleted the conversation.
      auto slot = client_slot->lock();
      if (!*slot) {
        log::warn(kLogTarget,
                  "[session-title] delete stale conversation skipped without client session={} rollout={}",
                  conversation.id, *conversation.rollout);
      } else {
        if (auto deleted = vm::delete_conversation(**slot, conversation.id, *conversation.rollout, limit); !deleted) {
          log::warn(kLogTarget, "[session-title] delete stale conversation failed session={} rollout={} error={}",
                    conversation.id, *conversation.rollout, deleted.error());
        }
      }
    }
    if (auto removed = session_titles::remove_stale_title_job_dir(jobs_root, conversation.dir); !removed) {
      log::warn(kLogTarget, "[session-title] remove stale temp directory failed path={} error={}", conversation.dir,
                removed.error());
    }
  }
}

}  // namespace

Result<OrderedJson> vestomar_list_sessions(const ConversationDeps& deps) {
  auto& state = *deps.state;
  log::debug(kLogTarget, "[vestomar-command] list-sessions:start");
  Json result = TRY(fetch_all_pages(deps));

  // The roots do not change during a listing: resolve them once, not at every test of a path.
  ListContext context{deps, conversations::with_resolved_roots(deps.roots), take_snapshot(state), {}, {}, {}};
  std::size_t seen = 0;
  // A pass of its own, because the next one moves items out of their arrays. It also covers
  // conversations that are then left out.
  for (Json* items : item_arrays(result)) {
    for (const Json& item : *items) {
      if (auto id = first_text(item, {"conversationId", "id"})) {
        check_expert_history(state, *id, first_text(item, {"path", "rolloutPath"}));
      }
    }
  }
  for (Json* items : item_arrays(result)) {
    Json kept = Json::array();
    for (Json& item : *items) {
      // Counts the items that are dropped too, so the logged count can exceed the length of the
      // list.
      ++seen;
      if (process_item(context, item)) kept.push_back(std::move(item));
    }
    *items = std::move(kept);
  }
  record_bindings(state, context.bindings);

  if (!context.stale.empty()) {
    log::debug(kLogTarget, "[vestomar-command] list-sessions:queued-stale-title-cleanup count={}",
               context.stale.size());
    // The task can outlive this call, so it owns the shared slot, copies of the settings and the
    // stale list, and refers to neither deps nor context.
    auto task = [slot = state.client_slot, root = deps.title_jobs_root, limit = deps.settings.agent_request_limit,
                 stale = std::move(context.stale)]() mutable {
      clean_up_stale_titles(slot, root, limit, std::move(stale));
    };
    if (deps.spawn_background) {
      deps.spawn_background(std::move(task));
    } else {
      runtime::task_pool().spawn(std::move(task));
    }
  }
  log::debug(kLogTarget, "[vestomar-command] list-sessions:done count={}", seen);
  return to_ordered(result);
}

Status register_list_sessions(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarListSessions), RunMode::Spawned,
                      [deps](const CommandRequest&) -> CommandResult { return vestomar_list_sessions(deps); });
}

}  // namespace dravnel::commands::conversation
