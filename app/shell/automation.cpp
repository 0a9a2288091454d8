// The test build is driven by WebKitWebDriver: it allows automation when the
// driver started it (WEBKIT_INSPECTOR_SERVER set), names itself to the
// session, and hands the session its one existing view. A release build
// has none of this.
#include "app/shell/webview_parts.h"

namespace tabulix::shell {

#ifdef TABULIX_AUTOMATION
namespace {

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  return *static_cast<WebKitWebView**>(data);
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

void onViewClose(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

bool automationRequested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allowAutomation(WebKitWebContext* context, WebKitWebView** view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), view);
}

void closeWithView(WebKitWebView* view, GtkWidget* window) {
  g_signal_connect(view, "close", G_CALLBACK(onViewClose), window);
}
#else
bool automationRequested() { return false; }
void allowAutomation(WebKitWebContext*, WebKitWebView**) {}
void closeWithView(WebKitWebView*, GtkWidget*) {}
#endif

}  // namespace tabulix::shell
