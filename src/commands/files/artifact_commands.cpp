/*
 * Registers the commands that list applications for a file and open that file with a chosen
 * application or through the desktop's chooser. Each handler reads its arguments and runs the path
 * through check_artifact_path before it uses the desktop, so a failed check ends the command
 * early. Listing asks the shared cache for names first and leaves missing icons to a background
 * task, whose results a later listing can pick up from the same cache.
 */
#include <string>

#include "commands/files/application_info.h"
#include "commands/files/file_commands.h"
#include "workspace_files/application_list.h"
#include "workspace_files/artifact_paths.h"
#include "workspace_files/path_rules.h"

namespace dravnel::commands::files {
namespace fs = std::filesystem;
namespace wf = workspace_files;
namespace {

CommandResult compatible_applications(const FileCommandDeps& deps, const std::string& path) {
  const fs::path artifact = TRY(wf::check_artifact_path(path));
  OrderedJson out = OrderedJson::array();
  // The path has already been checked, so a bad path is an error even on a desktop without an
  // application registry; a good one gives an empty array.
  if (!deps.applications) return out;
  // Local shared pointers let the background task below own the cache and desktop after this call
  // has returned.
  auto cache = deps.application_cache;
  auto desktop = deps.applications;
  const auto listing = wf::list_compatible_applications(
      desktop->applications_for(artifact), [&](const fs::path& entry) {
        // No icon is requested here, so drawing never delays the answer.
        const ApplicationInfo info = load_application_info(*cache, entry, false, *desktop);
        return wf::CompatibleApplication{info.name, info.path, info.icon_path, false};
      });
  if (!listing.without_icon.empty() && deps.start_background) {
    // The entry list is copied into the task because listing dies with this call.
    deps.start_background([cache, desktop, entries = listing.without_icon] {
      for (const auto& entry : entries) load_application_info(*cache, entry, true, *desktop);
    });
  }
  for (const auto& application : listing.applications) out.push_back(wf::to_json(application));
  return out;
}

}  // namespace

Status register_artifact_commands(CommandRegistry& registry, const FileCommandDeps& deps) {
  TRY(registry.add("artifact_compatible_applications", RunMode::Spawned,
                   [deps](const CommandRequest& request) -> CommandResult {
                     return compatible_applications(deps, TRY(Args(request).get<std::string>("path")));
                   }));

  TRY(registry.add("open_artifact_with_application", RunMode::Spawned,
                   [opener = deps.opener, desktop = deps.applications](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto path = TRY(args.get<std::string>("path"));
                     const auto application_path = TRY(args.get<std::string>("applicationPath"));
                     const fs::path artifact = TRY(wf::check_artifact_path(path));
                     // Must precede the next line, which dereferences desktop.
                     if (!opener || !desktop) return fail(std::string(kOpenerUnavailable));
                     const auto application = TRY(wf::check_application_path(application_path, *desktop));
                     // The opener gets the id found by the check, not the string from the request.
                     TRY(opener->open_path(artifact, application.desktop_id));
                     return OrderedJson(nullptr);
                   }));

  return registry.add("open_artifact_with_system_dialog", RunMode::Spawned,
                      [opener = deps.opener](const CommandRequest& request) -> CommandResult {
                        const auto path = TRY(Args(request).get<std::string>("path"));
                        const fs::path artifact = TRY(wf::check_artifact_path(path));
                        if (!opener) return fail(std::string(kOpenerUnavailable));
                        TRY(opener->open_with_chooser(artifact));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::files
