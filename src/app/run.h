#pragma once

namespace dravnel {

// The whole life of the process: start-up in its fixed order, then the desktop shell's event loop.
// Never returns; the process ends from the shell (or a fatal start-up stop).
[[noreturn]] void run(int argc, char** argv);

}  // namespace dravnel
