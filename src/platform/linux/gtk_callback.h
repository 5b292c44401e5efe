#pragma once
// GTK signal handlers written as non-capturing lambdas: G_CALLBACK is a macro, and a lambda's
// commas would split its argument.
#include <glib-object.h>

namespace dravnel::platform::linux_desktop {

template <class F>
GCallback to_callback(F fn) {
  return reinterpret_cast<GCallback>(fn);
}

}  // namespace dravnel::platform::linux_desktop
