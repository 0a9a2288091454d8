"""The scenarios of the desktop suite, in the order a user meets them. Each
checks what the page shows and, where files are involved, what is on disk."""

import contextlib
import hashlib
import json
import os
import random
import shutil
import subprocess
import time
import urllib.parse

import harness
from harness import OPEN_TITLE, SAVE_TITLE, Tabulix, answer_dialog, real_drop, type_into_dialog
from webdriver import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

ONE_FILE_AT_A_TIME = "Drop one CSV, TSV or TXT file at a time."
EXISTS = "An output file already exists. Choose a new filename; nothing was overwritten"
NOT_REVIEWED = "Review the current export options before saving"
INVALID_UTF8 = ("Invalid UTF-8 bytes. Choose the source encoding explicitly; invalid bytes are "
                "never replaced silently")
UNEVEN_BLOCKER = "Choose to pad short rows or explicitly keep uneven row lengths."
PARSE_BLOCKER = "Parsing must succeed with at least one record before export."
INVALIDATED_HINT = "Options changed. Review again before export."
INVALIDATED_STATUS = "Review the current options before export."
# A new document asks for its first review; nothing of it "changed".
FRESH_HINT = "Review is required before export."
FRESH_STATUS = "Review the proposed changes first."
REVIEWED_STATUS = ("Reviewed. Original rows and cell text are preserved except for your selected "
                   "content changes.")
BLOCKED_STATUS = "Resolve the review blockers before exporting."


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fingerprint(path):
    st = os.stat(path)
    return (sha256(path), st.st_size, st.st_mtime_ns)


def visible_files(folder):
    return {name for name in os.listdir(folder) if not name.startswith(".")}


def listing(folder):
    return sorted(os.listdir(folder))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


