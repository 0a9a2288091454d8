#!/usr/bin/env python3
"""Smoke checks of the real desktop program under a private X server.

usage: smoke_test.py CHECK BINARY EXAMPLES_DIR WORK_DIR
  window      the window opens on a file with its title, size and minimum size, and the
              page is drawn
  close       closing the window ends the program with status 0, its helpers with it
  error-box   the start-up error box appears with its caption and goes away on OK
  no-sandbox  when WebKit's sandbox cannot start, the start-up error box says so, status 1
  no-display  without a display the start-up error goes to standard error, status 1
  no-inspector
              with each variable that asks WebKit for a remote inspector set to a free
              port, nothing listens there (nor anywhere else) and the page is still drawn
  dialog-after-close
              an open dialog asked for in the main-loop turn in which the window closes
              comes back as cancelled and is never shown (BINARY is dialogs_probe)

Every process started here is ended by its id on every way out; every wait is
bounded.
"""
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

CHECK, BINARY, EXAMPLES, WORK = sys.argv[1:5]
WORK = os.path.join(WORK, CHECK)
started = []  # Popen objects, each in a process group of its own


class Failure(Exception):
    pass


def spawn(args, env=None, **kw):
    p = subprocess.Popen(args, env=env, start_new_session=True, **kw)
    started.append(p)
    return p


def stop_all():
    for p in reversed(started):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass


def start_xvfb():
    read_end, write_end = os.pipe()
    log = open(os.path.join(WORK, "xvfb.log"), "w")
    spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
           "-noreset"],
          pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    # Xvfb writes the number, then a newline, and gives up if the pipe is
    # closed in between: read up to the newline.
    text = b""
    deadline = time.monotonic() + 15
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise Failure("Xvfb did not report its display within 15 s")
        chunk = os.read(read_end, 32)
        if not chunk:
            raise Failure("Xvfb did not start")
        text += chunk
    os.close(read_end)
    return ":" + text.decode().strip()


def program_env(display):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["GSETTINGS_BACKEND"] = "memory"
    if display:
        env["DISPLAY"] = display
    return env


def run(args, env, timeout=10):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"{what} within {timeout} s")


def find_window(env, name, timeout=20):
    def probe():
        r = run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env)
        ids = r.stdout.split()
        return ids[0] if ids else None
    return wait_for(f'no visible window named "{name}"', probe, timeout)


def window_size(env, wid):
    r = run(["xwininfo", "-id", wid], env)
    fields = dict(line.strip().split(": ", 1) for line in r.stdout.splitlines() if ": " in line)
    return int(fields["Width"]), int(fields["Height"])


def screenshot(env, wid, path):
    run(["import", "-window", wid, path], env)
    r = run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"], env)
    try:
        return float(r.stdout.strip())
    except ValueError:
        return 0.0


def example_file():
    path = os.path.join(EXAMPLES, "excel-semicolon-bom.csv")
    if os.path.isfile(path):
        return path
    path = os.path.join(WORK, "example.csv")
    with open(path, "w") as f:
        f.write("id;name;amount\n1;Alice;=1+2\n2;Bob;3\n")
    return path


def close_window(display, wid):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open the test display")
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid)
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def start_program(env, args):
    log = open(os.path.join(WORK, "program.log"), "w")
    t0 = time.monotonic()
    p = spawn([BINARY] + args, env=env, stdout=log, stderr=log)
    return p, t0


def check_window():
    display = start_xvfb()
    env = program_env(display)
    p, t0 = start_program(env, [example_file()])
    wid = find_window(env, "Tabulix")
    size = window_size(env, wid)
    if size != (1380, 920):
        raise Failure(f"the window is {size[0]}x{size[1]}, not 1380x920")
    hints = run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env).stdout
    if "minimum size: 980 by 680" not in hints:
        raise Failure(f"the window does not ask for a minimum of 980x680: {hints!r}")
    shot = os.path.join(WORK, "window.png")
    # Drawn means more than the plain background colour.
    deviation = wait_for("the page was not drawn (blank screenshot)",
                         lambda: (lambda d: d if d > 0.02 else None)(screenshot(env, wid, shot)), 20)
    painted = time.monotonic() - t0
    print(f"first paint seen {painted * 1000:.0f} ms after start (screenshot deviation {deviation:.3f}); {shot}")
    if p.poll() is not None:
        raise Failure(f"the program ended with status {p.returncode}")
    p.send_signal(signal.SIGTERM)
    status = p.wait(timeout=15)
    if status != 0:
        raise Failure(f"the program ended with status {status} after a stop request")


def check_close():
    display = start_xvfb()
    env = program_env(display)
    p, _ = start_program(env, [])
    wid = find_window(env, "Tabulix")
    time.sleep(0.5)  # let the page start its first call
    close_window(display, wid)
    try:
        status = p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end within 15 s of its window closing")
    if status != 0:
        raise Failure(f"the program ended with status {status} after its window closed")
    # Its web helpers go with it.
    def helpers_gone():
        r = subprocess.run(["pgrep", "-s", str(p.pid)], capture_output=True, text=True)
        return r.returncode != 0
    wait_for("helper processes outlived the program", helpers_gone, 10)


