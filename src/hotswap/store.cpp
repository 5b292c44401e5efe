/*
 * Keeps installed bundles as numbered directories and decides which one is active, which one to
 * fall back to and which ones to delete. Directory names are the source of sequence numbers:
 * list_versions turns them into a list sorted from the highest down, read_candidates and
 * confirmed_only narrow it without reordering, and the selection functions depend on that order.
 * The pointer file is checked again each time it is resolved, so damaged content means no active
 * version rather than an error. Nothing here takes a lock; callers must serialise operations that
 * change the base directory.
 */
#include "hotswap/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/remove_tree.h"
#include "utils/text.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap::updater";

// A file that cannot be opened or read and one that is not UTF-8 give the same nullopt; an empty
// file gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Entry names of `dir`, in listing order; empty when it cannot be listed.
struct DirEntry {
  std::string name;  // as UTF-8 text, undecodable bytes replaced
  std::filesystem::path path;
  std::filesystem::file_type type;
};
// An error while stepping through the directory ends the listing early, and the entries read so
// far are still returned.
std::vector<DirEntry> list_entries(const std::filesystem::path& dir) {
  std::vector<DirEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link to a directory is reported as a link and
    // list_versions passes over it.
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    out.push_back({lossy_utf8(it->path().filename().native()), it->path(), type});
  }
  return out;
}

// Lexical containment, component by component, without resolving links.
bool lies_under(const std::filesystem::path& child, const std::filesystem::path& base) {
  // Normalising first folds ".." away, so "/a/b/../c" is compared as "/a/c" and does not count as
  // lying under "/a/b".
  auto c = child.lexically_normal(), b = base.lexically_normal();
  auto [bi, ci] = std::mismatch(b.begin(), b.end(), c.begin(), c.end());
  // A base written as "/a/b/" ends in an empty component that matches nothing in "/a/b/seq-1";
  // that one mismatch is allowed.
  if (bi != b.end() && !(std::next(bi) == b.end() && bi->empty())) return false;
  // The child needs at least one component more, so the base does not lie under itself.
  return ci != c.end();
}

}  // namespace

std::optional<std::filesystem::path> hotswap_base_dir(const paths::Environment& env) {
  auto root = paths::data_dir(env);
  if (!root) {
    auto runtime = env.get("XDG_RUNTIME_DIR");
    // A relative value is refused because the store's place would then depend on the working
    // directory.
    if (!runtime || runtime->empty() || !std::filesystem::path(*runtime).is_absolute()) return std::nullopt;
    root = std::filesystem::path(*runtime);
  }
  return *root / paths::kAppIdentifier / "hotswap";
}