class Suite:
    """What the scenarios share within one round: the source files (copied
    into a work folder, with their fingerprints taken before anything ran),
    the screenshots folder and the measured figures."""

    def __init__(self, binary, workdir, artifacts, repo):
        self.binary = binary
        self.workdir = workdir
        self.artifacts = artifacts
        self.repo = repo
        self.sources = os.path.join(workdir, "sources")
        os.makedirs(self.sources)
        for name in os.listdir(FIXTURES):
            shutil.copy2(os.path.join(FIXTURES, name), self.sources)
        # A name with a space and a non-ASCII letter travels through the drop.
        shutil.copy2(os.path.join(FIXTURES, "kunden-semicolon-bom.csv"),
                     os.path.join(self.sources, "Kunden März 2024.csv"))
        self.fingerprints = {name: fingerprint(self.source(name)) for name in listing(self.sources)}
        self.figures = {"process start to first contentful paint": [],
                        **{f"16 MiB file, {which}: drop to {what} painted": []
                           for which in ("first drop", "dropped again")
                           for what in ("first records", "whole table")},
                        "16 MiB file: LoadFile bridge call alone": []}
        self.log_path = None
        self.big_file = None

    def source(self, name):
        return os.path.join(self.sources, name)

    def folder(self, name):
        path = os.path.join(self.workdir, name)
        os.makedirs(path, exist_ok=True)
        return path

    @contextlib.contextmanager
    def app(self, *args, extra_env=None):
        """The program started by WebDriver with exactly `args`; its output
        and the driver's go to a log shown when the scenario fails."""
        self.log_path = os.path.join(self.workdir, f"driver-{time.monotonic_ns()}.log")
        with open(self.log_path, "wb") as log, \
                Tabulix(self.binary, self.workdir, args, log, extra_env) as t:
            self._record_first_paint(t)
            try:
                yield t
            except Exception as failure:
                # The whole screen, dialogs included, for whoever reads the failure.
                shot = os.path.join(self.artifacts, "failures", f"{time.strftime('%H%M%S')}.png")
                with contextlib.suppress(Exception):
                    t.desktop.screenshot("root", shot)
                    print(f"     screen at the failure: {shot}")
                gone = t.gone()
                if gone:
                    raise AssertionError(f"{failure}; meanwhile these ended: {', '.join(gone)}") \
                        from failure
                raise

    def _record_first_paint(self, t):
        if t.pid is None:
            return
        started = harness.process_start_epoch(t.pid)
        try:
            painted = wait_until(lambda: t.js(
                "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "return p ? performance.timeOrigin + p.startTime : null;"), 3.0, "the first paint")
        except AssertionError:
            painted = None  # a figure, not a check
        if painted:
            self.figures["process start to first contentful paint"].append(painted - started * 1000)

    def print_log_tail(self, lines=25):
        if not self.log_path or not os.path.exists(self.log_path):
            return
        with open(self.log_path, "rb") as f:
            tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
        if tail:
            print("     program and driver output (last lines):")
            for line in tail:
                print(f"     | {line}")

    def screenshot(self, t, name):
        settled_screenshot(t, os.path.join(self.artifacts, f"{name}.png"))


def settled_screenshot(t, path, timeout=6.0):
    """Grabs the real window once what it shows has stopped changing: the
    page's last DOM change reaches the screen a few frames later."""
    t.desktop.xdotool("mousemove", str(harness.SCREEN[0] - 5), str(harness.SCREEN[1] - 5))
    t.session.execute_async("const done = arguments[0];"
                            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    window = t.window()
    previous = None
    deadline = time.monotonic() + timeout
    while True:
        grab = subprocess.run(["import", "-window", window, "ppm:-"], env=t.desktop.env(),
                              capture_output=True, timeout=20, check=True).stdout
        if grab == previous or time.monotonic() > deadline:
            break
        previous = grab
        time.sleep(0.3)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["convert", "ppm:-", path], input=grab, timeout=20, check=True)


def show_tables(t):
    """Scrolls the table preview to the top of the window, where a user
    reading the comparison would have it."""
    t.js("document.querySelector('.panel.preview').scrollIntoView({block: 'start'});")


def wait_state(t, predicate, what, timeout=15.0):
    """Waits until the page is idle and `predicate(state)` holds; returns the state."""
    def ready():
        s = t.state()
        return s if s["status"] == "Ready" and not s["tablesFilling"] and predicate(s) else None
    return wait_until(ready, timeout, what)


def click_and_settle(t, element_id, timeout=30.0):
    t.click(element_id)
    t.wait_ready(timeout)
    return t.state()


def tick(t, box_id, on=True):
    if t.js(f"return document.getElementById('{box_id}').checked") != on:
        t.click(box_id)
    wait_until(lambda: t.js(f"return document.getElementById('{box_id}').checked") == on, 5.0,
               f"#{box_id} to be {'ticked' if on else 'unticked'}")


def revision(t):
    answer = t.call_service("InitialDocument")
    return answer["ok"]["revision"]


def finding(state, code):
    """The finding group whose title is `code` in words."""
    for group in state["findings"]:
        if group["code"] == code:
            return group
    return None


def table_texts(table):
    return [[cell["text"] for cell in row["cells"]] for row in table["rows"]]


def changed_positions(table):
    return [(r, c) for r, row in enumerate(table["rows"], 1)
            for c, cell in enumerate(row["cells"], 1) if cell["changed"]]


def review_invalidated(s, what, fresh=False):
    equal(s["planShown"], False, f"{what}: the plan is hidden")
    equal(s["exportEnabled"], False, f"{what}: export is disabled")
    equal(s["compareEnabled"], False, f"{what}: the comparison tab is disabled")
    equal(s["tablesComparison"], False, f"{what}: the source table is back")
    equal([tb["title"] for tb in s["tables"]], ["Source"], f"{what}: table titles")
    equal(s["steps"]["review"], False, f"{what}: step 3 marker")
    equal(s["steps"]["export"], False, f"{what}: step 4 marker")
    equal(s["exportStatus"], FRESH_STATUS if fresh else INVALIDATED_STATUS, f"{what}: export status")


# -- 1 ---------------------------------------------------------------------------


def start_without_file(suite):
    with suite.app() as t:
        s = t.state()
        equal(s["empty"], True, "the empty state shows")
        equal(s["loaded"], False, "the workspace is hidden")
        equal(s["status"], "Ready", "status line")
        equal(s["notice"], None, "the notice is hidden")
        equal(s["steps"]["diagnose"], False, "step 2 marker before any document")
        equal(t.js("return document.title"), "Tabulix", "page title")
        equal(t.js("return document.querySelector('#empty h1').textContent"),
              "Check your CSV before importing it.", "empty-state heading")
        equal(t.call_service("InitialDocument"), {"ok": {"revision": "", "document": None}},
              "InitialDocument with nothing loaded")
        geometry = t.desktop.window_geometry(t.window())
        equal((geometry["WIDTH"], geometry["HEIGHT"]), (1380, 920), "the window's first size")
        suite.screenshot(t, "empty-1380x920")


# -- 2 ---------------------------------------------------------------------------


def start_with_file(suite):
    name = "kunden-semicolon-bom.csv"
    with suite.app(suite.source(name)) as t:
        s = wait_state(t, lambda s: s["loaded"], "the start-up file on show")
        equal(s["empty"], False, "the empty state is gone")
        equal(s["filename"], name, "file bar name")
        equal(s["fileInfo"], "0.2 KiB · 3 records below the header · 5 expected fields", "file bar info line")
        equal(s["parseStatus"], "Diagnosed", "parse badge")
        equal(s["parseBlocked"], False, "parse badge style")
        equal([(c["label"], c["value"], c["note"]) for c in s["cards"]], [
            ("Encoding", "UTF-8 BOM", "Confirmed / detected"),
            ("Delimiter", "Semicolon", "Confirmed / detected"),
            ("Line endings", "CRLF", "No line breaks inside cells"),
            ("Findings", "4", "1 formula · 3 identifier risks"),
        ], "summary cards")
        equal([(f["code"], f["count"], f["severity"], f["locations"]) for f in s["findings"]], [
            ("formula risk", "1", "warning", "R3 C5"),
            ("identifier risk", "3", "warning", "R2 C1 · R3 C1 · R4 C1"),
        ], "findings grouped by code")
        source = s["tables"][0]
        equal(source["title"], "Source", "table title")
        equal(table_texts(source), [
            ["Kundennummer", "Name", "Ort", "Umsatz", "Notiz"],
            ["00417", "Müller GmbH", "München", "1.250,00", "Stammkunde"],
            ["00418", "Schäfer & Söhne", "Köln", "980,50", "=SUMME(D2:D3)"],
            ["00419", "Örtel KG", "Graz", "12,00", "empty"],
        ], "source table cells")
        equal([row["header"] for row in source["rows"]], [True, False, False, False],
              "the header record is marked")
        check(source["rows"][3]["cells"][4]["empty"], "an empty cell shows the empty marker")
        equal(s["steps"]["diagnose"], True, "step 2 marker")
        equal(s["reviewHint"], FRESH_HINT, "review hint after the snapshot")
        equal(s["exportEnabled"], False, "export before any review")
        rev = revision(t)
        check(len(rev) == 32 and all(ch in "0123456789abcdef" for ch in rev),
              f"the start-up load has a revision, got {rev!r}")
        suite.screenshot(t, "diagnosed-1380x920")
        # The smallest window the program allows, in the real web view with
        # the bundled font: nothing cut, nothing wider than the window.
        t.desktop.xdotool("windowsize", "--sync", t.window(), "980", "680")
        wait_until(lambda: t.js("return window.innerWidth") == 980, 10.0, "the page to relayout")
        equal(t.js("return document.fonts.check('12px \"Source Sans 3 Variable\"') && "
                   "[...document.fonts].some((f) => f.status === 'loaded')"), True,
              "the bundled font is loaded in the window")
        equal(t.js("return document.documentElement.scrollWidth <= window.innerWidth"), True,
              "no sideways scrolling of the page at 980x680")
        suite.screenshot(t, "diagnosed-980x680")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


# -- 3 ---------------------------------------------------------------------------


def open_dialog_and_cancel(suite):
    with suite.app(suite.source("orders.csv")) as t:
        wait_state(t, lambda s: s["filename"] == "orders.csv", "orders.csv on show")
        tick(t, "repair-pad")
        reviewed = click_and_settle(t, "review")
        equal(reviewed["exportEnabled"], True, "a padded review can export")
        before_revision = revision(t)

        t.click("open")
        check(t.state()["status"] == "Working locally…", "the page is busy while the dialog shows")
        answer_dialog(t.desktop, OPEN_TITLE, None)
        s = wait_state(t, lambda s: True, "the cancelled open to finish")
        for key in ("filename", "fileInfo", "planShown", "exportEnabled", "compareEnabled",
                    "steps", "controls", "changes", "tables", "reviewHint", "exportStatus"):
            equal(s[key], reviewed[key], f"after a cancelled open, {key}")
        equal(s["notice"], None, "no notice after a cancelled open")
        equal(revision(t), before_revision, "a cancelled open keeps the revision")

        # Now open for real, with the location typed into the dialog.
        t.click("open")
        answer_dialog(t.desktop, OPEN_TITLE, suite.source("stray-quote.csv"))
        s = wait_state(t, lambda s: s["filename"] == "stray-quote.csv", "the opened file on show")
        equal(s["parseStatus"], "Diagnosed", "a stray quote costs only its own record")
        equal(s["controls"]["repairs"], [], "repairs are reset for the new file")
        review_invalidated(s, "after opening another file", fresh=True)
        equal(s["reviewEnabled"], True, "review is offered for the new file")
        equal(s["notice"], None, "no notice after an open")
        check(revision(t) != before_revision, "the opened file has a new revision")


# -- 4 ---------------------------------------------------------------------------


def drop_files(suite):
    with suite.app() as t:
        window = t.window()
        real_drop(t.desktop, suite.workdir, [suite.source("Kunden März 2024.csv")], window)
        s = wait_state(t, lambda s: s["loaded"], "the dropped file on show")
        equal(s["filename"], "Kunden März 2024.csv", "the dropped file's name")
        equal(s["parseStatus"], "Diagnosed", "the dropped file's badge")
        equal(s["notice"], None, "no notice after a good drop")
        first_revision = revision(t)

        # Non-default choices on show, then two files at once: refused.
        t.choose("quote-mode", "literal")
        before = t.state()
        real_drop(t.desktop, suite.workdir, [suite.source("orders.csv"),
                                             suite.source("windows1252.csv")], window)
        s = wait_state(t, lambda s: s["notice"] is not None, "the two-file notice")
        equal(s["notice"], ONE_FILE_AT_A_TIME, "notice for two files")
        equal(s["noticeError"], True, "the notice is an error")
        for key in ("filename", "fileInfo", "controls", "cards", "findings"):
            equal(s[key], before[key], f"after a two-file drop, {key}")
        equal(revision(t), first_revision, "a two-file drop loads nothing")

        # One file while the controls show literal quoting: loaded with the defaults.
        real_drop(t.desktop, suite.workdir, [suite.source("orders.csv")], window)
        s = wait_state(t, lambda s: s["filename"] == "orders.csv", "the second dropped file")
        equal(s["controls"], {"encoding": "auto", "delimiter": "auto", "header": True,
                              "quoteMode": "strict", "literalWarning": False, "repairs": []},
              "a drop resets the source choices")
        equal(s["notice"], None, "a good drop clears the notice")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


# -- 5 ---------------------------------------------------------------------------


def change_source_choices(suite):
    with suite.app(suite.source("stray-quote.csv")) as t:
        s = wait_state(t, lambda s: s["loaded"], "stray-quote.csv on show")
        # Strict quoting reads every other record; the one with the stray quote
        # is its own finding, kept as the literal text of its line for now.
        equal(s["parseStatus"], "Diagnosed", "strict quoting reads past the stray quote")
        malformed = finding(s, "malformed record")
        check(malformed is not None and malformed["severity"] == "error" and malformed["open"],
              f"an open malformed-record group, got {s['findings']}")
        check(malformed["message"].startswith("Line 3, column 2: Quote inside an unquoted field"),
              f"malformed record message: {malformed['message']!r}")
        equal(s["fileInfo"], "0.1 KiB · 3 records below the header · 3 expected fields",
              "info line with one unreadable record")

        t.choose("quote-mode", "literal")
        s = t.state()
        equal(s["controls"]["literalWarning"], True, "the literal caution shows")
        equal(s["reviewEnabled"], False, "review waits for a new diagnosis")
        equal(s["reviewHint"], "Diagnose with the new source choices first.", "review hint")
        s = click_and_settle(t, "diagnose")
        equal(s["parseStatus"], "Diagnosed", "literal quoting parses every line")
        equal([f["code"] for f in s["findings"]], ["literal quotes"], "findings under literal quotes")
        equal(s["fileInfo"], "0.1 KiB · 3 records below the header · 3 expected fields", "info line under literal quotes")
        equal(s["reviewEnabled"], True, "review is offered again")
        equal(s["rawShown"], False, "no excerpt for a parsed file")
        equal(table_texts(s["tables"][0])[2], ["A2", '5" pipe', "4"], "the quote is plain text")

        t.choose("input-delimiter", ",")
        s = click_and_settle(t, "diagnose")
        equal(s["cards"][1]["value"], "Comma", "delimiter card after choosing the comma")
        # The header has one field under the comma; the record with two is a long one.
        equal([f["code"] for f in s["findings"]], ["literal quotes", "long row"],
              "findings under the comma")
        equal(finding(s, "long row")["locations"], "R4 (2 fields)", "the long record with its count")
        equal(s["fileInfo"], "0.1 KiB · 3 records below the header · 1 expected fields", "info line under the comma")
        equal(s["controls"]["delimiter"], ",", "the chosen delimiter stays chosen")


# -- 6 ---------------------------------------------------------------------------

ORDERS_CHANGES = [
    ("1 pad rows", "Adds empty fields to short records up to the expected field count. No existing "
                   "cell, record or extra column is removed."),
    ("2 headers", "Fills empty headers and renames duplicates without changing non-duplicate names. "
                  "Generated names avoid existing headers."),
    ("1 formula prefix", "Prefixes formula-risk cells with an apostrophe. This changes the text; "
                         "behavior varies by spreadsheet and may not survive resaving. It is not a "
                         "universal security guarantee."),
    ("1 encoding", "Writes the selected Unicode UTF-8 encoding; cell text is not converted to "
                   "numbers or dates."),
    ("1 serialization", "Writes valid escaped CSV quoting and terminated records with the selected "
                        "line endings. Blank records and line breaks inside cells are preserved."),
]


def review_all_repairs(t):
    for box in ("repair-headers", "repair-pad", "repair-formulas"):
        tick(t, box)
    return click_and_settle(t, "review")


def review_and_invalidate(suite):
    with suite.app(suite.source("orders.csv")) as t:
        s = wait_state(t, lambda s: s["loaded"], "orders.csv on show")
        equal([f["code"] for f in s["findings"]],
              ["duplicate header", "empty header", "formula risk", "uneven row"], "findings")
        s = review_all_repairs(t)
        equal([(c["title"], c["description"]) for c in s["changes"]], ORDERS_CHANGES, "change list")
        equal(s["blockedBox"], False, "nothing blocks")
        equal(s["planHelp"], True, "the note on the adjacent report")
        equal(s["exportEnabled"], True, "export is offered")
        equal(s["compareEnabled"], True, "the comparison tab is offered")
        equal((s["sourcePressed"], s["comparePressed"]), ("false", "true"), "tab pressed states")
        equal(s["tablesComparison"], True, "tables side by side")
        equal(s["reviewHint"], "Changed cells are highlighted in amber.", "review hint")
        equal(s["exportStatus"], REVIEWED_STATUS, "export status")
        equal(s["steps"]["review"], True, "step 3 marker")

        before, after = s["tables"]
        equal((before["title"], after["title"]), ("Before", "After"), "comparison titles")
        equal(table_texts(before), [
            ["id", "name", "name", "amount", "empty"],
            ["1001", "Anna", "Berg", "12.50", "x"],
            ["1002", "Ben", "Lind", "=1+2", "y"],
            ["1003", "Cara", "Holm", "missing", "missing"],
            ["1004", "Dan", "Roth", "7.00", "z"],
        ], "before table")
        equal(table_texts(after), [
            ["id", "name", "name_2", "amount", "Column_5"],
            ["1001", "Anna", "Berg", "12.50", "x"],
            ["1002", "Ben", "Lind", "'=1+2", "y"],
            ["1003", "Cara", "Holm", "empty", "empty"],
            ["1004", "Dan", "Roth", "7.00", "z"],
        ], "after table")
        equal(changed_positions(before), [], "the before table marks nothing")
        equal(changed_positions(after), [(1, 3), (1, 5), (3, 4), (4, 4), (4, 5)],
              "changed cells of the after table")
        show_tables(t)
        suite.screenshot(t, "comparison-1380x920")

        # The smaller window: the same review, laid out in less room.
        # Resized from outside, as a window manager does it.
        t.desktop.xdotool("windowsize", "--sync", t.window(), "1100", "800")
        wait_until(lambda: (t.desktop.window_geometry(t.window())["WIDTH"],
                            t.desktop.window_geometry(t.window())["HEIGHT"]) == (1100, 800), 10.0,
                   "the window to take 1100x800")
        wait_until(lambda: t.js("return window.innerWidth") == 1100, 10.0, "the page to relayout")
        equal(t.js("return document.documentElement.scrollWidth <= window.innerWidth"), True,
              "no sideways scrolling of the page at 1100x800")
        show_tables(t)
        suite.screenshot(t, "comparison-1100x800")

        # The tabs switch views without a service call.
        t.click("source-tab")
        s = t.state()
        equal([tb["title"] for tb in s["tables"]], ["Source"], "source tab")
        t.click("compare-tab")
        equal([tb["title"] for tb in t.state()["tables"]], ["Before", "After"], "comparison tab")

        # Unticking one repair throws the review away.
        t.click("repair-pad")
        s = t.state()
        equal(s["controls"]["repairs"], ["repair-headers", "repair-formulas"], "repairs left")
        review_invalidated(s, "after unticking the padding")
        equal(s["reviewHint"], INVALIDATED_HINT, "review hint after a change")
        equal(s["reviewEnabled"], True, "review stays offered")

        s = click_and_settle(t, "review")
        equal(s["blockers"], [UNEVEN_BLOCKER], "the uneven records block the export")
        equal(s["exportEnabled"], False, "a blocked plan cannot be exported")
        equal(s["exportStatus"], BLOCKED_STATUS, "export status of a blocked plan")
        equal(s["compareEnabled"], True, "the comparison is available all the same")


# -- 7 ---------------------------------------------------------------------------

ORDERS_EXPORT = (b"\xef\xbb\xbfid,name,name_2,amount,Column_5\r\n1001,Anna,Berg,12.50,x\r\n"
                 b"1002,Ben,Lind,'=1+2,y\r\n1003,Cara,Holm,,\r\n1004,Dan,Roth,7.00,z\r\n")


def check_export(out, name, source):
    """The copy and its report as written; returns the report."""
    copy, report_path = os.path.join(out, name), os.path.join(out, name + ".report.json")
    with open(copy, "rb") as f:
        equal(f.read(), ORDERS_EXPORT, f"bytes of {name}")
    with open(report_path, "rb") as f:
        raw = f.read()
    check(raw.endswith(b"}\n") and not raw.endswith(b"\n\n"), "the report ends with one LF")
    report = json.loads(raw.decode("utf-8"))
    equal(report["outputSHA256"], sha256(copy), "report outputSHA256 against the copy")
    equal(report["sourceSHA256"], sha256(source), "report sourceSHA256 against the source")
    equal(report["sourceName"], os.path.basename(source), "report sourceName")
    equal((report["application"], report["inputRows"], report["outputRows"]),
          ("Tabulix", 5, 5), "report application and record counts")
    equal([c["kind"] for c in report["changes"]],
          ["pad-rows", "headers", "formula-prefix", "encoding", "serialization"], "report changes")
    mask = os.umask(0)  # the program's own: it inherits this process's umask
    os.umask(mask)
    for path in (copy, report_path):
        equal(oct(os.stat(path).st_mode & 0o777), oct(0o666 & ~mask), f"permissions of {path}")
    return report


def saved_notice(name, folder, remains="Nothing remains."):
    return f"Saved {name} and {name}.report.json in {folder}. Original unchanged. {remains}"


def export_through_save_dialog(suite):
    out = suite.folder("exports")
    # The save dialog starts beside the source, so the source is a copy in a
    # folder of its own (the sources folder must stay as it was).
    beside = suite.folder("beside")
    source = os.path.join(beside, "orders.csv")
    shutil.copy2(suite.source("orders.csv"), source)
    with suite.app(source) as t:
        wait_state(t, lambda s: s["loaded"], "orders.csv on show")
        review_all_repairs(t)

        # Cancelled: nothing written, the review stays.
        t.click("export")
        answer_dialog(t.desktop, SAVE_TITLE, None)
        s = wait_state(t, lambda s: s["notice"] is not None, "the cancel notice")
        equal((s["notice"], s["noticeError"]), ("Export cancelled. No files were created.", False),
              "cancel notice")
        equal(listing(out), [], "a cancelled export writes nothing")
        equal((s["exportEnabled"], s["steps"]["export"]), (True, False), "after a cancel")

        # Return alone takes the proposed name, in the source's folder.
        t.click("export")
        answer_dialog(t.desktop, SAVE_TITLE, "")
        s = wait_state(t, lambda s: s["notice"] and s["notice"].startswith("Saved"), "the saved notice")
        equal(s["notice"], saved_notice("orders-repaired.csv", beside), "notice of the proposed name")
        equal(s["noticeAction"], "Show in folder", "the saved notice offers the folder")
        equal(listing(beside), ["orders-repaired.csv", "orders-repaired.csv.report.json", "orders.csv"],
              "the proposed name's two files beside the source")
        check_export(beside, "orders-repaired.csv", source)

        # That name is taken now: the dialog proposes the next free one.
        t.click("export")
        answer_dialog(t.desktop, SAVE_TITLE, "")
        s = wait_state(t, lambda s: s["notice"] and "repaired-2" in s["notice"], "the second notice")
        equal(s["notice"], saved_notice("orders-repaired-2.csv", beside), "a free variant is proposed")
        check_export(beside, "orders-repaired-2.csv", source)

        # A new name: exactly the copy and its report.
        t.click("export")
        answer_dialog(t.desktop, SAVE_TITLE, os.path.join(out, "orders clean.csv"))
        s = wait_state(t, lambda s: s["notice"] and s["notice"].startswith("Saved orders clean"),
                       "the saved notice")
        equal(s["notice"], saved_notice("orders clean.csv", out), "saved notice")
        equal(s["noticeError"], False, "the saved notice is no error")
        equal(s["steps"]["export"], True, "step 4 marker")
        equal(listing(out), ["orders clean.csv", "orders clean.csv.report.json"], "files written")
        first_report = check_export(out, "orders clean.csv", source)
        written = {name: fingerprint(os.path.join(out, name)) for name in listing(out)}

        # The same name again: the dialog refuses it and stays open, and the
        # user types another name into the same dialog.
        time.sleep(0.05)  # a rewrite would show in the modification time
        t.click("export")
        type_into_dialog(t.desktop, SAVE_TITLE, os.path.join(out, "orders clean.csv"))
        time.sleep(1.0)
        check(t.desktop.windows_named(SAVE_TITLE), "the save dialog stays open for a taken name")
        equal(t.state()["status"], "Working locally…", "the export is still waiting for a name")
        equal({name: fingerprint(os.path.join(out, name)) for name in listing(out)}, written,
              "nothing overwritten, nothing added")
        answer_dialog(t.desktop, SAVE_TITLE, os.path.join(out, "second.csv"))
        s = wait_state(t, lambda s: s["notice"] and s["notice"].startswith("Saved second.csv"),
                       "the second saved notice")
        equal(s["notice"], saved_notice("second.csv", out), "second saved notice")
        equal(listing(out), ["orders clean.csv", "orders clean.csv.report.json", "second.csv",
                             "second.csv.report.json"], "files after the second export")
        second_report = check_export(out, "second.csv", source)
        equal(second_report, first_report, "the same review gives the same report")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


def export_workbook(suite):
    """The format choice in the real window: the text options shown as not
    applying, the save dialog proposing .xlsx, and a workbook whose digest
    is the report's."""
    beside = suite.folder("workbook")
    source = os.path.join(beside, "orders.csv")
    shutil.copy2(suite.source("orders.csv"), source)
    with suite.app(source) as t:
        wait_state(t, lambda s: s["loaded"], "orders.csv on show")
        t.choose("output-format", "xlsx")
        equal(t.js("return ['output-encoding', 'output-delimiter', 'output-ending']"
                   ".map((id) => document.getElementById(id).disabled)"), [True, True, True],
              "the options of delimited text while a workbook is chosen")
        s = review_all_repairs(t)
        equal(s["exportEnabled"], True, "a workbook review can be exported")
        check(any(c.startswith("1 formula text") for c in t.js(
            "return [...document.querySelectorAll('#plan .change-list li strong')].map((x) => x.textContent)")),
            "the plan says formula-risk cells are text cells")
        t.js("document.querySelector('.panel').scrollIntoView({block: 'start'});")
        suite.screenshot(t, "workbook-reviewed")

        t.click("export")
        answer_dialog(t.desktop, SAVE_TITLE, "")
        s = wait_state(t, lambda s: s["notice"] and s["notice"].startswith("Saved"), "the saved notice")
        name = "orders-repaired.xlsx"
        check(s["notice"].startswith(f"Saved {name} and {name}.report.json in {beside}. Original unchanged."),
              f"the proposed .xlsx name in the notice: {s['notice']!r}")
    copy = os.path.join(beside, "orders-repaired.xlsx")
    equal(listing(beside), ["orders-repaired.xlsx", "orders-repaired.xlsx.report.json", "orders.csv"],
          "the workbook and its report beside the source")
    with open(copy, "rb") as f:
        check(f.read(4) == b"PK\x03\x04", "the copy is a ZIP package")
    with open(copy + ".report.json", encoding="utf-8") as f:
        report = json.load(f)
    equal((report["outputFormat"], report["outputSHA256"]), ("xlsx", sha256(copy)),
          "the report's format and digest")


def show_in_folder(suite):
    """The file manager is asked, over the session bus, to show the copy."""
    out = suite.folder("shown")
    with harness.FileManagerBus(suite.workdir) as bus, \
            suite.app(suite.source("orders.csv"), extra_env=bus.env()) as t:
        wait_state(t, lambda s: s["loaded"], "orders.csv on show")
        review_all_repairs(t)
        t.click("export")
        # A space travels escaped in the URI. (xdotool cannot type every
        # letter into the dialog reliably, so the name is plain ASCII.)
        answer_dialog(t.desktop, SAVE_TITLE, os.path.join(out, "for Anna.csv"))
        s = wait_state(t, lambda s: s["noticeAction"] == "Show in folder", "the saved notice")
        t.click("show-in-folder")
        call = bus.next_call()
        uri = "file://" + urllib.parse.quote(os.path.join(out, "for Anna.csv"))
        equal(call, f"ShowItems {uri}", "the file manager is asked to show the copy")
        s = wait_state(t, lambda s: True, "the page after showing the folder")
        equal((s["notice"], s["noticeError"]), (saved_notice("for Anna.csv", out), False),
              "the saved notice stays")


def bad_startup_arguments(suite):
    """A file named at start that cannot be opened, and two files, are said."""
    readme = os.path.join(suite.folder("not-csv"), "notes.md")
    with open(readme, "w") as f:
        f.write("# notes\n")
    cases = [
        ([readme], "Cannot open notes.md: Open a .csv, .tsv or .txt delimited text file"),
        ([suite.source("orders.csv"), suite.source("windows1252.csv")],
         "Tabulix opens one file at a time, so none of the files it was started with is open. "
         "Open or drop one CSV, TSV or TXT file"),
    ]
    for args, sentence in cases:
        with suite.app(*args) as t:
            s = wait_state(t, lambda s: s["notice"] is not None, "the start-up notice")
            equal((s["notice"], s["noticeError"]), (sentence, True), f"notice for {args}")
            equal((s["empty"], s["loaded"]), (True, False), "the empty start screen stays")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


def options_without_window(suite):
    """--help and --version print and end; an unknown option is refused with
    status 2. None of them opens a window, even with a display at hand."""
    with harness.Desktop(suite.workdir) as desktop:
        cases = [
            (["--help"], 0, "Usage: tabulix [FILE]\n", "stdout"),
            (["--version"], 0, "tabulix ", "stdout"),
            (["--frobnicate"], 2, "tabulix: Unknown option --frobnicate\nUsage: tabulix [FILE]\n",
             "stderr"),
        ]
        for args, status, start, stream in cases:
            done = subprocess.run([suite.binary, *args], env=desktop.env(), capture_output=True,
                                  text=True, timeout=20)
            equal(done.returncode, status, f"exit status of tabulix {' '.join(args)}")
            printed, other = (done.stdout, done.stderr) if stream == "stdout" else (done.stderr, done.stdout)
            check(printed.startswith(start), f"tabulix {' '.join(args)} printed {printed!r}")
            equal(other, "", f"the other stream of tabulix {' '.join(args)}")
            equal(desktop.windows_named("Tabulix"), [], f"no window for tabulix {' '.join(args)}")


# -- 8 ---------------------------------------------------------------------------


def undecodable_file(suite):
    with suite.app(suite.source("windows1252.csv")) as t:
        s = wait_state(t, lambda s: s["loaded"], "windows1252.csv on show")
        equal(s["cards"][0]["value"], "Windows-1252", "the guessed encoding")
        equal(s["cards"][0]["note"], "Needs your confirmation", "a guess needs confirming")
        equal(s["parseStatus"], "Confirm interpretation", "badge of a guessed encoding")

        t.choose("input-encoding", "utf8")
        s = click_and_settle(t, "diagnose")
        error = finding(s, "encoding error")
        check(error is not None, f"an encoding-error group, got {s['findings']}")
        likeliest = ". The bytes read most likely as Windows-1252 (Western European); compare the decoded samples of the candidates"
        equal((error["severity"], error["open"], error["message"], error["count"]),
              ("error", True, INVALID_UTF8 + likeliest, "1"), "the encoding error as shown")
        check(s["encodingCandidates"] and "Windows-1252" in s["encodingCandidates"][0],
              f"the likeliest code page offered first with its reading, got {s['encodingCandidates']}")
        equal([f["code"] for f in s["findings"]], ["encoding error"], "no other finding")
        equal(s["parseStatus"], "Parsing blocked", "badge")
        equal(s["parseBlocked"], True, "badge style")
        equal(s["fileInfo"], "0.0 KiB · 0 records parsed before failure · 0 expected fields",
              "info line")
        equal(s["cards"][0]["value"], "UTF-8", "the chosen encoding card")

        s = click_and_settle(t, "review")
        equal(s["blockedBox"], True, "the export-blocked box")
        check(PARSE_BLOCKER in s["blockers"], f"the parsing blocker, got {s['blockers']}")
        equal(s["exportEnabled"], False, "export is blocked")
        equal(s["exportStatus"], BLOCKED_STATUS, "export status")
        equal(s["tables"][1]["rows"], [], "nothing to compare after a decoding failure")

        # Even asked directly, the service refuses without showing a dialog.
        rev = revision(t)
        reviewed = t.call_service("Review", rev, {"headers": False, "padRows": False,
                                                  "keepUneven": False, "formulaProtection": False},
                                  {"encoding": "utf8", "delimiter": ",", "lineEnding": "\r\n"})
        token = reviewed["ok"]["token"]
        equal(t.call_service("Export", token), {"error": NOT_REVIEWED}, "Export of a blocked plan")
        time.sleep(0.5)
        equal(t.desktop.windows_named(SAVE_TITLE), [], "no save dialog for a blocked plan")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


# -- figures ---------------------------------------------------------------------


def make_big_file(path, budget=16_000_000):
    """Just under 16 MiB of mixed UTF-8 comma records (quoted names with
    commas, multi-byte letters, identifiers), from a fixed seed."""
    r = random.Random(20240601)
    first = ["Anna", "Émile", "Søren", "Mei", "Lukas", "Fatima", "Ravi", "Ilse", "Jürgen", "Zoë"]
    last = ["Berg", "Dubois", "Van der Meer", "Lindqvist", "Nakamura", "Okafor", "Kowalski"]
    cities = ["Oslo", "Graz", "Tartu", "東京", "Zürich", "São Paulo", "Kraków"]
    words = ["pending", "paid", "priority", "renewal", "backorder", "fragile", "warehouse",
             "discount", "contract", "shipped", "quarterly", "customer", "note"]
    parts = ["id,name,email,city,amount,date,description,sku,phone,comment\r\n"]
    size = len(parts[0].encode())
    n = 0
    while n < 99_000:
        name = f'"{r.choice(last)}, {r.choice(first)}"'
        desc = " ".join(r.choice(words) for _ in range(r.randint(2, 5)))
        if r.random() < 0.3:
            desc = f'"{desc}, {r.choice(words)}"'
        comment = " ".join(r.choice(words) for _ in range(r.randint(0, 3)))
        record = (f"{10000 + n:08d},{name},{r.choice(first)}.{r.randint(1, 999)}@example.org,"
                  f"{r.choice(cities)},{r.randint(0, 99999)}.{r.randint(0, 99):02d},"
                  f"2023-{r.randint(1, 12):02d}-{r.randint(1, 28):02d},{desc},"
                  f"SKU-{r.randint(100000, 999999)},0{r.randint(100, 999)} {r.randint(100000, 999999)},"
                  f"{comment}\r\n")
        length = len(record.encode())
        if size + length > budget:
            break
        parts.append(record)
        size += length
        n += 1
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(parts))
    return n


def big_file_figures(suite):
    """Not a timed test: the figures are printed, a failure here is a fault of
    loading, never of speed."""
    bench = os.path.join(suite.repo, "bench", "data", "mixed-16mib.csv")
    path = os.path.join(suite.folder("big"), "mixed-16mib.csv")
    if os.path.exists(bench):
        shutil.copyfile(bench, path)
    else:
        make_big_file(path)
    records = None
    with suite.app() as t:
        for attempt in range(3):
            # The table's first records show in the first frame after the
            # answer, the rest of the preview in the frames after: each is
            # timed to the end of the frame that paints it (a task queued from
            # that frame's animation callback runs once it is drawn). A render
            # replaces the children of #tables, the first mutation watched.
            elapsed = t.session.execute_async(
                """
                const [path, done] = [arguments[0], arguments[arguments.length - 1]];
                const tables = document.getElementById('tables');
                const t0 = performance.now();
                const painted = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now() - t0)));
                const whole = (first) => requestAnimationFrame(() => {
                  if (tables.querySelector('[aria-busy]')) return whole(first);
                  setTimeout(() => done({ first, whole: performance.now() - t0 }));
                });
                const observer = new MutationObserver(() => {
                  if (!tables.querySelector('tbody tr')) return;
                  observer.disconnect();
                  painted(whole);
                });
                observer.observe(tables, { childList: true });
                window.tabulix.App.TestSimulateDrop([path]);
                """, path, timeout=90.0)
            which = "first drop" if attempt == 0 else "dropped again"
            suite.figures[f"16 MiB file, {which}: drop to first records painted"].append(elapsed["first"])
            suite.figures[f"16 MiB file, {which}: drop to whole table painted"].append(elapsed["whole"])
            s = wait_state(t, lambda s: s["filename"] == "mixed-16mib.csv", "the big file on show", 60)
            records = s["fileInfo"]
            equal(len(s["tables"][0]["rows"]), 100, "the preview holds the first 100 records")
            # The service's part alone, between the drops: the bridge call
            # without the page's rendering.
            answer = t.session.execute_async(
                """
                const [path, done] = [arguments[0], arguments[arguments.length - 1]];
                const t0 = performance.now();
                window.tabulix.App.LoadFile(path, { encoding: 'auto', delimiter: 'auto', header: true,
                                                    quoteMode: 'strict' })
                  .then((snapshot) => done({ ms: performance.now() - t0, rows: snapshot.document.rowCount }),
                        (failure) => done({ error: String(failure) }));
                """, path, timeout=90.0)
            check("ms" in answer, f"LoadFile of the big file: {answer}")
            suite.figures["16 MiB file: LoadFile bridge call alone"].append(answer["ms"])
    check(records and records.startswith(f"{os.path.getsize(path) / 1024:.1f} KiB · "),
          f"the big file's info line, got {records!r}")


def make_large_file(path, size=256 << 20):
    """At least `size` bytes of mixed comma records (a header, then quoted
    names, amounts, dates, codes, formulas and a prose note), in blocks of
    records from a fixed seed."""
    r = random.Random(20260101)
    names = ["Berg, Anna", "Dubois, Émile", "Lindqvist, Søren", "Nakamura, Mei", "Okafor, Ravi"]
    notes = ["delivered to the north entrance", "paid in full", "=SUM(A1:A3)", "backorder",
             "signed by the night porter", "2-3", "0012345"]
    # About 330 bytes a record, so 256 MiB stay well below the record limit.
    prose = ["The parcel was left with the neighbour at number twelve, who signed for it and "
             "promised to hand it over in the evening; the customer confirmed by phone. ",
             "Two of the five boxes arrived damaged. Photos were taken at the door and a "
             "replacement was sent the following morning, free of charge, by express courier. ",
             "Regular order, weekly. Invoice to the head office, delivery to the branch; "
             "the loading bay closes at four, so the driver should arrive before three. "]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("id,name,amount,date,sku,note,description\n")
        written, block = 0, 0
        while written < size:
            lines = []
            for i in range(20000):
                lines.append(f"{block * 20000 + i},\"{r.choice(names)}\",{r.randint(0, 99999)}.{r.randint(0, 99):02d},"
                             f"2024-{r.randint(1, 12):02d}-{r.randint(1, 28):02d},SKU-{r.randint(100000, 999999)},"
                             f"{r.choice(notes)} {r.choice(notes)},\"{r.choice(prose)}{r.choice(prose)}\"\n")
            text = "".join(lines)
            f.write(text)
            written += len(text.encode())
            block += 1
    return path


def grab_now(t, path):
    """The window as it is this moment, for what does not stand still."""
    subprocess.run(["import", "-window", t.window(), path], env=t.desktop.env(), timeout=20,
                   check=True)


def progress_line(t):
    return t.js("const el = (id) => document.getElementById(id);"
                "if (el('progress').hidden || el('progress-bar').hidden) return null;"
                "return {text: el('progress-text').textContent,"
                "        value: Number(el('progress-bar').getAttribute('aria-valuenow')),"
                "        cancel: !el('cancel-call').hidden && !el('cancel-call').disabled};")


def large_file_progress(suite):
    """A 256 MiB file dropped on the window: past a second the progress line
    shows how far the load has come with a Cancel button; a cancel leaves the
    file on show as it was, and the file loaded to the end shows its table."""
    big = make_large_file(os.path.join(suite.folder("large"), "large-256mib.csv"))
    small = "kunden-semicolon-bom.csv"
    with suite.app(suite.source(small)) as t:
        before = wait_state(t, lambda s: s["filename"] == small, "the small file on show")
        first_revision = revision(t)

        t.js("window.tabulix.App.TestSimulateDrop([arguments[0]]);", big)
        started = time.monotonic()
        seen = wait_until(lambda: progress_line(t), 30.0, "the load's progress bar")
        shown_after = time.monotonic() - started
        check(seen["cancel"], f"Cancel is offered: {seen}")
        check(seen["text"].endswith(f"{seen['value']}%"), f"the line names the fraction: {seen}")
        # At once: the bar moves until the load ends.
        grab_now(t, os.path.join(suite.artifacts, "large-file-progress.png"))
        t.click("cancel-call")
        s = wait_state(t, lambda s: s["notice"] is not None, "the cancelled load's notice", 60)
        equal(s["notice"], "Opening cancelled. Nothing was changed", "the cancel notice")
        equal(s["noticeError"], False, "a cancel is no error")
        for key in ("filename", "fileInfo", "controls", "cards", "findings", "tables"):
            equal(s[key], before[key], f"after the cancelled load, {key}")
        equal(revision(t), first_revision, "a cancelled load changes nothing in the service")
        suite.screenshot(t, "large-file-cancelled")

        # Loaded to the end: its table, the first 100 records.
        t.js("window.tabulix.App.TestSimulateDrop([arguments[0]]);", big)
        values = []
        started = time.monotonic()
        while True:
            line = progress_line(t)
            if line:
                values.append(line["value"])
            if t.js("return document.getElementById('filename').textContent") == "large-256mib.csv" \
                    and t.state()["status"] == "Ready":
                break
            check(time.monotonic() - started < 120, "the large file loads")
            time.sleep(0.05)
        loaded_after = time.monotonic() - started
        # The table's later records are painted in parts after its first frame.
        s = wait_state(t, lambda s: s["filename"] == "large-256mib.csv" and s["tables"]
                       and len(s["tables"][0]["rows"]) == 100, "the large file's whole table", 60)
        equal(len(s["tables"][0]["rows"]), 100, "the preview holds the first 100 records")
        check(values == sorted(values), f"the bar only moves forward: {values}")
        show_tables(t)
        suite.screenshot(t, "large-file-table")
    print(f"     256 MiB drop: progress bar after {shown_after:.2f} s, loaded in {loaded_after:.2f} s, "
          f"bar values seen {values[:3]}…{values[-3:]}")
    equal(listing(suite.sources), sorted(suite.fingerprints), "no new file beside the sources")


# -- 9 ---------------------------------------------------------------------------


def sources_untouched(suite):
    now = {name: fingerprint(suite.source(name)) for name in listing(suite.sources)}
    equal(sorted(now), sorted(suite.fingerprints), "the source folder's files")
    for name, before in suite.fingerprints.items():
        equal(now[name], before, f"bytes, size and modification time of {name}")


SCENARIOS = [
    ("start-without-file", start_without_file),
    ("start-with-file", start_with_file),
    ("open-dialog-and-cancel", open_dialog_and_cancel),
    ("drop-one-and-two-files", drop_files),
    ("change-source-choices", change_source_choices),
    ("review-and-invalidate", review_and_invalidate),
    ("export-through-save-dialog", export_through_save_dialog),
    ("export-workbook", export_workbook),
    ("show-in-folder", show_in_folder),
    ("bad-startup-arguments", bad_startup_arguments),
    ("options-without-window", options_without_window),
    ("undecodable-file", undecodable_file),
    ("big-file-figures", big_file_figures),
    ("large-file-progress", large_file_progress),
    ("sources-untouched", sources_untouched),
]
NAMES = [name for name, _ in SCENARIOS]
