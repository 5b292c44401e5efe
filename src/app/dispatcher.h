#pragma once
// Runs the page's commands: inline ones one at a time in arrival order on the inline lane,
// spawned ones on the task pool, any number at once. The answer callback is called exactly once,
// from the thread that ran the command.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "runtime/serial_lane.h"
#include "runtime/thread_pool.h"

namespace dravnel::app {

// The shell's answer to a name that is no command, as a format string over the name.
inline constexpr std::string_view kCommandNotFoundFormat = "Command {} not found";
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  using Answer = std::function<void(commands::CommandResult)>;

  Dispatcher(std::shared_ptr<const commands::CommandRegistry> registry,
             runtime::SerialLane& inline_lane, runtime::ThreadPool& pool);

  // False when no command has that name (nothing runs and `answer` is not called).
  bool dispatch(commands::CommandRequest request, Answer answer) const;

 private:
  std::shared_ptr<const commands::CommandRegistry> registry_;
  runtime::SerialLane& inline_lane_;
  runtime::ThreadPool& pool_;
};

}  // namespace dravnel::app
