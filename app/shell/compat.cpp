// What WebKitGTK needs on the systems Tabulix runs on, kept apart from the
// window so that each workaround says why it is there.
#include <glib/gstdio.h>
#include <sys/wait.h>

#include "app/shell/webview_parts.h"

namespace tabulix::shell {

// WebKit starts its web process inside bubblewrap and aborts the whole
// program when that fails (inside a container or a chroot without user
// namespaces). A tiny sandbox started first turns that into a sentence. It
// is started before GTK initialises and awaited only before the web process
// is needed, so its few milliseconds overlap GTK's own start.
SandboxProbe::SandboxProbe() {
  const gchar* argv[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-pid",
                         "--die-with-parent", "true", nullptr};
  started_ = g_spawn_async(
      nullptr, const_cast<gchar**>(argv), nullptr,
      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid_, nullptr);
}

bool SandboxProbe::succeeded() {
  if (!started_) return false;
  started_ = false;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  g_spawn_close_pid(pid_);
  return done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// Two start-up costs that buy nothing where drawing is in software anyway;
// a value the user set is kept.
//   GTK's X11 backend opens GLX at start to pick its visuals, which loads
//   Mesa's software renderer and LLVM before the web process is even asked
//   for (about 80 ms of the first paint). Nothing in the window draws with
//   GTK's GL.
//   WebKit's DMA-BUF renderer hands the web process's drawing to the window
//   in GPU buffers; without acceleration there is none to hand, yet setting
//   it up delays the web process's start by about 130 ms.
void prepareSoftwareDrawing() {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void useSoftwareDrawing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tabulix::shell
