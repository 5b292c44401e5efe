/*
 * Maps an owner id to its folder below the attachments root and removes that folder on request.
 * The id is first turned into a single safe path component, which is then joined to the root.
 * Deletion rebuilds the same path, resolves both root and folder on disk, and calls remove_tree
 * only after the resolved pair still shows a direct parent and child.
 */
#include "conversations/attachments.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "conversations/path_rules.h"
#include "utils/remove_tree.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;

bool is_kept_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

fs::path attachments_root(const fs::path& base) { return base / kAttachmentsBaseDir / kAttachmentsDir; }

std::string attachment_owner_name(std::string_view owner_id) {
  std::string name;
  name.reserve(owner_id.size());
  for (std::size_t i = 0; i < owner_id.size();) {
    const auto lead = static_cast<unsigned char>(owner_id[i]);
    if (is_kept_ascii(lead)) {
      name.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    name.push_back('_');
    // Skip the continuation bytes of a multi-byte character: one "_" per character.
    ++i;
    // A byte from 0xC0 up leads a multi-byte character and its followers have the bit form
    // 10xxxxxx, so "é" (C3 A9) gives one "_", not two.
    if (lead >= 0xC0) {
      while (i < owner_id.size() && (static_cast<unsigned char>(owner_id[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return name;
}

fs::path attachment_owner_dir(const fs::path& base, std::optional<std::string_view> owner_id) {
  return attachments_root(base) / attachment_owner_name(owner_id.value_or(std::string_view()));
}

Result<bool> delete_attachment_owner_dir(const fs::path& base, std::string_view owner_id) {
  const fs::path root = attachments_root(base);
  const fs::path dir = attachment_owner_dir(base, owner_id);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  // Checked on the unresolved paths, since canonical_path would resolve such a link away and the
  // later child test would then pass.
  if (is_link(base / kAttachmentsBaseDir) || is_link(root)) return fail(std::string(kInvalidOwnerDir));
  auto resolved_root = canonical_path(root);
  if (!resolved_root) return fail(fmt::format(kResolveAttachmentsRootFailed, resolved_root.error()));
  auto resolved_dir = canonical_path(dir);
  if (!resolved_dir) return fail(fmt::format(kResolveOwnerDirFailed, resolved_dir.error()));
  // An empty owner id resolves to the root itself, which is not its own child, so it is refused
  // here.
  if (!is_direct_child(*resolved_dir, *resolved_root)) return fail(std::string(kInvalidOwnerDir));
  auto removed = remove_tree(*resolved_dir);
  if (!removed) return fail(fmt::format(kDeleteOwnerDirFailed, removed.error()));
  return true;
}

}  // namespace dravnel::conversations
