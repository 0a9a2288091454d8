// The service's native open and save dialogs on GTK: a worker asks, the GTK
// thread shows a GtkFileChooserDialog and answers from its "response"; the
// worker waits without any nested main loop. One dialog at a time. A
// GtkFileChooserDialog rather than a GtkFileChooserNative, since only the
// former can stay open to refuse a taken name and say why inside it.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dialogs.h"

namespace tabulix::shell {

class GtkDialogs final : public Dialogs {
 public:
  // Created on the GTK thread; `parent` is the window the dialogs belong to.
  explicit GtkDialogs(GtkWindow* parent);
  ~GtkDialogs() override;

  Result<std::string> OpenFile(const DialogOptions& options) override;
  Result<std::string> SaveFile(const DialogOptions& options) override;
  Status ShowInFolder(const std::string& path) override;

  // On the GTK thread, after the window has closed: answers a waiting dialog
  // as cancelled and every later one at once, so no worker waits forever.
  // Runs by itself when the parent window is destroyed.
  void shutdown();

  struct Request;

 private:
  Result<std::string> ask(GtkFileChooserAction action, const DialogOptions& options);

  static void onParentDestroyed(GtkWidget* parent, gpointer self);

  GtkWindow* parent_;
  gulong parentDestroyed_ = 0;  // 0 once the parent is gone
  std::thread::id gtkThread_;
  std::mutex oneAtATime_;
  std::mutex mu_;  // guards closed_ and current_
  bool closed_ = false;
  std::shared_ptr<Request> current_;
};

}  // namespace tabulix::shell
