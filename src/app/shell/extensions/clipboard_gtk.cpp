/*
 * Answers a page request with the clipboard's image, encoded as PNG. read_image starts an
 * asynchronous GTK request and returns; on_image later receives the picture and gives the answer.
 */
#include "app/shell/extensions/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace dravnel::app::shell {
namespace {

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  // Takes back the object that read_image allocated, so it is freed on every return path.
  std::unique_ptr<BridgeAnswer> answer(static_cast<BridgeAnswer*>(data));
  if (pixbuf == nullptr) {
    (*answer)(BridgeValue::null());
    return;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    std::string text(kClipboardPngFailed);
    text += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    (*answer)(fail(std::move(text)));
    return;
  }
  // Copied by length, since PNG data contains zero bytes; the GLib buffer is then freed here.
  std::string bytes(buffer, size);
  g_free(buffer);
  (*answer)(BridgeValue::binary(std::move(bytes)));
}

// The request waits for the clipboard owner's answer without blocking the main loop.
void read_image(const BridgeRequest&, BridgeAnswer answer) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The answer moves to the heap because the callback can run after this function has returned.
  gtk_clipboard_request_image(clipboard, on_image, new BridgeAnswer(std::move(answer)));
}

}  // namespace

void register_clipboard_extension(BridgeRouter& router, MainPoster post) {
  router.add("plugin:clipboard|read_image", on_main_answering(post, read_image));
}

}  // namespace dravnel::app::shell
