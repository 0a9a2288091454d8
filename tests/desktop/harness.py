"""The desktop around the program under test: a private X server, the
WebDriver server that starts the test build of tabulix, native dialogs
answered from outside with xdotool, real drops from a drag source of our own,
and screenshots. Every process started here is ended by its PID (and its
children by theirs), on success, failure and interruption alike."""

import atexit
import os
import signal
import socket
import subprocess
import tempfile
import time

from webdriver import Session, WebDriverError, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))

# -- processes ---------------------------------------------------------------

_started = []  # Popen objects still to be ended


def _children_of(pid):
    """PIDs of every live descendant of `pid`, deepest first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name sits in parentheses and may hold spaces.
        fields = stat[stat.rfind(")") + 2 :].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found = []

    def walk(p):
        for child in parents.get(p, []):
            walk(child)
            found.append(child)

    walk(pid)
    return found


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def start(argv, env, **kwargs):
    """Starts a process in a process group of its own and remembers it."""
    proc = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
    _started.append(proc)
    return proc


def stop(proc, grace=3.0):
    """Ends `proc` and everything it started: SIGTERM to each by PID, then
    SIGKILL to whatever still lives after `grace` seconds."""
    if proc not in _started:
        return
    family = _children_of(proc.pid)
    for pid in family:
        _signal(pid, signal.SIGTERM)
    _signal(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + grace
    for pid in family:
        while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}") and not _is_zombie(pid):
            time.sleep(0.05)
    for pid in family + _children_of(proc.pid):
        if os.path.exists(f"/proc/{pid}"):
            _signal(pid, signal.SIGKILL)
    if proc.poll() is None:
        _signal(proc.pid, signal.SIGKILL)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    _started.remove(proc)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
        return stat[stat.rfind(")") + 2] == "Z"
    except OSError:
        return True


def _start_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
        return int(stat[stat.rfind(")") + 2 :].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def _identities(pids):
    """(pid, start time) pairs, so that a PID reused later is never signalled."""
    return [(pid, _start_ticks(pid)) for pid in pids]


def _end_leftovers(identities, grace=3.0):
    alive = lambda: [pid for pid, ticks in identities
                     if ticks is not None and _start_ticks(pid) == ticks and not _is_zombie(pid)]
    deadline = time.monotonic() + grace
    while alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in alive():
        _signal(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in alive():
        _signal(pid, signal.SIGKILL)


def stop_all():
    for proc in reversed(list(_started)):
        stop(proc, grace=1.0)


atexit.register(stop_all)


def _raise_exit(signum, frame):
    raise SystemExit(128 + signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _raise_exit)


def process_start_epoch(pid):
    """The wall-clock time (seconds since the epoch) at which `pid` started,
    to the kernel's clock tick (10 ms). The boot time is taken from the two
    clocks, not from /proc/stat's btime: that one is cut to whole seconds and
    put every start up to a second too early."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        stat = f.read().decode("utf-8", "replace")
    start_ticks = int(stat[stat.rfind(")") + 2 :].split()[19])
    boot = time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_BOOTTIME)
    return boot + start_ticks / os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# -- the desktop -------------------------------------------------------------

SCREEN = (1600, 1000)


