#include "app/shell/gtk_dialogs.h"

#include <utility>

#include "app/shell/core.h"

namespace tabulix::shell {

struct GtkDialogs::Request {
  GtkFileChooserAction action;
  DialogOptions options;
  GtkWindow* parent = nullptr;
  GtkFileChooserNative* dialog = nullptr;  // GTK thread only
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

void onResponse(GtkNativeDialog* native, gint response, gpointer data) {
  auto* request = static_cast<RequestPtr*>(data);
  if ((*request)->dialog == nullptr) {
    // Closed by shutdown(), which has already answered.
    return;
  }
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = name;
      g_free(name);
    }
  }
  (*request)->dialog = nullptr;
  (*request)->answer(std::move(path));
  gtk_native_dialog_destroy(native);
  g_object_unref(native);
}

void freeRequest(gpointer data, GClosure*) { delete static_cast<RequestPtr*>(data); }

gboolean showOnGtkThread(gpointer data) {
  RequestPtr request = *static_cast<RequestPtr*>(data);
  // Answered before it could be shown: the window closed in the same
  // main-loop turn, and the parent may already be freed.
  if (request->isAnswered()) return G_SOURCE_REMOVE;
  const bool save = request->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const DialogOptions& o = request->options;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      o.title.c_str(), request->parent, request->action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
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
  if (!o.defaultDirectory.empty()) {
    gtk_file_chooser_set_current_folder(chooser, o.defaultDirectory.c_str());
  }
  if (save && !o.defaultFilename.empty()) {
    gtk_file_chooser_set_current_name(chooser, o.defaultFilename.c_str());
  }
  request->dialog = native;
  g_signal_connect_data(native, "response", G_CALLBACK(onResponse), new RequestPtr(request),
                        freeRequest, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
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

Result<std::string> GtkDialogs::ask(GtkFileChooserAction action, const DialogOptions& options) {
  // The GTK thread would wait for itself.
  if (std::this_thread::get_id() == gtkThread_) {
    return Error("A file dialog cannot be opened from the window's own thread");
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

void GtkDialogs::shutdown() {
  std::shared_ptr<Request> waiting;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    waiting = current_;
  }
  if (!waiting) return;
  if (GtkFileChooserNative* native = waiting->dialog) {
    // Still showing: its "response" will not come any more.
    waiting->dialog = nullptr;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
  }
  waiting->answer(std::string());
}

}  // namespace tabulix::shell
