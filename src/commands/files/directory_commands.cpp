/*
 * Registers the commands that list a directory, read a file from it, check a workspace path, turn
 * an attached image into a data URL and open a workspace directory. The handlers are thin: they
 * read arguments, call one workspace_files function and convert its result to JSON, and the first
 * failure becomes the answer. Only opening a directory needs captured state and runs spawned; the
 * others work from the request alone and run inline.
 */
#include <optional>
#include <string>

#include "commands/files/file_commands.h"
#include "workspace_files/directory_listing.h"
#include "workspace_files/file_reading.h"
#include "workspace_files/image_data_url.h"
#include "workspace_files/open_workspace.h"
#include "workspace_files/workspace_status.h"

namespace dravnel::commands::files {
namespace wf = workspace_files;

Status register_directory_commands(CommandRegistry& registry, const FileCommandDeps& deps) {
  TRY(registry.add("directory_file_list", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto directory = TRY(args.get<std::string>("directory"));
                     const auto path = TRY(args.get<std::optional<std::string>>("path"));
                     // The view borrows from the local path string, which outlives the call. A
                     // missing or null path is passed on as nullopt, which stays distinct from an
                     // empty string.
                     const auto entries = TRY(wf::directory_file_list(
                         directory, path ? std::optional<std::string_view>(*path) : std::nullopt));
                     // Starting from an explicit array makes an empty listing answer [] and not
                     // null.
                     OrderedJson out = OrderedJson::array();
                     for (const auto& entry : entries) out.push_back(wf::to_json(entry));
                     return out;
                   }));

  TRY(registry.add("directory_file_read", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto directory = TRY(args.get<std::string>("directory"));
                     const auto path = TRY(args.get<std::string>("path"));
                     return wf::to_json(TRY(wf::directory_file_read(directory, path)));
                   }));

  TRY(registry.add("check_workspace_directory", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     const auto path = TRY(Args(request).get<std::string>("path"));
                     // The check's outcome is itself the answer, so this handler returns an error
                     // only when the path argument cannot be read.
                     return OrderedJson(wf::check_workspace_directory(path));
                   }));

  TRY(registry.add("attachment_image_data_url", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     const auto path = TRY(Args(request).get<std::string>("filePath"));
                     return OrderedJson(TRY(wf::attachment_image_data_url(path)));
                   }));

  return registry.add("open_workspace_directory", RunMode::Spawned,
                      [state = deps.vestomar, opener = deps.opener](const CommandRequest& request) -> CommandResult {
                        const auto session_id = TRY(Args(request).get<std::optional<std::string>>("sessionId"));
                        // Tested before the call because opener is dereferenced there; a malformed
                        // sessionId is still reported first.
                        if (!opener) return fail(std::string(kOpenerUnavailable));
                        TRY(wf::open_workspace_directory(*state, session_id, *opener));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::files
