/*
 * Puts the built-in Skill file into the agent home if none is there. The path comes from the home
 * directory, the folders are created next, and the text goes to a newly created file; a failure
 * ends the work with a debug log line, and a missing home ends it silently.
 */
#include "dravnel_config/markitdown_skill.h"

#include <fcntl.h>

#include <system_error>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "utils/paths.h"

namespace dravnel::dravnel_config {
namespace {

constexpr std::string_view kLogTarget = "dravnel::dravnel_config";

// Writes `text` to a new file; O_EXCL so a link planted at the path is not followed.
Status write_new_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(last_os_error_text());
  return write_all(fd.get(), text);
}

}  // namespace

std::optional<std::filesystem::path> markitdown_skill_path(const Home& home) {
  auto dir = vestomar_home_dir(home);
  if (!dir) return std::nullopt;
  return *dir / kSkillsDirName / kMarkitdownSkillName / kSkillFileName;
}

void install_markitdown_skill(const Home& home) {
  auto path = markitdown_skill_path(home);
  if (!path) return;
  std::error_code ec;
  // status follows links, so a dangling link reads as missing, as does a status error. The
  // exclusive open then still refuses to replace whatever is at the path.
  if (std::filesystem::exists(std::filesystem::status(*path, ec))) return;
  // open creates only the file itself, so its folders must exist first.
  ec = paths::create_private_dirs(path->parent_path(), 0777);
  if (ec) {
    log::debug(kLogTarget, "[dravnel_config] Failed to create markitdown skill dir: {}",
               error_code_text(ec));
    return;
  }
  if (auto written = write_new_file(*path, kMarkitdownSkillText); !written) {
    log::debug(kLogTarget, "[dravnel_config] Failed to write markitdown SKILL.md: {}",
               written.error());
    return;
  }
  log::debug(kLogTarget, "[dravnel_config] Installed builtin skill: markitdown");
}

}  // namespace dravnel::dravnel_config
