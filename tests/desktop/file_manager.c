/* A stand-in for the desktop's file manager on a private session bus: it
 * owns org.freedesktop.FileManager1, prints "ready" once it does, then one
 * line per ShowItems call with the URIs it was asked to show, separated by
 * spaces, and answers the call. It ends by itself after 60 seconds. */
#include <gio/gio.h>
#include <stdio.h>

static const gchar introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                    const gchar *interface, const gchar *method, GVariant *parameters,
                    GDBusMethodInvocation *invocation, gpointer user) {
  (void)bus; (void)sender; (void)path; (void)interface; (void)user;
  GVariantIter *uris;
  const gchar *startup, *uri;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  printf("%s", method);
  while (g_variant_iter_loop(uris, "&s", &uri)) printf(" %s", uri);
  printf("\n");
  fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
static GDBusNodeInfo *node;

static void on_bus(GDBusConnection *bus, const gchar *name, gpointer user) {
  (void)name; (void)user;
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer user) {
  (void)bus; (void)name; (void)user;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const gchar *name, gpointer loop) {
  (void)bus; (void)name;
  printf("lost\n");
  fflush(stdout);
  g_main_loop_quit(loop);
}

static gboolean on_timeout(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  node = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, loop, NULL);
  g_timeout_add_seconds(60, on_timeout, loop);
  g_main_loop_run(loop);
  return 0;
}