class Desktop:
    """A private X server plus a quiet, throw-away home for everything the
    program or GTK might write (recent files, caches)."""

    def __init__(self, workdir, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="home-", dir=workdir)
        self.xvfb = None
        self.display = None
        self.extra_env = dict(extra_env or {})

    def __enter__(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = start(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                env=dict(os.environ), pass_fds=(write_end,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = -1
            number = _read_line(read_end, timeout=15.0, what="Xvfb to choose a display")
        finally:
            if write_end >= 0:
                os.close(write_end)
            os.close(read_end)
        self.display = f":{number}"
        return self

    def __exit__(self, *exc):
        if self.xvfb is not None:
            stop(self.xvfb)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_INSPECTOR_SERVER",
                            "XAUTHORITY", "SESSION_MANAGER")}
        env.update({
            "DISPLAY": self.display,
            "GSETTINGS_BACKEND": "memory",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        env.update(self.extra_env)
        return env

    # -- xdotool ---------------------------------------------------------
    def xdotool(self, *args, timeout=10.0, check=True):
        done = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout

    def windows_named(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
        return [w for w in out.split() if w.strip()]

    def wait_window(self, title, timeout=15.0):
        return wait_until(lambda: self.windows_named(title), timeout,
                          f'a visible window titled "{title}"')[0]

    def wait_window_gone(self, title, timeout=10.0):
        wait_until(lambda: not self.windows_named(title), timeout,
                   f'the window titled "{title}" to close')

    def window_geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def screenshot(self, window, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", window, path], env=self.env(), check=True,
                       timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _read_line(fd, timeout, what):
    import select

    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {what}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 64)
            if not chunk:
                break
            data += chunk
    if not data.strip():
        raise AssertionError(f"no answer while waiting for {what}")
    return data.decode().strip()


# -- native dialogs ----------------------------------------------------------

OPEN_TITLE = "Open delimited text"
SAVE_TITLE = "Export a new copy and repair report"


def type_into_dialog(desktop, title, path):
    """Types into the open or save dialog the way a user at the keyboard
    does, without waiting for it to close: the location (open) or the whole
    name field (save) gets the absolute path, then Return; `path` None
    presses Escape instead, and an empty `path` presses Return alone (the
    save dialog's proposed name)."""
    window = desktop.wait_window(title)
    desktop.xdotool("windowfocus", "--sync", window)
    time.sleep(0.4)  # the chooser finishes building its widgets after mapping
    if path is None:
        desktop.xdotool("key", "--clearmodifiers", "Escape")
    elif path == "":
        desktop.xdotool("key", "--clearmodifiers", "Return")
    else:
        desktop.xdotool("key", "--clearmodifiers", "ctrl+l" if title == OPEN_TITLE else "ctrl+a")
        time.sleep(0.2)
        desktop.xdotool("type", "--delay", "4", "--clearmodifiers", path)
        time.sleep(0.4)
        # An inline completion, if one was offered, is selected text after the
        # cursor; Delete drops it, so exactly the typed path is chosen.
        desktop.xdotool("key", "--clearmodifiers", "Delete")
        time.sleep(0.1)
        desktop.xdotool("key", "--clearmodifiers", "Return")


def answer_dialog(desktop, title, path):
    """type_into_dialog, then waits for the dialog to close."""
    type_into_dialog(desktop, title, path)
    desktop.wait_window_gone(title)


# -- drops -------------------------------------------------------------------

DRAG_TITLE = "tabulix-e2e-drag-source"
def drag_source_binary(workdir):
    """Compiles the suite's own GTK drag source once per work folder."""
    out = os.path.join(workdir, "drag-source")
    if not os.path.exists(out):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0"], capture_output=True,
                               text=True, check=True, timeout=30).stdout.split()
        subprocess.run(["cc", "-O1", "-o", out, os.path.join(HERE, "drag_source.c"), *flags],
                       check=True, timeout=120)
    return out


def real_drop(desktop, workdir, paths, target_window):
    """Drags `paths` from a window of our own onto the middle of
    `target_window` with the real mouse, as a file manager would."""
    binary = drag_source_binary(workdir)
    source = start([binary, *paths], env=desktop.env(), stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
    try:
        window = desktop.wait_window(DRAG_TITLE)
        src = desktop.window_geometry(window)
        dst = desktop.window_geometry(target_window)
        sx, sy = src["X"] + src["WIDTH"] // 2, src["Y"] + src["HEIGHT"] // 2
        tx, ty = dst["X"] + dst["WIDTH"] // 2, dst["Y"] + dst["HEIGHT"] // 2
        desktop.xdotool("mousemove", "--sync", str(sx), str(sy))
        time.sleep(0.15)
        desktop.xdotool("mousedown", "1")
        time.sleep(0.1)
        steps = 12
        for i in range(1, steps + 1):
            x = sx + (tx - sx) * i // steps
            y = sy + (ty - sy) * i // steps
            desktop.xdotool("mousemove", str(x), str(y))
            time.sleep(0.03)
        time.sleep(0.2)
        desktop.xdotool("mousemove", str(tx + 3), str(ty + 3))
        time.sleep(0.2)
        desktop.xdotool("mouseup", "1")
        # The source prints "done" once GTK has finished the drag.
        line = _read_line(source.stdout.fileno(), timeout=10.0, what="the drag to finish")
        if line != "done":
            raise AssertionError(f"the drag source reported {line!r}")
    finally:
        stop(source)


# -- a private session bus with a file manager of our own ---------------------


def _helper_binary(workdir, source, packages):
    """Compiles one of the suite's own C helpers once per work folder."""
    out = os.path.join(workdir, os.path.splitext(source)[0])
    if not os.path.exists(out):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", *packages], capture_output=True,
                               text=True, check=True, timeout=30).stdout.split()
        subprocess.run(["cc", "-O1", "-o", out, os.path.join(HERE, source), *flags],
                       check=True, timeout=120)
    return out


class FileManagerBus:
    """dbus-daemon on a socket of its own plus the fake file manager that
    records every ShowItems call; `env()` points a program at this bus."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.daemon = None
        self.manager = None
        self.address = None

    def __enter__(self):
        binary = _helper_binary(self.workdir, "file_manager.c", ["gio-2.0"])
        read_end, write_end = os.pipe()
        try:
            self.daemon = start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 f"--print-address={write_end}"],
                                env=dict(os.environ), pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = -1
            self.address = _read_line(read_end, timeout=10.0, what="dbus-daemon's address")
        finally:
            if write_end >= 0:
                os.close(write_end)
            os.close(read_end)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.manager = start([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = _read_line(self.manager.stdout.fileno(), timeout=10.0, what="the file manager")
        if line != "ready":
            raise AssertionError(f"the fake file manager said {line!r}")
        return self

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def next_call(self, timeout=10.0):
        return _read_line(self.manager.stdout.fileno(), timeout=timeout, what="a ShowItems call")

    def __exit__(self, *exc):
        for proc in (self.manager, self.daemon):
            if proc is not None:
                stop(proc)


# -- the program under test ---------------------------------------------------


class Tabulix:
    """The test build of tabulix started by WebKitWebDriver inside a private
    desktop, with the WebDriver session that drives its page."""

    def __init__(self, binary, workdir, args=(), log=None, extra_env=None):
        self.binary = binary
        self.workdir = workdir
        self.args = list(args)
        self.log = log
        self.extra_env = extra_env
        self.desktop = None
        self.driver = None
        self.session = None
        self.pid = None
        self.family = []

    def __enter__(self):
        self.desktop = Desktop(self.workdir, self.extra_env).__enter__()
        try:
            self._start_driver()
            try:
                self.session = Session.create(self.base, self.binary, self.args, timeout=45.0)
            except OSError as failure:  # a timeout or a dropped connection
                raise AssertionError(
                    f"no WebDriver session with {self.binary} within 45 s ({failure}); "
                    "is it the automation test build?") from None
            self.session.set_timeouts(script_ms=60000)
            self.pid = self._program_pid()
            self.wait_ready(timeout=30.0)
            self.family = [(pid, ticks, _comm(pid)) for pid, ticks in
                           _identities(_children_of(self.driver.pid))]
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_driver(self):
        last = None
        for _attempt in range(3):
            port = free_port()
            self.driver = start(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                env=self.desktop.env(), cwd=self.desktop.home,
                                stdout=self.log or subprocess.DEVNULL,
                                stderr=self.log or subprocess.DEVNULL)
            self.base = f"http://127.0.0.1:{port}"
            try:
                wait_until(self._driver_answers, 10.0, "WebKitWebDriver to listen")
                return
            except AssertionError as failure:
                last = failure
                stop(self.driver)
                self.driver = None
        raise last

    def _driver_answers(self):
        if self.driver.poll() is not None:
            raise AssertionError(f"WebKitWebDriver ended with status {self.driver.returncode}")
        try:
            value = Session.request(self.base, "GET", "/status", timeout=2.0)
            return bool(value and value.get("ready", True))
        except (OSError, WebDriverError):
            return False

    def gone(self):
        """Names of the program's processes (the program, the web engine's
        helpers) that have ended since the session started."""
        return [f"{name} ({pid})" for pid, ticks, name in self.family
                if _start_ticks(pid) != ticks or _is_zombie(pid)]

    def _program_pid(self):
        name = os.path.basename(self.binary)[:15]
        for pid in _children_of(self.driver.pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == name:
                        return pid
            except OSError:
                continue
        return None

    def __exit__(self, *exc):
        # Taken before the window closes: the web engine's helper processes
        # outlive the program for a moment and are then no longer its children.
        family = [] if self.driver is None else _identities(_children_of(self.driver.pid))
        try:
            if self.session is not None:
                try:
                    self.session.delete(timeout=10.0)
                except (OSError, WebDriverError):
                    pass
                self.session = None
            if self.pid is not None:
                # Closing the session closes the window; give the program a
                # moment to end by itself before its PID is signalled.
                deadline = time.monotonic() + 5.0
                while time.monotonic() < deadline and os.path.exists(f"/proc/{self.pid}") \
                        and not _is_zombie(self.pid):
                    time.sleep(0.05)
                if os.path.exists(f"/proc/{self.pid}") and not _is_zombie(self.pid):
                    _signal(self.pid, signal.SIGTERM)
        finally:
            if self.driver is not None:
                stop(self.driver)
                self.driver = None
            _end_leftovers(family)
            self.desktop.__exit__(None, None, None)

    # -- page helpers ------------------------------------------------------
    def js(self, script, *args):
        return self.session.execute(script, *args)

    def call_service(self, method, *args):
        """Calls a service method through the page's bridge; returns
        {"ok": value} or {"error": message}."""
        return self.session.execute_async(
            """
            const [method, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
            window.tabulix.App[method](...args).then(
              (value) => done({ ok: value }),
              (failure) => done({ error: failure instanceof Error ? failure.message : String(failure) }));
            """, method, list(args))

    def wait_ready(self, timeout=20.0):
        """The page is built, no bridge call is pending and its tables hold
        every record (the first frame shows only the first ones)."""
        wait_until(lambda: self.js(
            "const s = document.getElementById('status');"
            "return !!s && s.textContent === 'Ready' && !document.getElementById('app').inert"
            " && !document.querySelector('#tables [aria-busy]');"),
            timeout, 'the page to be idle ("Ready")')

    def window(self):
        return self.desktop.wait_window("Tabulix")

    def click(self, element_id):
        self.session.find(f"#{element_id}").click()

    def choose(self, select_id, value):
        """Picks an option of a select with a WebDriver click on the option,
        which selects it and fires the page's change handler."""
        options = self.session.find_all(f"#{select_id} option")
        for option in options:
            if option.prop("value") == value:
                option.click()
                break
        else:
            raise AssertionError(f"#{select_id} has no option {value!r}")
        wait_until(lambda: self.js(f"return document.getElementById('{select_id}').value") == value,
                   5.0, f"#{select_id} to show {value!r}")

    def state(self):
        """What a user sees of the page, in one round trip."""
        return self.js(STATE_SCRIPT)


STATE_SCRIPT = r"""
const $ = (id) => document.getElementById(id);
const shown = (el) => !!el && !el.hidden && el.getClientRects().length > 0;
const text = (id) => ($(id) ? $(id).textContent : null);
const cls = (id) => ($(id) ? [...$(id).classList] : []);
const table = (side) => {
  if (!side) return null;
  // The header record is the column head, read here as the table's first row.
  const names = [...side.querySelectorAll('thead th .column-name')];
  const head = names.length === 0 ? [] : [{
    header: true,
    cells: names.map((n) => ({
      text: n.textContent,
      changed: n.classList.contains('changed'),
      empty: n.classList.contains('empty-name'),
      missing: false,
    })),
  }];
  return {
    title: side.querySelector('h3').textContent,
    rows: [...head, ...[...side.querySelectorAll('tbody tr')].map((tr) => ({
      header: tr.classList.contains('header-row'),
      cells: [...tr.querySelectorAll('td')].map((td) => ({
        text: td.textContent,
        changed: td.classList.contains('changed'),
        empty: !!td.querySelector('i.empty-cell'),
        missing: td.classList.contains('missing'),
      })),
    }))],
  };
};
return {
  empty: shown($('empty')),
  loaded: shown($('loaded')),
  status: text('status'),
  // The sentence alone, without the label of an action button after it.
  notice: shown($('notice'))
    ? [...$('notice').childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('')
    : null,
  noticeAction: shown($('notice')) && $('notice').querySelector('button')
    ? $('notice').querySelector('button').textContent : null,
  noticeError: cls('notice').includes('error'),
  filename: text('filename'),
  fileInfo: text('file-info'),
  parseStatus: text('parse-status'),
  parseBlocked: cls('parse-status').includes('blocked'),
  cards: [...document.querySelectorAll('#summary > div:not(.encoding-candidates)')].map((d) => ({
    label: d.querySelector('span').textContent,
    value: d.querySelector('strong').textContent,
    note: d.querySelector('small').textContent,
  })),
  // The code pages offered while the encoding is unsettled, each as its button reads.
  encodingCandidates: [...document.querySelectorAll('#encoding-candidates .readings button')]
    .map((b) => b.textContent),
  findings: [...document.querySelectorAll('#issues details.finding')].map((d) => ({
    code: d.querySelector('summary strong').textContent,
    count: d.querySelector('.finding-count').textContent,
    severity: [...d.classList].filter((c) => c !== 'finding').join(' '),
    open: d.open,
    message: d.querySelector('p').textContent,
    locations: d.querySelector('p.locations') ? d.querySelector('p.locations').textContent : '',
  })),
  clean: shown(document.querySelector('#issues .clean')),
  tablesComparison: cls('tables').includes('comparison'),
  // The records after the first frame's are still to come.
  tablesFilling: !!document.querySelector('#tables [aria-busy]'),
  tables: [...document.querySelectorAll('#tables .table-side')].map(table),
  sourcePressed: $('source-tab') ? $('source-tab').getAttribute('aria-pressed') : null,
  comparePressed: $('compare-tab') ? $('compare-tab').getAttribute('aria-pressed') : null,
  compareEnabled: $('compare-tab') ? !$('compare-tab').disabled : null,
  reviewEnabled: $('review') ? !$('review').disabled : null,
  exportEnabled: $('export') ? !$('export').disabled : null,
  reviewHint: text('review-hint'),
  exportStatus: text('export-status'),
  planShown: shown($('plan')),
  changes: [...document.querySelectorAll('#plan .change-list li')].map((li) => ({
    title: li.querySelector('strong').textContent,
    description: li.querySelector('span') ? li.querySelector('span').textContent : '',
  })),
  blockers: [...document.querySelectorAll('#plan .blockers li')].map((li) => li.textContent),
  blockedBox: shown(document.querySelector('#plan .blockers')),
  planHelp: shown(document.querySelector('#plan p.help')),
  steps: {
    diagnose: cls('step-diagnose').includes('active'),
    review: cls('step-review').includes('active'),
    export: cls('step-export').includes('active'),
  },
  controls: {
    encoding: $('input-encoding') ? $('input-encoding').value : null,
    delimiter: $('input-delimiter') ? $('input-delimiter').value : null,
    header: $('has-header') ? $('has-header').checked : null,
    quoteMode: $('quote-mode') ? $('quote-mode').value : null,
    literalWarning: shown($('literal-warning')),
    repairs: ['repair-headers', 'repair-pad', 'repair-formulas', 'keep-uneven']
      .filter((id) => $(id) && $(id).checked),
  },
  rawShown: shown($('raw')),
};
"""
