#include "app/shell/gtk_dialogs.h"

#include <utility>

#include "app/shell/core.h"
#include "engine/document.h"

namespace tabulix::shell {

struct GtkDialogs::Request {
  GtkFileChooserAction action;
  DialogOptions options;
  GtkWindow* parent = nullptr;
  GtkWidget* dialog = nullptr;  // GTK thread only
  GtkWidget* refusal = nullptr;  // the label that says why a name is refused
  std::mutex mu;
  bool answered = false;
  std::promise<std::string> chosen;

  void answer(std::string path) {
    std::lock_guard lock(mu);
    if (answered) return;
    answered = true;
    chosen.set_value(std::move(path));
  }

  bool isAnswered() {
    std::lock_guard lock(mu);
    return answered;
  }
};

namespace {

using RequestPtr = std::shared_ptr<GtkDialogs::Request>;

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<RequestPtr*>(data);
  if ((*request)->dialog == nullptr) {
    // Closed by shutdown(), which has already answered.
    return;
  }
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
    const auto& refuse = (*request)->options.refuse;
    if (!path.empty() && refuse) {
      std::string why = refuse(path);
      if (!why.empty()) {
        // The dialog stays open with the name the user typed, and says why.
        gtk_label_set_text(GTK_LABEL((*request)->refusal), why.c_str());
        gtk_widget_show((*request)->refusal);
        return;
      }
    }
  }
  (*request)->dialog = nullptr;
  (*request)->answer(std::move(path));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void freeRequest(gpointer data, GClosure*) { delete static_cast<RequestPtr*>(data); }

gboolean showOnGtkThread(gpointer data) {
  RequestPtr request = *static_cast<RequestPtr*>(data);
  // Answered before it could be shown: the window closed in the same
  // main-loop turn, and the parent may already be freed.
  if (request->isAnswered()) return G_SOURCE_REMOVE;
  const bool save = request->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const DialogOptions& o = request->options;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      o.title.c_str(), request->parent, request->action, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_show_hidden(chooser, o.showHiddenFiles);
  gtk_file_chooser_set_create_folders(chooser, o.canCreateDirectories);
  // The service and the engine refuse to replace a file in any case; a
  // "Replace?" prompt would promise what never happens.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  for (const FileFilter& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    for (const std::string& glob : filterGlobs(f.pattern)) {
      gtk_file_filter_add_pattern(filter, glob.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // Without a folder of its own GTK would start in the process's working
  // folder, which means nothing to the user.
  const std::string folder = o.defaultDirectory.empty() ? g_get_home_dir() : o.defaultDirectory;
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save && !o.defaultFilename.empty()) {
    gtk_file_chooser_set_current_name(chooser, o.defaultFilename.c_str());
  }
  if (o.refuse) {
    request->refusal = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(request->refusal), TRUE);
    gtk_label_set_xalign(GTK_LABEL(request->refusal), 0.0f);
    gtk_widget_set_no_show_all(request->refusal, TRUE);
    gtk_file_chooser_set_extra_widget(chooser, request->refusal);
  }
  request->dialog = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new RequestPtr(request),
                        freeRequest, GConnectFlags(0));
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

void deleteRequestPtr(gpointer data) { delete static_cast<RequestPtr*>(data); }

}  // namespace

GtkDialogs::GtkDialogs(GtkWindow* parent)
    : parent_(parent), gtkThread_(std::this_thread::get_id()) {
  // The dialogs end with their window, not when the main loop has stopped:
  // a request already queued would otherwise still run after the window's
  // destruction in the same turn and show a dialog for a freed window.
  parentDestroyed_ = g_signal_connect(parent, "destroy", G_CALLBACK(onParentDestroyed), this);
}

GtkDialogs::~GtkDialogs() {
  if (parentDestroyed_ != 0) g_signal_handler_disconnect(parent_, parentDestroyed_);
}

void GtkDialogs::onParentDestroyed(GtkWidget*, gpointer self) {
  auto* dialogs = static_cast<GtkDialogs*>(self);
  dialogs->parentDestroyed_ = 0;
  dialogs->shutdown();
}

Result<std::string> GtkDialogs::OpenFile(const DialogOptions& options) {
  return ask(GTK_FILE_CHOOSER_ACTION_OPEN, options);
}

Result<std::string> GtkDialogs::SaveFile(const DialogOptions& options) {
  return ask(GTK_FILE_CHOOSER_ACTION_SAVE, options);
}

constexpr const char* kFromWindowThread = "A file dialog cannot be opened from the window's own thread";

Result<std::string> GtkDialogs::ask(GtkFileChooserAction action, const DialogOptions& options) {
  // The GTK thread would wait for itself.
  if (std::this_thread::get_id() == gtkThread_) {
    return Error(kFromWindowThread);
  }
  std::lock_guard one(oneAtATime_);
  auto request = std::make_shared<Request>();
  request->action = action;
  request->options = options;
  request->parent = parent_;
  std::future<std::string> chosen = request->chosen.get_future();
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::string();
    current_ = request;
  }
  // g_idle_add_full, not g_main_context_invoke: the latter runs the function
  // right here when the main loop is not running yet.
  g_idle_add_full(G_PRIORITY_DEFAULT, showOnGtkThread, new RequestPtr(request), deleteRequestPtr);
  std::string path = chosen.get();
  std::lock_guard lock(mu_);
  current_.reset();
  return path;
}

namespace {

// The desktop's file manager interface: the file shown selected in its
// folder. Local paths only, so nothing here can reach the network.
Status showWithFileManager(GDBusConnection* bus, const gchar* uri) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (answer == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return Error(message);
  }
  g_variant_unref(answer);
  return {};
}

}  // namespace

Status GtkDialogs::ShowInFolder(const std::string& path) {
  gchar* fileUri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (fileUri == nullptr) return Error("Cannot show " + path + " in its folder");
  // Only an existing session bus: none is started for this.
  Status shown = Error("No session bus");
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (!g_str_has_prefix(address, "autolaunch:")) {
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        shown = showWithFileManager(bus, fileUri);
        g_object_unref(bus);
      }
    }
    g_free(address);
  }
  g_free(fileUri);
  if (shown) return shown;

  // No file manager answered: the folder itself, opened by the desktop's
  // handler for local folders.
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folderUri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  GError* error = nullptr;
  const bool opened =
      folderUri != nullptr && g_app_info_launch_default_for_uri(folderUri, nullptr, &error);
  g_free(folderUri);
  if (opened) return {};
  if (error) g_error_free(error);
  return Error("No file manager could show the folder of " + std::string(baseName(path)));
}

void GtkDialogs::shutdown() {
  std::shared_ptr<Request> waiting;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    waiting = current_;
  }
  if (!waiting) return;
  if (GtkWidget* dialog = waiting->dialog) {
    // Still showing: its "response" will not come any more.
    waiting->dialog = nullptr;
    gtk_widget_destroy(dialog);
  }
  waiting->answer(std::string());
}

}  // namespace tabulix::shell
