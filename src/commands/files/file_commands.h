#pragma once
// The workspace-file and attachment commands and what they need.
//
// Inline (on the inline lane): get_tmp_upload_dir, upload_save_paste_file,
// upload_copy_file_to_directory, upload_delete_file, check_attachment_paths,
// directory_file_list, directory_file_read, check_workspace_directory, attachment_image_data_url.
// Spawned: open_workspace_directory, artifact_compatible_applications,
// open_artifact_with_application, open_artifact_with_system_dialog.
#include <functional>
#include <memory>
#include <string_view>

#include "commands/files/application_cache.h"
#include "commands/registry.h"
#include "platform/desktop_applications.h"
#include "platform/opener.h"
#include "runtime/clock.h"
#include "utils/paths.h"
#include "vestomar/state.h"

namespace dravnel::commands::files {

// Answer of the opening commands on a desktop without an opener.
inline constexpr std::string_view kOpenerUnavailable = "Opening files is not available on this desktop";

using BackgroundStarter = std::function<void(std::function<void()>)>;

struct FileCommandDeps {
  std::shared_ptr<ArtifactApplicationCache> application_cache;
  std::shared_ptr<dravnel::vestomar::VestomarState> vestomar;
  // The desktop's opener and application registry; without them the open commands fail with
  // kOpenerUnavailable and no application is listed.
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::DesktopApplications> applications;
  // Where "~/.dravnel" is and what time it is (the staging sweep).
  paths::Environment env = paths::Environment::process();
  std::shared_ptr<runtime::Clock> clock = runtime::default_clock();
  // Runs the icon loading of a listing without waiting for it (the blocking pool).
  BackgroundStarter start_background;
};

Status register_upload_commands(CommandRegistry& registry, const FileCommandDeps& deps);
Status register_directory_commands(CommandRegistry& registry, const FileCommandDeps& deps);
Status register_artifact_commands(CommandRegistry& registry, const FileCommandDeps& deps);

// All three groups.
Status register_file_commands(CommandRegistry& registry, FileCommandDeps deps);

}  // namespace dravnel::commands::files
