/*
 * Fills in a missing background starter with one that uses the blocking pool, then registers the
 * three command groups, stopping at the first failure.
 */
#include "commands/files/file_commands.h"

#include "runtime/thread_pool.h"

namespace dravnel::commands::files {

Status register_file_commands(CommandRegistry& registry, FileCommandDeps deps) {
  // Must happen before the groups register, since the artifact handler captures a copy of deps.
  if (!deps.start_background) {
    deps.start_background = [](std::function<void()> work) {
      runtime::blocking_pool().spawn(std::move(work));
    };
  }
  TRY(register_upload_commands(registry, deps));
  TRY(register_directory_commands(registry, deps));
  return register_artifact_commands(registry, deps);
}

}  // namespace dravnel::commands::files
