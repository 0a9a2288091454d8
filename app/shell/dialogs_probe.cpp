// The window closes in the very main-loop turn in which a worker's open
// dialog is waiting to be shown (the user closes Tabulix just as a dialog was
// asked for). The request must come back as cancelled and no dialog may be
// created for the window that is gone: its parent would be freed memory.
// Exit status 0 when so, 1 otherwise, 77 without a display.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "app/shell/gtk_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

int fail(const char* sentence) {
  std::fprintf(stderr, "%s\n", sentence);
  std::fflush(stderr);
  // A worker may still be waiting for an answer; do not wait for it.
  _exit(1);
}

bool fileDialogShowing() {
  bool showing = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) showing = true;
  }
  g_list_free(windows);
  return showing;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 77;

  // Never shown, so no window-system event can become ready: the only
  // source the main loop gets below is the worker's dialog request.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  tabulix::shell::GtkDialogs dialogs(GTK_WINDOW(window));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  std::promise<tabulix::Result<std::string>> answered;
  std::future<tabulix::Result<std::string>> result = answered.get_future();
  std::thread worker([&] { answered.set_value(dialogs.OpenFile(tabulix::openDialogOptions({}))); });

  // Wait until the request is queued for this thread, without running it.
  const auto queuedBy = Clock::now() + std::chrono::seconds(10);
  while (!g_main_context_pending(nullptr)) {
    if (Clock::now() > queuedBy) fail("the open request never reached the window's thread");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The window closes first; the queued request runs after it, in the same turn.
  gtk_widget_destroy(window);
  const auto answeredBy = Clock::now() + std::chrono::seconds(10);
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (Clock::now() > answeredBy) {
      fail(fileDialogShowing() ? "a file dialog was shown for a window that had closed"
                               : "the open request was left waiting after its window closed");
    }
    gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  tabulix::Result<std::string> chosen = result.get();
  if (!chosen.ok()) fail("the open request failed instead of coming back as cancelled");
  if (!chosen->empty()) fail("the open request came back with a path although nobody chose one");
  if (fileDialogShowing()) fail("a file dialog was shown for a window that had closed");
  std::printf("the request queued as the window closed came back as cancelled, no dialog shown\n");
  return 0;
}
