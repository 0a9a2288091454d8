// The Tabulix window: a GtkWindow holding one WebKitWebView that shows the
// embedded page from app://localhost/ and talks to the service through the
// bridge. The GTK thread owns every GTK, WebKit and JSC object; service calls
// run on threads of their own and come back through g_idle_add_full.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "app/shell/core.h"
#include "app/shell/gtk_dialogs.h"
#include "app/shell/shell.h"

namespace tabulix::shell {

Result<std::string> webKitGtkVersion() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + ".0";
}

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Window {
  App* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<CallRunner> runner;
  bool testHooks = false;
  GtkTargetList* uriTargets = nullptr;
  bool dropRequested = false;
  int dropX = 0, dropY = 0;
};

// One page call on its way back: the reply WebKit gave us, kept alive until
// the GTK thread answers it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  BridgeReply result;
};

gboolean answerOnGtkThread(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  if (pending->result.ok) {
    JSCValue* value = jsc_value_new_string(pending->context, pending->result.payload.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    gchar* sentence = g_utf8_make_valid(pending->result.payload.c_str(), -1);
    webkit_script_message_reply_return_error_message(pending->reply, sentence);
    g_free(sentence);
  }
  return G_SOURCE_REMOVE;
}

void freePendingReply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

void deliverDrop(Window* w, int x, int y, const std::vector<std::string>& paths) {
  std::string script = dropScript(x, y, paths);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean onPageCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "The page sent a call Tabulix cannot read");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);

  if (w->testHooks) {
    if (auto paths = simulatedDropPaths(message)) {
      deliverDrop(w, 0, 0, *paths);
      JSCValue* nothing = jsc_value_new_string(jsc_value_get_context(value), "null");
      webkit_script_message_reply_return_value(reply, nothing);
      g_object_unref(nothing);
      return TRUE;
    }
  }

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
  w->runner->submit(std::move(message), [pending](BridgeReply result) {
    pending->result = std::move(result);
    // g_idle_add_full, not g_main_context_invoke: the reply must be given on
    // the GTK thread whatever thread finished the call.
    g_idle_add_full(G_PRIORITY_DEFAULT, answerOnGtkThread, pending, freePendingReply);
  });
  return TRUE;
}

// Files dropped on the window go to the page's onFileDrop subscriber; WebKit
// never sees them, so it never opens one.
bool offersFiles(Window* w, GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, w->uriTargets) != GDK_NONE;
}

gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!offersFiles(w, widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (offersFiles(w, widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, w->uriTargets);
  if (target == GDK_NONE) return FALSE;
  w->dropRequested = true;
  w->dropX = x;
  w->dropY = y;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->dropRequested) return;  // WebKit's own request
  w->dropRequested = false;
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
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  deliverDrop(w, w->dropX, w->dropY, paths);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !isPageAddress(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no context menu
}

void servePageFile(WebKitURISchemeRequest* request, gpointer) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  auto key = resourceKeyFor(uri ? uri : "");
  GBytes* bytes = key ? g_resources_lookup_data(key->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                      : nullptr;
  if (bytes == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page",
                                uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type(mimeTypeFor(*key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef TABULIX_AUTOMATION
WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tabulix");
  webkit_application_info_set_version(info, TABULIX_VERSION_MAJOR, TABULIX_VERSION_MINOR,
                                        TABULIX_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

void onViewClose(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}
#endif

gboolean onStopSignal(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->window) gtk_widget_destroy(w->window);
  return G_SOURCE_CONTINUE;
}

void onWindowDestroyed(GtkWidget*, gpointer data) {
  static_cast<Window*>(data)->window = nullptr;
  gtk_main_quit();
}

void setWindowIcons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    std::string key = "/icons/tabulix-" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(key.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons == nullptr) return;
  gtk_window_set_icon_list(window, icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void paintBackground(GtkWidget* window, Color c) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", c.red,
                c.green, c.blue, c.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Whether the web view's accelerated drawing would run on Mesa's software
// renderer: no graphics device the program may open, or software rendering
// asked for by the user (read the way Mesa reads it). There, accelerated
// drawing compiles a shader program on the CPU the first time each kind of
// drawing appears: the first workspace of every start took about 1.5 s to
// draw. Drawing without acceleration takes about 0.1 s there, and the table
// preview scrolls faster too.
bool drawsInSoftware() {
  if (const gchar* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE")) {
    for (const char* yes : {"1", "true", "y", "yes"}) {
      if (g_ascii_strcasecmp(forced, yes) == 0) return true;
    }
  }
  GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
  if (devices == nullptr) return true;
  bool usable = false;
  while (const gchar* name = g_dir_read_name(devices)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    usable = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
    if (usable) break;
  }
  g_dir_close(devices);
  return !usable;
}

// WebKit starts its web process inside bubblewrap and aborts the whole
// program when that fails (inside a container or a chroot without user
// namespaces). A tiny sandbox started first turns that into a sentence.
bool sandboxCanStart() {
  const gchar* argv[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-pid",
                         "--die-with-parent", "true", nullptr};
  gint status = -1;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

Status run(const WindowSettings& settings, App& app, const std::vector<std::string>& args) {
  // GTK's own command-line options are not taken: the only argument Tabulix
  // reads is the file to open.
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error("No display is available for the Tabulix window");
  }
  if (!g_resources_get_info("/app/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                            nullptr)) {
    return Error("This copy of Tabulix was built without its page");
  }
  if (!sandboxCanStart()) {
    return Error(
        "The web view's sandbox (bubblewrap) cannot start on this system, so the Tabulix window "
        "cannot open safely");
  }
  g_set_prgname("tabulix");
  g_set_application_name(settings.title.c_str());

  Window w;
  w.app = &app;
  w.uriTargets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(w.uriTargets, 0);

  bool automation = false;
#ifdef TABULIX_AUTOMATION
  w.testHooks = true;
  automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

  // Nothing of the page is kept between runs: no cache, no storage on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), servePageFile,
                                         nullptr, nullptr);
#ifdef TABULIX_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &w);
  }
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridgeScript(w.testHooks);
  WebKitUserScript* userScript = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                          nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(onPageCall), &w);

  WebKitSettings* webSettings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(webSettings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(webSettings, FALSE);
  if (drawsInSoftware()) {
    webkit_settings_set_hardware_acceleration_policy(webSettings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, "settings", webSettings,
                                        "is-controlled-by-automation", automation, nullptr));
  g_object_unref(webSettings);
  g_object_unref(content);

  const Color& c = settings.background;
  GdkRGBA background = {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(w.view, &background);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(onDragMotion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(onDragLeave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(onDragDrop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(onDragDataReceived), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry minimum{};
  minimum.min_width = settings.minWidth;
  minimum.min_height = settings.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  paintBackground(w.window, settings.background);
  setWindowIcons(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(onWindowDestroyed), &w);
#ifdef TABULIX_AUTOMATION
  g_signal_connect(w.view, "close", G_CALLBACK(onViewClose), &w);
#endif

  w.dialogs = std::make_unique<GtkDialogs>(window);
  w.runner = std::make_unique<CallRunner>(
      [&app](std::string_view message) { return CallMessage(app, message); });

  // A stop request ends the program the way closing the window does.
  guint stopTerm = g_unix_signal_add(SIGTERM, onStopSignal, &w);
  guint stopInt = g_unix_signal_add(SIGINT, onStopSignal, &w);

  gtk_widget_show_all(w.window);
  // The page's first call waits for the start-up load whichever thread runs
  // first; the load itself runs on a thread of its own while the page loads.
  app.beginStartup();
  webkit_web_view_load_uri(w.view, settings.startAddress.c_str());
  Dialogs* dialogs = w.dialogs.get();
  std::thread startup([&app, dialogs, &args] { app.startup(dialogs, args); });

  gtk_main();

  // The window is gone. Calls still running (an export being written) finish
  // first; a dialog still waiting is answered as cancelled.
  g_source_remove(stopTerm);
  g_source_remove(stopInt);
  w.dialogs->shutdown();
  w.runner->close();
  startup.join();
  gtk_target_list_unref(w.uriTargets);
  g_object_unref(context);
  return {};
}

}  // namespace tabulix::shell