def check_error_box():
    display = start_xvfb()
    env = program_env(display)
    for variant, args in (("text", ["Something stopped the start"]), ("nul", ["Hidden text", "nul"])):
        p, _ = start_program(env, args)
        wid = find_window(env, "Tabulix could not start", 15)
        shot = os.path.join(WORK, f"error-box-{variant}.png")
        wait_for("the error box was not drawn",
                 lambda: screenshot(env, wid, shot) > 0.02, 10)
        run(["xdotool", "windowfocus", "--sync", wid], env)
        time.sleep(0.2)
        run(["xdotool", "key", "--window", wid, "Return"], env)
        try:
            status = p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure(f"the {variant} box did not close on OK")
        if status != 0:
            raise Failure(f"the box helper ended with status {status}")
        print(f"error box ({variant}): {shot}")


def check_no_sandbox():
    """WebKit aborts when its sandbox cannot start; the program says so instead."""
    display = start_xvfb()
    env = program_env(display)
    log = open(os.path.join(WORK, "program.log"), "w")
    # Only this private mount namespace sees a sandbox that always fails; an
    # ordinary user gets one inside a user namespace of its own.
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    p = spawn(private + ["sh", "-c", 'mount --bind /bin/false /usr/bin/bwrap && exec "$0"',
               BINARY], env=env, stdout=log, stderr=log)
    wid = find_window(env, "Tabulix could not start", 15)
    if run(["xdotool", "search", "--onlyvisible", "--name", "^Tabulix$"], env).stdout.strip():
        raise Failure("the window opened although the sandbox cannot start")
    shot = os.path.join(WORK, "no-sandbox.png")
    wait_for("the error box was not drawn", lambda: screenshot(env, wid, shot) > 0.02, 10)
    run(["xdotool", "windowfocus", "--sync", wid], env)
    time.sleep(0.2)
    run(["xdotool", "key", "--window", wid, "Return"], env)
    status = p.wait(timeout=10)
    if status != 1:
        raise Failure(f"status {status} after the start-up error, not 1")


def check_no_display():
    env = program_env(None)
    r = subprocess.run([BINARY, example_file()], env=env, capture_output=True, text=True, timeout=30)
    expected = "Tabulix could not start: No display is available for the Tabulix window\n"
    if r.returncode != 1:
        raise Failure(f"status {r.returncode} without a display, not 1")
    if expected not in r.stderr:
        raise Failure(f"standard error was {r.stderr!r}")


# Every variable that makes this WebKitGTK serve the page's inspector to other
# processes: the remote inspector (what WebDriver drives) and its HTTP form.
INSPECTOR_VARIABLES = ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_sockets(pids):
    """The TCP ports that the given processes listen on."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def check_no_inspector():
    display = start_xvfb()
    for variable in INSPECTOR_VARIABLES:
        port = free_port()
        env = program_env(display)
        env[variable] = f"127.0.0.1:{port}"
        p, _ = start_program(env, [example_file()])
        wid = find_window(env, "Tabulix")
        shot = os.path.join(WORK, f"{variable}.png")
        wait_for("the page was not drawn (blank screenshot)",
                 lambda: screenshot(env, wid, shot) > 0.02, 20)
        time.sleep(1)  # an inspector server would be up by now
        with socket.socket() as s:
            s.settimeout(2)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                raise Failure(f"with {variable} set, something listens on port {port}")
        pids = subprocess.run(["pgrep", "-s", str(p.pid)], capture_output=True,
                              text=True).stdout.split()
        if ports := listening_sockets(pids):
            raise Failure(f"with {variable} set, the program listens on TCP ports {ports}")
        if p.poll() is not None:
            raise Failure(f"with {variable} set, the program ended with status {p.returncode}")
        print(f"{variable}: nothing listens, page drawn: {shot}")
        os.killpg(p.pid, signal.SIGKILL)
        p.wait(timeout=10)


def check_dialog_after_close():
    display = start_xvfb()
    env = program_env(display)
    log = open(os.path.join(WORK, "program.log"), "w")
    p = spawn([BINARY], env=env, stdout=log, stderr=log)
    try:
        status = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the dialog probe did not end within 30 s")
    if status != 0:
        raise Failure(f"the dialog probe ended with status {status}")


CHECKS = {"window": check_window, "close": check_close, "error-box": check_error_box,
          "no-sandbox": check_no_sandbox, "no-display": check_no_display,
          "dialog-after-close": check_dialog_after_close,
          "no-inspector": check_no_inspector}


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # A missing tool is a failed check, never a check left out.
    tools = ["Xvfb", "xdotool", "import", "convert", "unshare", "pgrep"]
    missing = [t for t in tools if shutil.which(t) is None]
    if missing and CHECK != "no-display":
        print(f"FAILED {CHECK}: missing tools: {', '.join(missing)} (scripts/install-deps test)",
              file=sys.stderr)
        return 1
    try:
        CHECKS[CHECK]()
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAILED {CHECK}: {e}", file=sys.stderr)
        log = os.path.join(WORK, "program.log")
        if os.path.exists(log):
            print(open(log).read(), file=sys.stderr)
        return 1
    finally:
        stop_all()
    print(f"passed {CHECK}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
