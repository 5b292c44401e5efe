#pragma once
// "plugin:dialog|open" {directory?, multiple?, title?, defaultPath?, filters?: [{name,
// extensions}]}: the desktop's file chooser (GtkFileChooserNative), modal to the main window. It
// answers null when cancelled, else a path (or a list of paths with `multiple`). Runs on the main
// thread.
#include <gtk/gtk.h>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {

void register_dialog_extension(BridgeRouter& router, GtkWindow* window, MainPoster post);

}  // namespace dravnel::app::shell
