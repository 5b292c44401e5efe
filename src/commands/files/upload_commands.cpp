/*
 * Registers the commands that provide an upload directory, save pasted data, copy or delete an
 * uploaded file, and report the status of attachment paths. The handlers all run inline and keep
 * no state between calls: what they need comes from the request or from the captured environment
 * and clock. File work is left to workspace_files, and a failure there or in reading an argument
 * ends the command with that error.
 */
#include <optional>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "utils/text.h"
#include "workspace_files/attachment_status.h"
#include "workspace_files/copy_upload.h"
#include "workspace_files/delete_upload.h"
#include "workspace_files/paste_file.h"
#include "workspace_files/upload_staging.h"

namespace dravnel::commands::files {
namespace wf = workspace_files;

Status register_upload_commands(CommandRegistry& registry, const FileCommandDeps& deps) {
  TRY(registry.add("get_tmp_upload_dir", RunMode::Inline,
                   [env = deps.env, clock = deps.clock](const CommandRequest&) -> CommandResult {
                     // The data root and the time are worked out on each call, not at
                     // registration, so a long-running process passes the current time.
                     return OrderedJson(TRY(wf::get_tmp_upload_dir(paths::data_root(env), clock->system_now())));
                   }));

  TRY(registry.add("upload_save_paste_file", RunMode::Inline,
                   [clock = deps.clock](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto directory = TRY(args.get<std::string>("directoryPath"));
                     const auto name = TRY(args.get<std::string>("fileName"));
                     const auto data = TRY(args.get<std::string>("fileData"));
                     const auto owner = TRY(args.get<std::string>("uploadOwnerId"));
                     // Counts whole milliseconds since the clock's epoch as a signed number; the
                     // cast drops any fraction, so 1500.9 ms becomes 1500.
                     const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         clock->system_now().time_since_epoch()).count();
                     // A clock set before the epoch gives a negative count, which is clamped to 0
                     // before the unsigned conversion. Without the clamp, -5 would wrap to
                     // 18446744073709551611.
                     return OrderedJson(TRY(wf::upload_save_paste_file(
                         {directory, name, data, owner, std::uint64_t(millis < 0 ? 0 : millis)})));
                   }));

  TRY(registry.add("upload_copy_file_to_directory", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto directory = TRY(args.get<std::string>("directoryPath"));
                     const auto file = TRY(args.get<std::string>("filePath"));
                     const auto owner = TRY(args.get<std::string>("uploadOwnerId"));
                     return OrderedJson(TRY(wf::upload_copy_file_to_directory({directory, file, owner})));
                   }));

  TRY(registry.add("upload_delete_file", RunMode::Inline,
                   [](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto directory = TRY(args.get<std::string>("directoryPath"));
                     const auto file = TRY(args.get<std::string>("filePath"));
                     // Unlike in the save and copy commands, the owner may be missing or null
                     // here; the delete then runs with nullopt and decides for itself what that
                     // means.
                     const auto owner = TRY(args.get<std::optional<std::string>>("uploadOwnerId"));
                     // The view points into owner, so owner must stay alive until the delete
                     // returns.
                     const std::optional<std::string_view> owner_view =
                         owner ? std::optional<std::string_view>(*owner) : std::nullopt;
                     return OrderedJson(TRY(wf::upload_delete_file({directory, file, owner_view})));
                   }));

  return registry.add("check_attachment_paths", RunMode::Inline,
                      [](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        const auto paths = TRY(args.get<std::vector<std::string>>("paths"));
                        // With no statuses to report, the answer is an empty array and not null.
                        OrderedJson out = OrderedJson::array();
                        for (const auto& status : wf::check_attachment_paths(paths)) {
                          OrderedJson item;
                          item["path"] = status.path;
                          item["status"] = status.status;
                          // item is built afresh in each round, so moving it out leaves nothing
                          // behind for the next one.
                          out.push_back(std::move(item));
                        }
                        return out;
                      });
}

}  // namespace dravnel::commands::files
