// Drops are caught on the web view before WebKit's own handlers run: the
// paths go to the page's drop subscriber, and WebKit never sees the drop.
#include "app/shell/webview_parts.h"

namespace tabulix::shell {

namespace {

// Tells whether the drag offers a URI list. Where it does not, the handlers step aside and WebKit
// deals with the drag itself.
bool offersFiles(DropTarget* d, GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, d->uriTargets) != GDK_NONE;
}

gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto* d = static_cast<DropTarget*>(data);
  if (!offersFiles(d, widget, context)) return FALSE;
  // Answering TRUE to a motion obliges the handler to report a status; this one tells the source
  // that a copy would be accepted.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* d = static_cast<DropTarget*>(data);
  // This signal has no return value with which to claim it, so stopping the emission is what keeps
  // it from WebKit.
  if (offersFiles(d, widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                    gpointer data) {
  auto* d = static_cast<DropTarget*>(data);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, d->uriTargets);
  if (target == GDK_NONE) return FALSE;
  // Set before the data is requested, so the flag is in place whenever the answer comes. The
  // position is kept as well, because the data handler uses this one and ignores its own
  // coordinates.
  d->requested = true;
  d->x = x;
  d->y = y;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* d = static_cast<DropTarget*>(data);
  if (!d->requested) return;  // WebKit's own request
  d->requested = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Reports success but asks for no deletion, so the source keeps its files. This also runs when
  // no path was usable, and the page then gets an empty list.
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  d->deliver(d->x, d->y, paths);
}

}  // namespace

// The handlers receive this object as a bare pointer, so it must stay alive and in place for as
// long as the view can emit drag signals.
DropTarget::DropTarget(WebKitWebView* v) : view(v), uriTargets(gtk_target_list_new(nullptr, 0)) {
  gtk_target_list_add_uri_targets(uriTargets, 0);
  g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onDragLeave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

DropTarget::~DropTarget() { gtk_target_list_unref(uriTargets); }

void DropTarget::deliver(int atX, int atY, const std::vector<std::string>& paths) {
  std::string script = dropScript(atX, atY, paths);
  // Nothing waits for the script: without a callback, its result and its errors are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace tabulix::shell
