/*
 * Turns the installed catalog into JSON text and back. Reading has two stages: the record parser
 * checks only the shape, then the full parser ties the experts to the manifest and the manifest to
 * the Skills on disk. Writing does neither check, so the caller must pass a catalog that already
 * agrees with what is installed.
 */
#include "expert_skills/catalog.h"

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/layout.h"
#include "expert_skills/readiness.h"
#include "experts/expert_json.h"
#include "utils/json_text.h"

namespace dravnel::expert_skills {

std::string serialize_installed_catalog(const InstalledCatalog& catalog) {
  std::string out;
  // The experts go out through the same writer that catalog_fingerprint hashes.
  ObjectWriter(out)
      .member("experts", [&](std::string& o) { o += serialize_expert_array(catalog.experts); })
      .member("manifest", [&](std::string& o) { append_ready_manifest(o, catalog.manifest); })
      .end();
  return out;
}

Result<InstalledCatalog> parse_installed_catalog_record(std::string_view text) {
  const auto document = TRY(StrictDocument::parse(text));
  InstalledCatalog catalog;
  TRY(read_record(JsonNode(document.root(), &document), "InstalledCatalog",
                  {field("experts", catalog.experts, experts::read_expert),
                   field("manifest", catalog.manifest, read_ready_manifest_record)}));
  return catalog;
}

Result<InstalledCatalog> parse_installed_catalog(const std::filesystem::path& agent_dir,
                                                 std::string_view text) {
  auto catalog = TRY(parse_installed_catalog_record(text));
  // The fingerprint is computed anew from the parsed experts, not from the bytes read, so spacing
  // in the file does not matter. When it differs, the installed files are not looked at.
  if (catalog_fingerprint(catalog.experts) != catalog.manifest.fingerprint ||
      !verify_installed_skills(agent_dir, catalog.manifest.files)) {
    return fail(std::string(kCatalogMismatch));
  }
  return catalog;
}

Result<InstalledCatalog> read_installed_catalog(const std::filesystem::path& agent_dir) {
  // The skills directory is the root of this read, so it must itself be a real directory and not a
  // link.
  const auto bytes = TRY(read_cached_file(agent_dir / kSkillsDirName, kInstalledCatalogName,
                                          kCatalogReadLimit));
  return parse_installed_catalog(agent_dir, bytes);
}

Status write_catalog_file(const std::filesystem::path& path, const InstalledCatalog& catalog) {
  return staged_replace(path, serialize_installed_catalog(catalog));
}

}  // namespace dravnel::expert_skills
