#pragma once
// Takes file drops over the web view away from WebKit (a page never learns the paths of dropped
// files) and tells the page through the drag events of file_drop.h. Drags that carry no
// "text/uri-list", and drags that start inside the application, are left to WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace dravnel::app::shell {

// Installs the drop target on the view; it lives exactly as long as the view.
void install_file_drop_target(WebKitWebView* view, std::shared_ptr<platform::EventSink> events);

class FileDropTarget {
 public:
  FileDropTarget(WebKitWebView* view, std::shared_ptr<platform::EventSink> events);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint, guint time,
                      gpointer self);
  static gboolean on_leave_settled(gpointer self);

  bool carries_files(GdkDragContext* context) const;
  void end_drag();

  WebKitWebView* view_;
  std::shared_ptr<platform::EventSink> events_;
  GdkAtom uri_list_;
  GdkDragContext* current_ = nullptr;  // the drag we took over
  bool entered_ = false;               // the page has heard "drag-enter"
  bool dropping_ = false;              // the dropped data is on its way
  guint leave_source_ = 0;             // GTK sends "leave" just before "drop": wait a moment
  double x_ = 0, y_ = 0;
};

}  // namespace dravnel::app::shell
