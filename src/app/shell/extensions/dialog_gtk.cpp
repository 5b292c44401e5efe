/*
 * Shows the desktop's file chooser for a page request and answers with what was picked.
 * open_file_chooser builds the dialog from the request's arguments, shows it and returns at once.
 * The answer waits in a PendingOpen on the heap until on_open_response receives the user's choice,
 * replies and releases both the dialog and the PendingOpen.
 */
#include "app/shell/extensions/dialog_gtk.h"

#include <memory>
#include <string>

#include "platform/linux/gtk_callback.h"

namespace dravnel::app::shell {
namespace {

using platform::linux_desktop::to_callback;

// The chooser's answer, waiting for its response.
struct PendingOpen {
  BridgeAnswer answer;
  // Kept from the request, as it decides whether the reply is a list or a single path.
  bool multiple;
};

void add_filters(GtkFileChooser* chooser, const BridgeRequest& r) {
  const Json* filters = find_arg(r, "filters");
  if (!filters || !filters->is_array()) return;
  for (const auto& f : *filters) {
    // An entry without an extensions array is skipped, so it does not become a filter that matches
    // nothing.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string())
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png". Values that are not
    // strings are passed over.
    for (const auto& ext : f["extensions"])
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  // Stays null on any response but accept, and also when an accepted dialog returns no file.
  OrderedJson result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings, so each name is freed in the loop and the
    // list after it.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    OrderedJson list = OrderedJson::array();
    for (GSList* it = files; it; it = it->next) {
      list.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    // With multiple set, even a single pick is answered as a list of one path.
    if (pending->multiple) result = list;
    else if (!list.empty()) result = list[0];
  }
  // Gives up the reference that gtk_file_chooser_native_new returned. GTK leaves this to the
  // caller, and open_file_chooser keeps the dialog alive until the response by not releasing it.
  g_object_unref(dialog);
  pending->answer(BridgeValue::of(result));
}

void open_file_chooser(GtkWindow* window, const BridgeRequest& r, BridgeAnswer answer) {
  const bool directory = flag_arg(r, "directory");
  const bool multiple = flag_arg(r, "multiple");
  const std::string title = optional_string(r, "title").value_or("");
  // A null title and null button labels leave GTK's defaults in place, so an empty title counts as
  // none.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (const auto start = optional_string(r, "defaultPath").value_or(""); !start.empty())
    gtk_file_chooser_set_current_folder(fc, start.c_str());
  add_filters(fc, r);
  // Owned by the signal's user data from here on; on_open_response takes it back and deletes it,
  // which must happen once only.
  auto* pending = new PendingOpen{std::move(answer), multiple};
  g_signal_connect(chooser, "response", to_callback(on_open_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void register_dialog_extension(BridgeRouter& router, GtkWindow* window, MainPoster post) {
  router.add("plugin:dialog|open", on_main_answering(post, std::bind_front(open_file_chooser, window)));
}

}  // namespace dravnel::app::shell
