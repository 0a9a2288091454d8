/* A tiny file-manager stand-in for the desktop tests: a window that offers
 * the files named on its command line as text/uri-list when dragged with the
 * first mouse button. It prints "done" when the drag ended with a drop (or
 * "failed") and then ends; it also ends by itself after 30 seconds. */
#include <gtk/gtk.h>
#include <stdio.h>

static gchar **uris;
static gboolean failed;

static void on_data_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info,
                        guint time, gpointer user) {
  (void)w; (void)c; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static gboolean on_failed(GtkWidget *w, GdkDragContext *c, GtkDragResult result, gpointer user) {
  (void)w; (void)c; (void)result; (void)user;
  failed = TRUE;
  return FALSE;
}

static void on_end(GtkWidget *w, GdkDragContext *c, gpointer user) {
  (void)w; (void)c; (void)user;
  printf("%s\n", failed ? "failed" : "done");
  fflush(stdout);
  gtk_main_quit();
}

static gboolean give_up(gpointer user) {
  (void)user;
  printf("timeout\n");
  fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(NULL, NULL);
  uris = g_new0(gchar *, argc);
  for (int i = 1; i < argc; ++i) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tabulix-e2e-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), 1420, 40);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkTargetList *targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(30, give_up, NULL);

  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(uris);
  return 0;
}
