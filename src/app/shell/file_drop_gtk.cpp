/*
 * Follows a drag across the web view through GTK's signals and reports it to the page as enter,
 * over, leave and drop events. on_motion claims a drag that carries files and requests its URI
 * list; on_data parses the reply and sends the enter. on_drop requests the list once more, and the
 * reply then becomes the drop event and ends the drag. current_ ties these steps to one
 * GdkDragContext, and a leave waits on a timer that further motion or a drop cancels.
 */
#include "app/shell/file_drop_gtk.h"

#include <utility>

#include "app/shell/file_drop.h"

namespace dravnel::app::shell {
namespace {

template <typename F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(f);
}

}  // namespace

FileDropTarget::FileDropTarget(WebKitWebView* view, std::shared_ptr<platform::EventSink> events)
    : view_(view), events_(std::move(events)), uri_list_(gdk_atom_intern_static_string("text/uri-list")) {
  // Connected before WebKit's own class handlers run, so a handled file drag never reaches them.
  g_signal_connect(view_, "drag-motion", callback(&FileDropTarget::on_motion), this);
  g_signal_connect(view_, "drag-leave", callback(&FileDropTarget::on_leave), this);
  g_signal_connect(view_, "drag-drop", callback(&FileDropTarget::on_drop), this);
  g_signal_connect(view_, "drag-data-received", callback(&FileDropTarget::on_data), this);
}

FileDropTarget::~FileDropTarget() {
  // The timer holds a bare pointer to this object, so it must not outlive it.
  if (leave_source_ != 0) g_source_remove(leave_source_);
}

// The target belongs to its view and goes when the view is finalized, taking its handlers with it;
// nothing is disconnected by hand on the way out of the application.
void install_file_drop_target(WebKitWebView* view, std::shared_ptr<platform::EventSink> events) {
  auto* target = new FileDropTarget(view, std::move(events));
  g_object_set_data_full(G_OBJECT(view), "dravnel-file-drop-target", target,
                         [](gpointer p) { delete static_cast<FileDropTarget*>(p); });
}

bool FileDropTarget::carries_files(GdkDragContext* context) const {
  // A drag that starts inside this application (a link or a picture of the page) stays WebKit's.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_) return true;
  }
  return false;
}

void FileDropTarget::end_drag() {
  current_ = nullptr;
  entered_ = false;
  dropping_ = false;
}

gboolean FileDropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer self) {
  auto* me = static_cast<FileDropTarget*>(self);
  if (!me->carries_files(context)) return FALSE;  // WebKit handles it
  // Motion proves the pointer is still here, so a leave waiting to be reported is withdrawn.
  if (me->leave_source_ != 0) {
    g_source_remove(me->leave_source_);
    me->leave_source_ = 0;
  }
  me->x_ = x;
  me->y_ = y;
  if (me->current_ != context) {
    // Clearing entered_ first makes the new drag's data send an enter of its own.
    me->end_drag();
    me->current_ = context;
    // The paths are read once; "drag-enter" goes to the page when they arrive.
    gtk_drag_get_data(widget, context, me->uri_list_, time);
  } else if (me->entered_) {
    me->events_->emit(kDragOverEvent, drag_payload({}, x, y, false));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDropTarget::on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self) {
  auto* me = static_cast<FileDropTarget*>(self);
  // A leave of another drag is ignored, and one timer is enough for repeated leaves.
  if (me->current_ != context || me->leave_source_ != 0) return;
  me->leave_source_ = g_timeout_add(50, &FileDropTarget::on_leave_settled, me);
}

gboolean FileDropTarget::on_leave_settled(gpointer self) {
  auto* me = static_cast<FileDropTarget*>(self);
  // Cleared first because GLib removes this source on return, and its id must not be passed to
  // g_source_remove later.
  me->leave_source_ = 0;
  // The drop's data is still due and needs current_, so on_data ends this drag instead.
  if (me->dropping_) return G_SOURCE_REMOVE;
  if (me->entered_) me->events_->emit(kDragLeaveEvent, OrderedJson(nullptr));
  me->end_drag();
  return G_SOURCE_REMOVE;
}

gboolean FileDropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self) {
  auto* me = static_cast<FileDropTarget*>(self);
  if (!me->carries_files(context)) return FALSE;
  if (me->leave_source_ != 0) {
    g_source_remove(me->leave_source_);
    me->leave_source_ = 0;
  }
  // Set again because a settled leave would have cleared it, and on_data passes over replies for
  // other contexts.
  me->current_ = context;
  me->dropping_ = true;
  me->x_ = x;
  me->y_ = y;
  gtk_drag_get_data(widget, context, me->uri_list_, time);
  return TRUE;
}

void FileDropTarget::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                             guint, guint time, gpointer self) {
  auto* me = static_cast<FileDropTarget*>(self);
  // Replies to WebKit's own requests pass on to its handler.
  if (context != me->current_ || gtk_selection_data_get_target(data) != me->uri_list_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // A failed transfer has length -1 and is treated as empty text.
  const std::string text = raw != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
  const auto paths = paths_from_uri_list(text);
  if (me->dropping_) {
    me->events_->emit(kDragDropEvent, drag_payload(paths, me->x_, me->y_));
    // No paths means the drop failed; FALSE tells the source not to delete its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    me->end_drag();
    return;
  }
  if (!me->entered_) {
    me->entered_ = true;
    me->events_->emit(kDragEnterEvent, drag_payload(paths, me->x_, me->y_));
  }
}

}  // namespace dravnel::app::shell
