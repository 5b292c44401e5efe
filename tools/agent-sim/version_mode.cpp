#include "version_mode.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "line_writer.h"

namespace dravnel::agent_sim {

int run_version(const VersionOptions& options, int out_fd, int err_fd) {
  // The flood goes out before anything else, so a reader that does not drain standard error
  // while it waits sees the child block.
  const std::string filler(std::min<std::size_t>(options.flood_bytes, 64 * 1024), 'x');
  for (std::size_t left = options.flood_bytes; left > 0;) {
    const std::size_t piece = std::min(left, filler.size());
    if (!write_all(err_fd, std::string_view(filler).substr(0, piece))) break;
    left -= piece;
  }
  if (!options.stderr_text.empty()) (void)write_all(err_fd, options.stderr_text);
  (void)write_all(out_fd, options.output + "\n");
  if (options.hang) {
    while (true) ::pause();
  }
  if (options.sleep) std::this_thread::sleep_for(*options.sleep);
  return options.exit_code;
}

}  // namespace dravnel::agent_sim
