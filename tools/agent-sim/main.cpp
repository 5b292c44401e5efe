// The stand-in agent executable, installed beside the application as "vestomar".
//   vestomar --version      prints "vestomar-cli 0.8.12"
//   vestomar app-server     speaks the agent protocol on standard input and output
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app_server.h"
#include "line_writer.h"
#include "puppet.h"
#include "sim_options.h"
#include "version_mode.h"

extern char** environ;

namespace {

using namespace dravnel;
using namespace dravnel::agent_sim;

// An unset variable gives nullopt and one set to nothing gives an empty string, so callers can
// tell the two apart. The name is copied first because getenv needs a terminating NUL, which a
// string_view does not promise.
std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// What the trace and the puppet hello tell about this process. The access key is a secret: only
// whether it is set and its length are reported.
OrderedJson process_info(int argc, char** argv) {
  OrderedJson args = OrderedJson::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  OrderedJson env = OrderedJson::object();
  OrderedJson names = OrderedJson::array();
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string name(text.substr(0, eq));
    // Without an '=' the value must be chosen explicitly: npos + 1 wraps to 0, and substr(0) would
    // report the whole entry as its own value.
    const std::string value(eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1));
    names.push_back(name);
    if (name == "VESTOMAR_SDK_ACCESS_KEY") {
      env[name] = fmt::format("<set, {} bytes>", value.size());
    } else if (name == "TARVINOSH" || name == "VESTOMAR_HOME" || name == "PATH" ||
               name.starts_with("DRAVNEL_TEST_")) {
      env[name] = value;
    }
  }
  return OrderedJson{{"pid", ::getpid()}, {"ppid", ::getppid()}, {"argv", args}, {"env", env},
                     {"envNames", names}};
}

int fail_start(std::string_view message) {
  (void)write_all(2, fmt::format("vestomar: {}\n", message));
  return kExitUsage;
}

int app_server(int argc, char** argv) {
  // The puppet variable is tested before any simulation option is read, so a bad option cannot
  // stop a puppet. An empty value counts as unset.
  if (auto socket = env_value(kPuppetVariable); socket && !socket->empty()) {
    auto control = connect_control_socket(*socket);
    if (!control) return fail_start(control.error());
    return run_puppet(0, 1, 2, *control, process_info(argc, argv));
  }
  auto options = options_from_environment(env_value);
  if (!options) return fail_start(options.error());
  options->stderr_fd = 2;
  options->process_info = process_info(argc, argv);
  return run_app_server(0, 1, *options);
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a pipe or socket whose reader has gone fails with an error
  // instead of killing the process, so the write calls can report it.
  std::signal(SIGPIPE, SIG_IGN);
  // Any other argument count leaves the mode empty, which matches neither mode and ends in the
  // usage message.
  const std::string_view mode = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (mode == "--version") {
    auto options = version_options_from_environment(env_value);
    if (!options) return fail_start(options.error());
    return run_version(*options, 1, 2);
  }
  if (mode == "app-server") return app_server(argc, argv);
  return fail_start("usage: vestomar --version | vestomar app-server");
}
