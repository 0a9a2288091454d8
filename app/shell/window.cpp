// The Tabulix window: a GtkWindow holding one WebKitWebView that shows the
// embedded page from app://localhost/ and talks to the service through the
// bridge. The GTK thread owns every GTK, WebKit and JSC object; service calls
// run on threads of their own and come back through g_idle_add_full.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "engine/document.h"
#include "app/shell/core.h"
#include "app/shell/gtk_dialogs.h"
#include "app/shell/shell.h"
#include "app/shell/webview_parts.h"

namespace tabulix::shell {

Result<std::string> webKitGtkVersion() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + ".0";
}

namespace {

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<DropTarget> drops;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<CallRunner> runner;
  bool testHooks = false;
  std::string startingName;  // the base name of the file named at start
  bool dark = true;          // the theme the desktop asks for
};

// The desktop's hints about light and dark: the GTK_THEME override, the
// GNOME colour scheme where its schema is installed, the GTK theme's name.
ThemeHints desktopThemeHints() {
  ThemeHints hints;
  if (const char* env = g_getenv("GTK_THEME")) hints.gtkThemeEnv = env;
  if (const char* desktop = g_getenv("XDG_CURRENT_DESKTOP")) hints.desktop = desktop;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (schema) {
    if (g_settings_schema_has_key(schema, "color-scheme")) {
      GSettings* settings = g_settings_new("org.gnome.desktop.interface");
      gchar* scheme = g_settings_get_string(settings, "color-scheme");
      hints.colorScheme = scheme ? scheme : "";
      g_free(scheme);
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
  }
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  if (name) hints.gtkThemeName = name;
  g_free(name);
  return hints;
}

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

constexpr const char* kUnreadableCall = "The page sent a call Tabulix cannot read";

gboolean onPageCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, kUnreadableCall);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);

  if (w->testHooks) {
    if (auto paths = simulatedDropPaths(message)) {
      w->drops->deliver(0, 0, *paths);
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

WebKitUserContentManager* pageBridge(Window* w) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridgeScript(w->testHooks, w->startingName, w->dark);
  WebKitUserScript* userScript = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                          nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(onPageCall), w);
  return content;
}

gboolean onStopSignal(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->window) gtk_widget_destroy(w->window);
  return G_SOURCE_CONTINUE;
}

void onWindowDestroyed(GtkWidget*, gpointer data) {
  static_cast<Window*>(data)->window = nullptr;
  gtk_main_quit();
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

}  // namespace

// Why the window cannot open; the start-up box shows the sentence.
constexpr const char* kNoDisplay = "No display is available for the Tabulix window";
constexpr const char* kNoPage = "This copy of Tabulix was built without its page";
constexpr const char* kNoSandbox =
    "The web view's sandbox (bubblewrap) cannot start on this system, so the Tabulix window "
    "cannot open safely";

Status run(const WindowSettings& settings, App& app, const std::vector<std::string>& args) {
  // The web process is on the critical path of the first paint: everything
  // before webkit_web_view_load_uri delays it, everything after runs while it
  // starts. So the sandbox probe runs during GTK's start, and the window is
  // built only once the page has been asked for.
  SandboxProbe sandbox;
  const bool software = drawsInSoftware();
  if (software) prepareSoftwareDrawing();
  // GTK's own command-line options are not taken: the only argument Tabulix
  // reads is the file to open.
  if (!gtk_init_check(nullptr, nullptr)) {
    (void)sandbox.succeeded();
    return Error(kNoDisplay);
  }
  if (!hasEmbeddedPage()) {
    (void)sandbox.succeeded();
    return Error(kNoPage);
  }
  if (!sandbox.succeeded()) {
    return Error(kNoSandbox);
  }
  g_set_prgname("tabulix");
  g_set_application_name(settings.title.c_str());
  // The page, its dialogs and its pop-ups follow the desktop's light or dark preference.
  const bool dark = prefersDark(desktopThemeHints());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);

  Window w;
  w.dark = dark;
#ifdef TABULIX_AUTOMATION
  w.testHooks = true;
#endif
  const bool automation = automationRequested();
  if (args.size() == 2) w.startingName = std::string(baseName(args[1]));

  // Nothing of the page is kept between runs: no cache, no storage on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  registerPageScheme(context);
  if (automation) allowAutomation(context, &w.view);

  WebKitUserContentManager* content = pageBridge(&w);
  WebKitSettings* webSettings = webkit_settings_new();
  applyPageSettings(webSettings);
  if (software) useSoftwareDrawing(webSettings);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, "settings", webSettings,
                                        "is-controlled-by-automation", automation, nullptr));
  g_object_unref(webSettings);
  g_object_unref(content);

  const Color c = dark ? settings.background : pageBackground(false);
  GdkRGBA background = {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(w.view, &background);
  applyPagePolicy(w.view);
  w.drops = std::make_unique<DropTarget>(w.view);
  w.runner = std::make_unique<CallRunner>(
      [&app](std::string_view message) { return CallMessage(app, message); });

  // The page's first call waits for the start-up load whichever thread runs
  // first; the load itself runs on a thread of its own while the page loads.
  app.beginStartup();
  webkit_web_view_load_uri(w.view, settings.startAddress.c_str());

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry minimum{};
  minimum.min_width = settings.minWidth;
  minimum.min_height = settings.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  paintBackground(w.window, c);
  setWindowIcons(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(onWindowDestroyed), &w);
  if (automation) closeWithView(w.view, w.window);

  w.dialogs = std::make_unique<GtkDialogs>(window);
  Dialogs* dialogs = w.dialogs.get();
  std::thread startup([&app, dialogs, &args] { app.startup(dialogs, args); });

  // A stop request ends the program the way closing the window does.
  guint stopTerm = g_unix_signal_add(SIGTERM, onStopSignal, &w);
  guint stopInt = g_unix_signal_add(SIGINT, onStopSignal, &w);

  gtk_widget_show_all(w.window);
  gtk_main();

  // The window is gone. Calls still running (an export being written) finish
  // first; a dialog still waiting is answered as cancelled.
  g_source_remove(stopTerm);
  g_source_remove(stopInt);
  w.dialogs->shutdown();
  // Closed while a large file loads: the load stops rather than keep the
  // program alive for a window that is gone (an export still writes on).
  app.CancelForClose();
  w.runner->close();
  startup.join();
  g_object_unref(context);
  return {};
}

}  // namespace tabulix::shell
