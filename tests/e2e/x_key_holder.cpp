// Another X client for the shortcut suite: grabs a key on the root window, the way a second
// application that owns a global shortcut does, and keeps the grab until its standard input closes.
//   x-key-holder <keysym name> <modifier mask>...
// Every mask (X11's state bits: 1 Shift, 2 Lock, 4 Control, 8 Mod1 (Alt), 16 Mod2 (NumLock),
// 64 Mod4 (Super)) is grabbed with the key. Prints "held" when every grab succeeded, else "taken"
// followed by the masks another client holds, then waits. Exits 2 on a bad argument or no display.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool g_refused = false;

int on_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_refused = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x-key-holder <keysym> <modifier mask>...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x-key-holder: no X display\n");
    return 2;
  }
  const KeySym keysym = XStringToKeysym(argv[1]);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    std::fprintf(stderr, "x-key-holder: no key for %s\n", argv[1]);
    return 2;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(display);
  std::vector<std::string> taken;
  for (int i = 2; i < argc; ++i) {
    g_refused = false;
    XGrabKey(display, keycode, static_cast<unsigned>(std::strtoul(argv[i], nullptr, 0)), root, True,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (g_refused) taken.emplace_back(argv[i]);
  }
  if (taken.empty()) {
    std::printf("held\n");
  } else {
    std::printf("taken");
    for (const auto& mask : taken) std::printf(" %s", mask.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  // Holds the grabs until the test closes the pipe.
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  XCloseDisplay(display);
  return 0;
}
