// The page is served from inside the program on app://localhost/, from the
// GResource bundle the build links in; nothing is read from disk.
#include <gio/gio.h>

#include <string>

#include "app/shell/webview_parts.h"

namespace tabulix::shell {

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Answers one request, finishing it exactly once: with an error when no resource matches,
// otherwise with status 200 and the bytes.
void servePageFile(WebKitURISchemeRequest* request, gpointer) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  auto key = resourceKeyFor(uri ? uri : "");
  // The lookup returns a reference of our own, or null for an unknown key. Past the null check,
  // key therefore holds a value and can be dereferenced.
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
  // The response holds its own reference to the stream, and the stream to the bytes, so dropping
  // ours leaves the data alive while WebKit reads it.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Asks only whether the entry exists, without fetching its data; run() returns an error before
// building any window when it does not.
bool hasEmbeddedPage() {
  return g_resources_get_info("/app/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr);
}

void registerPageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), servePageFile,
                                         nullptr, nullptr);
}

void setWindowIcons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    // Size 16 gives "/icons/tabulix-16.png"; a size with no loadable image is skipped.
    std::string key = "/icons/tabulix-" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(key.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons == nullptr) return;
  gtk_window_set_icon_list(window, icons);
  // The default list also serves windows that set no icons of their own.
  gtk_window_set_default_icon_list(icons);
  // GTK keeps its own references, so the list and ours are released here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace tabulix::shell
