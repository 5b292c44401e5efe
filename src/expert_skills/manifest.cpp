/*
 * Turns readiness manifests into compact JSON and back, and checks the paths they list. Writing
 * appends through nested functions into one string, which then goes to a staged replacement.
 * Reading runs the other way: bytes are fetched, parsed strictly and then validated, stopping at
 * the first failure. parse_ready_manifest alone checks no paths, so its callers must do that
 * before using them on disk.
 */
#include "expert_skills/manifest.h"

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/names.h"
#include "expert_skills/shared_dirs.h"
#include "utils/json_text.h"

namespace dravnel::expert_skills {

void append_cached_file(std::string& out, const CachedFile& file) {
  ObjectWriter(out).string("path", file.path).string("sha256", file.sha256).end();
}

void append_ready_manifest(std::string& out, const ReadyManifest& manifest) {
  ObjectWriter(out)
      .string("fingerprint", manifest.fingerprint)
      .member("files",
              [&](std::string& o) {
                o += '[';
                for (std::size_t i = 0; i < manifest.files.size(); ++i) {
                  if (i) o += ',';
                  append_cached_file(o, manifest.files[i]);
                }
                o += ']';
              })
      .end();
}

std::string serialize_ready_manifest(const ReadyManifest& manifest) {
  std::string out;
  append_ready_manifest(out, manifest);
  return out;
}

Result<CachedFile> read_cached_file_record(JsonNode node) {
  CachedFile file;
  TRY(read_record(node, "CachedFile", {field("path", file.path), field("sha256", file.sha256)}));
  return file;
}

Result<ReadyManifest> read_ready_manifest_record(JsonNode node) {
  ReadyManifest manifest;
  TRY(read_record(node, "ReadyManifest",
                  {field("fingerprint", manifest.fingerprint),
                   field("files", manifest.files, read_cached_file_record)}));
  return manifest;
}

Result<ReadyManifest> parse_ready_manifest(std::string_view text) {
  // The node keeps a pointer to the document, so the document must live until the record is read;
  // the returned manifest has its own strings.
  const auto document = TRY(StrictDocument::parse(text));
  return read_ready_manifest_record(JsonNode(document.root(), &document));
}

ManifestRead read_ready_manifest(const std::filesystem::path& dir, std::string_view name) {
  // Looking before reading keeps a missing file apart from an unreadable one: the first is
  // ManifestAbsent, the second ManifestDamaged, and callers treat them differently.
  const auto found = examine_no_follow(dir / name);
  if (!found) return ManifestDamaged{found.error()};
  if (!*found) return ManifestAbsent{};
  auto bytes = read_cached_file(dir, name, kManifestReadLimit);
  if (!bytes) return ManifestDamaged{bytes.error()};
  auto manifest = parse_ready_manifest(*bytes);
  if (!manifest) return ManifestDamaged{manifest.error()};
  if (auto names = validate_manifest_files(manifest->files); !names) {
    return ManifestDamaged{names.error()};
  }
  return std::move(*manifest);
}

Result<std::set<std::string>> validate_manifest_files(const std::vector<CachedFile>& files) {
  std::set<std::string> names;
  // These are views into `files`, valid because the vector is not changed here.
  std::set<std::string_view> seen_paths;
  for (const auto& file : files) {
    const std::string_view path = file.path;
    TRY(check_archive_path(path));
    // For "skills/foo/SKILL.md" slash is 6, rest is "foo/SKILL.md" and name is "foo". A bare
    // "skills" passes the directory test, as substr then takes the whole text, and fails for the
    // missing name.
    const auto slash = path.find('/');
    if (path.substr(0, slash) != kSkillsDirName) return fail(std::string(kInvalidManifestPath));
    if (slash == std::string_view::npos) return fail(std::string(kMissingSharedSkillName));
    const auto rest = path.substr(slash + 1);
    const auto name_end = rest.find('/');
    const auto name = rest.substr(0, name_end);
    // Without a second slash the file lies directly in "skills" and belongs to no Skill. The
    // legacy name is refused although it is a well-formed Skill name, and a repeated path fails
    // here too.
    if (name_end == std::string_view::npos || !check_skill_name(name) || name == kLegacyDirName ||
        !seen_paths.insert(path).second) {
      return fail(std::string(kInvalidManifestEntry));
    }
    names.emplace(name);
  }
  return names;
}

Status write_ready_manifest(const std::filesystem::path& path, const ReadyManifest& manifest) {
  return staged_replace(path, serialize_ready_manifest(manifest));
}

}  // namespace dravnel::expert_skills
