// The pieces the window is assembled from, one concern per source file:
//   resources.cpp   the page and icons served from inside the program
//   policy.cpp      where the page may go and what it may open
//   drops.cpp       files dropped on the window, delivered to the page
//   automation.cpp  the test build's WebDriver hooks
//   compat.cpp      what this WebKitGTK needs to run well or at all
// window.cpp wires them to one GtkWindow and carries the page's calls.
// Everything here runs on the GTK thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "app/shell/core.h"

namespace tabulix::shell {

// resources.cpp: the app:// scheme answered from the embedded page, and the
// window icons from the embedded PNGs.
bool hasEmbeddedPage();
void registerPageScheme(WebKitWebContext* context);
void setWindowIcons(GtkWindow* window);

// policy.cpp: navigation outside the page, new windows and the context
// menu refused; web settings that keep the page to itself.
void applyPagePolicy(WebKitWebView* view);
void applyPageSettings(WebKitSettings* settings);

// drops.cpp: files dropped anywhere on the view go to the page's drop
// subscriber and never to WebKit, so WebKit never opens one.
class DropTarget {
 public:
  explicit DropTarget(WebKitWebView* view);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Hands `paths` to the page as one drop at (x, y).
  void deliver(int x, int y, const std::vector<std::string>& paths);

  // The signal handlers' view of this object.
  WebKitWebView* view;
  GtkTargetList* uriTargets;
  bool requested = false;
  int x = 0, y = 0;
};

// automation.cpp: in the test build, under WebDriver, the one window is the
// session's window and closing it from the driver closes the program. Both
// do nothing in a release build.
bool automationRequested();
void allowAutomation(WebKitWebContext* context, WebKitWebView** view);
void closeWithView(WebKitWebView* view, GtkWidget* window);

// compat.cpp: workarounds for WebKitGTK as it runs here.
//   A probe that bubblewrap can start, begun early and awaited before the
//   web process is needed: WebKit aborts the program when its sandbox
//   cannot start, the probe turns that into a sentence.
class SandboxProbe {
 public:
  SandboxProbe();  // starts the probe and returns at once
  bool succeeded();  // waits for it
 private:
  GPid pid_ = 0;
  bool started_ = false;
};
//   Software drawing where accelerated drawing would only run on the CPU.
bool drawsInSoftware();
void prepareSoftwareDrawing();
void useSoftwareDrawing(WebKitSettings* settings);

}  // namespace tabulix::shell
