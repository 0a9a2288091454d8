// The page stays the page: it cannot navigate away from app://localhost/,
// open windows, show WebKit's context menu or open the inspector.
#include "app/shell/webview_parts.h"

namespace tabulix::shell {

namespace {

// TRUE tells WebKit the decision was made here, FALSE leaves it to WebKit's default. Each refusal
// therefore calls ignore before returning TRUE.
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
  // The page's own addresses and every other decision type, such as responses, end here and get
  // WebKit's default handling.
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no context menu
}

}  // namespace

void applyPageSettings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // This stops scripts opening windows without a user gesture; onDecidePolicy refuses the
  // new-window requests that reach it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

// Connect before the first load, as run() does, so that the start address passes through
// onDecidePolicy too.
void applyPagePolicy(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
}

}  // namespace tabulix::shell
