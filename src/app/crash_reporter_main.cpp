// The crash reporter on its own: the application starts this beside itself so the reporter, which
// lives as long as the application, does not load the window toolkit, the web engine and their
// libraries (whose relocated data alone is several megabytes of private memory per process).
#include <string>
#include <vector>

#include "crash_reporter/crash_reporter.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The settings, release name included, come from the application over the socket.
  return dravnel::crash_reporter::run_crash_reporter(args);
}
