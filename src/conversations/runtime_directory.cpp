/*
 * Picks the directory a conversation should run in. Candidates come from the request, an agent's
 * list item, the rollout file and the last known value, and the first that can be opened on disk
 * wins. The rollout's directory is found by scanning for its session_meta record, with the answer
 * kept in a cache shared between calls. When no candidate is usable, a legacy directory is
 * obtained from a key instead.
 */
#include "conversations/runtime_directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

#include "utils/text.h"

namespace dravnel::conversations {
namespace {

constexpr std::string_view kSessionMetaType = "session_meta";

// Null for a missing member, a member of another type and a non-object alike, so callers can pass
// any JSON value.
const std::string* string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> scan_session_cwd(std::string_view rollout_path) {
  std::ifstream in{std::filesystem::path(rollout_path), std::ios::binary};
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the "\n", so a file with CRLF line ends leaves a "\r" behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line) || trim_unicode(line).empty()) continue;
    auto record = parse_json(line);
    if (!record || !record->is_object()) continue;
    const std::string* type = string_member(*record, "type");
    if (!type || *type != kSessionMetaType) continue;
    auto payload = record->find("payload");
    // The first session_meta record settles the answer even when it has no payload or no usable
    // cwd; later ones are not consulted.
    if (payload == record->end()) return std::nullopt;
    const std::string* cwd = string_member(*payload, "cwd");
    return cwd ? path_text(*cwd) : std::nullopt;
  }
  return std::nullopt;
}

// stat alone does not show that the directory can be read, so it is also opened once and closed
// again.
bool usable_directory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  DIR* listing = ::opendir(path.c_str());
  if (!listing) return false;
  ::closedir(listing);
  return true;
}

}  // namespace

std::optional<std::string> rollout_session_cwd(RolloutCwdCache& cache, std::string_view rollout_path) {
  const std::string key(rollout_path);
  {
    auto cached = cache.lock();
    // A stored "none" is a hit as well, so a rollout without a directory is not read again while
    // its entry stays.
    if (auto found = cached->find(key); found != cached->end()) return found->second;
  }
  std::optional<std::string> cwd = scan_session_cwd(rollout_path);
  cache.lock()->insert_or_assign(key, cwd);
  return cwd;
}

std::optional<std::string> item_directory(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  // The first of these that is a string decides: a blank `directory` gives none and does not fall
  // through to `cwd`.
  for (std::string_view name : {"directory", "cwd", "workspacePath"}) {
    if (const std::string* value = string_member(item, name)) return path_text(*value);
  }
  auto workspace = item.find("workspace");
  if (workspace != item.end()) {
    if (const std::string* path = string_member(*workspace, "path")) return path_text(*path);
  }
  return std::nullopt;
}

Result<RuntimeDirectory> resolve_runtime_directory(const SessionRoots& roots, RolloutCwdCache& cache,
                                                   const RuntimeCandidates& candidates) {
  std::optional<std::string> recorded;
  if (candidates.rollout_path) recorded = rollout_session_cwd(cache, *candidates.rollout_path);
  // The array order is the priority. An absent, blank or unusable entry is passed over, so a
  // requested directory that was deleted gives way to the item's.
  const std::optional<std::string> ordered[] = {
      candidates.requested,
      candidates.item ? item_directory(*candidates.item) : std::nullopt,
      recorded,
      candidates.last_known,
  };
  for (const auto& candidate : ordered) {
    if (!candidate) continue;
    const auto trimmed = path_text(*candidate);
    if (trimmed && usable_directory(*trimmed)) return RuntimeDirectory{*trimmed, false};
  }
  // A blank rollout path counts as absent, so the key then comes from the fallback key, and from
  // the constant only when that is blank too.
  std::string key(kLegacyFallbackKey);
  if (auto rollout = path_text(candidates.rollout_path)) {
    key = *rollout;
  } else if (auto fallback = path_text(candidates.fallback_key)) {
    key = *fallback;
  }
  return RuntimeDirectory{TRY(legacy_session_directory(roots, key)), true};
}

}  // namespace dravnel::conversations
