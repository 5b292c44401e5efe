/*
 * Registers the inline command that takes a title-bar mode from the request and posts it to the
 * main window.
 */
#include "commands/window/chrome_mode_command.h"

namespace dravnel::commands::window {

Status register_window_commands(CommandRegistry& registry,
                                std::shared_ptr<platform::WindowHost> window) {
  return registry.add(std::string(kSetWindowChromeMode), RunMode::Inline,
                      [window](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto mode = TRY(args.get<std::string>("mode"));
                        // A null window is accepted at registration and reported per request,
                        // after the mode argument has been read.
                        if (!window) return fail(std::string(platform::kNoMainWindow));
                        TRY(window->post_chrome_mode(std::move(mode)));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::window