std::optional<std::uint64_t> parse_seq_dir_name(std::string_view name) {
  if (!name.starts_with(kSeqPrefix)) return std::nullopt;
  auto digits = name.substr(kSeqPrefix.size());
  // "seq-7", "seq-+7" and "seq-007" all give 7, so different directories can share one sequence
  // number.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond 64 bits makes the name invalid instead of wrapping to a small sequence.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> validate_pointer(std::string_view text) {
  const auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  // The name check below would refuse these values too; testing them first gives them a log
  // message of their own.
  if (trimmed.find_first_of("/\\") != std::string_view::npos || trimmed.find("..") != std::string_view::npos) {
    log::warn(kLogTarget, "[hotswap] Rejecting unsafe pointer value: {}", trimmed);
    return std::nullopt;
  }
  if (!parse_seq_dir_name(trimmed)) {
    log::warn(kLogTarget, "[hotswap] Rejecting pointer with unexpected format: {}", trimmed);
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::filesystem::path> resolve_current_pointer(const std::filesystem::path& base) {
  const auto pointer = base / kCurrentName;
  std::error_code ec;
  // A missing pointer is the normal state before the first activation, so it is not logged. With
  // `ec` passed, a failed file system query counts as "no" instead of throwing.
  if (!std::filesystem::exists(pointer, ec)) return std::nullopt;
  auto text = read_text(pointer);
  if (!text) return std::nullopt;
  auto name = validate_pointer(*text);
  if (!name) return std::nullopt;
  auto dir = base / *name;
  if (!lies_under(dir, base)) {
    log::warn(kLogTarget, "[hotswap] Pointer resolved outside base dir: {}", dir.string());
    return std::nullopt;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    log::warn(kLogTarget, "[hotswap] Current pointer references missing dir: {}", dir.string());
    return std::nullopt;
  }
  return dir;
}

HsStatus write_current_pointer(const std::filesystem::path& base, const std::filesystem::path& version_dir) {
  // A path ending in a slash has an empty filename and is refused. Only the name is stored, and it
  // is not validated here: resolve_current_pointer will ignore it unless it has the "seq-<n>"
  // form.
  const auto name_path = version_dir.filename();
  if (name_path.empty()) return hs_fail(ErrorKind::Extraction, std::string(kInvalidVersionDir));
  const auto name = lossy_utf8(name_path.native());
  HS_TRY(write_file_atomically(base / kCurrentName, name, 0644));
  log::info(kLogTarget, "[hotswap] Activated version: {}", name);
  return {};
}

std::vector<VersionEntry> list_versions(const std::filesystem::path& base) {
  std::vector<VersionEntry> out;
  for (const auto& entry : list_entries(base)) {
    if (entry.type != std::filesystem::file_type::directory) continue;
    if (auto seq = parse_seq_dir_name(entry.name)) out.push_back({*seq, entry.path});
  }
  // Highest first is what the selectors count on. The stable sort leaves directories with equal
  // numbers in listing order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence > b.sequence; });
  return out;
}

// Versions without readable metadata drop out here but stay in `versions`, so cleanup can still
// delete them.
std::vector<Candidate> read_candidates(const std::vector<VersionEntry>& versions) {
  std::vector<Candidate> out;
  for (const auto& v : versions)
    if (auto meta = read_meta(v.dir)) out.push_back({v.sequence, v.dir, std::move(*meta)});
  return out;
}

std::vector<Candidate> confirmed_only(const std::vector<Candidate>& candidates) {
  std::vector<Candidate> out;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [](const Candidate& c) { return c.meta.confirmed; });
  return out;
}

// With 9, 7 and 4 confirmed and 7 abandoned, LatestConfirmed gives 9, since it does not look at
// `abandoned`, and ImmediatePreviousConfirmed gives 4. nullopt means that no stored version
// qualifies.
std::optional<std::uint64_t> select_rollback_target(RollbackPolicy policy, std::optional<std::uint64_t> abandoned,
                                                    const std::vector<Candidate>& confirmed) {
  switch (policy) {
    case RollbackPolicy::LatestConfirmed:
      if (confirmed.empty()) return std::nullopt;
      return confirmed.front().sequence;
    case RollbackPolicy::ImmediatePreviousConfirmed:
      if (!abandoned) return std::nullopt;
      // The first match is the nearest lower version only because the list runs downwards.
      for (const auto& c : confirmed)
        if (c.sequence < *abandoned) return c.sequence;
      return std::nullopt;
    case RollbackPolicy::EmbeddedOnly:
      return std::nullopt;
  }
  return std::nullopt;
}

std::set<std::uint64_t> select_retained_versions(std::uint32_t max_retained_versions,
                                                 std::optional<std::uint64_t> current,
                                                 std::optional<std::uint64_t> target,
                                                 const std::vector<Candidate>& candidates) {
  // The floor of 2 leaves room for both the current version and the rollback target, even with a
  // configured limit of 0 or 1.
  const std::size_t limit = std::max<std::uint32_t>(max_retained_versions, 2);
  std::set<std::uint64_t> keep;
  if (current) keep.insert(*current);
  if (target) keep.insert(*target);
  // The newest candidates fill the remaining places, and one already in the set takes no extra
  // place. With limit 3, current 5, target 4 and candidates 6, 5, 4, 3, the result is 4, 5 and 6.
  for (const auto& c : candidates) {
    if (keep.size() >= limit) break;
    keep.insert(c.sequence);
  }
  return keep;
}

Status remove_version_tree(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a link, so the test below sees the link itself and unlink leaves its
  // target alone.
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISLNK(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
    return ok();
  }
  if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
  TRY(remove_tree(path));
  return ok();
}

void cleanup_old_versions(const std::filesystem::path& base, const RollbackSelector& rollback,
                          const RetentionSelector& retention) {
  std::optional<std::uint64_t> current;
  // Only the number matters here, so the directory it names need not exist. Without a readable
  // pointer `current` stays empty and protects nothing.
  if (auto text = read_text(base / kCurrentName)) current = parse_seq_dir_name(trim_unicode(*text));

  const auto versions = list_versions(base);
  const auto candidates = read_candidates(versions);
  const auto target = rollback.select(current, confirmed_only(candidates));
  auto keep = retention.select(current, target, candidates);
  // The selectors are exchangeable, so the active version and the rollback target are added again
  // whatever the retention rule returned.
  if (current) keep.insert(*current);
  if (target) keep.insert(*target);

  for (const auto& v : versions) {
    // Matching goes by number, so "seq-7" and "seq-007" are kept or removed together. A failed
    // removal does not stop the loop.
    if (keep.contains(v.sequence)) continue;
    const auto name = lossy_utf8(v.dir.filename().native());
    log::info(kLogTarget, "[hotswap] Cleaning up old version: {}", name);
    if (auto removed = remove_version_tree(v.dir); !removed)
      log::warn(kLogTarget, "[hotswap] Failed to remove old version {}: {}", name, removed.error());
  }
  // Every entry with the temporary prefix goes, whatever its number, so no bundle may be in the
  // middle of unpacking in `base` when this runs.
  for (const auto& entry : list_entries(base)) {
    if (!entry.name.starts_with(kTempSeqPrefix)) continue;
    log::info(kLogTarget, "[hotswap] Cleaning up temp dir: {}", entry.name);
    if (auto removed = remove_version_tree(entry.path); !removed)
      log::warn(kLogTarget, "[hotswap] Failed to remove temp dir {}: {}", entry.name, removed.error());
  }
}

}  // namespace dravnel::hotswap
