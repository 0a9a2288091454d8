#!/usr/bin/env python3
"""Exports every example file, every golden case's input and the hard-cell
fixture as a workbook with tabulix-cli, opens all of the copies in one
headless LibreOffice Calc run (a private profile, converted to flat ODS) and
compares every cell with the record it came from: the same text in a text
column, the same number in a number column, nothing for an empty field.

    workbook_roundtrip.py TABULIX_CLI

The records to compare with are those of a delimited copy exported by the
same command line with the same choices (UTF-8, comma, LF): that copy's
bytes are the records as they stand after the repairs.

LibreOffice writes each sheet twice, in one run each, side by side: as flat
ODS, for the type and value of every cell, and as CSV (UTF-8, every sheet),
for the text of every cell. Its flat ODS is no record of the text: XML
cannot hold the C0 controls, U+FFFE or U+FFFF that the cells do hold, and
it drops a TAB from a cell that also holds a line break.

The reader's own normalisation, measured on LibreOffice 7.4, is applied to
the expected text before comparing and named here, nowhere else:
  - a CR LF inside a cell is read as one LF (a lone CR stays a CR).
Everything else must come back byte for byte.

Also checked for each copy: the report's outputSHA256 is the SHA-256 of the
file, a second export of the same plan gives the same bytes, and the package
is what a strict reader accepts without repairing it: every entry's CRC-32
holds, every part is well-formed XML, every part is typed in
[Content_Types].xml and reached by a relationship, and the sheet's cells stay
inside its stated dimension.
"""
import csv
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calc_cells  # noqa: E402  (the one reader of a cell's shown text)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"

DELIMITER_NAMES = {",": "comma", ";": "semicolon", "\t": "tab", "|": "pipe"}


def inputs():
    files = sorted(glob.glob(os.path.join(ROOT, "examples", "*")))
    files += sorted(glob.glob(os.path.join(ROOT, "cli", "testdata", "*")))
    files.append(os.path.join(ROOT, "tests", "calc", "workbook-hard-cells.csv"))
    return [f for f in files if os.path.isfile(f)]


def run(cli, *args):
    return subprocess.run([cli, *args], capture_output=True)


def source_choices(cli, path):
    """The explicit choices that make the file exportable: the detected
    encoding and delimiter confirmed, literal quotes where strict quoting
    fails. None when no choice makes it exportable."""
    for quote in ("strict", "literal"):
        doc = json.loads(run(cli, "diagnose", "--json", "--quote-mode", quote, path).stdout)
        if not doc.get("parsed") or doc.get("encoding") not in (
                "utf8", "utf8bom", "utf16le", "utf16be", "windows1252"):
            continue
        delimiter = DELIMITER_NAMES.get(doc.get("delimiter"))
        if delimiter is None:
            continue
        # Records of other lengths and records strict quoting cannot read are
        # kept as they are: the round trip is about the cells, not the repairs.
        return ["--encoding", doc["encoding"], "--delimiter", delimiter, "--quote-mode", quote,
                "--keep-uneven", "--keep-long-rows", "--keep-malformed"]
    return None


CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def package_faults(name, path):
    """What would make a spreadsheet offer to repair the package."""
    faults = []
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            return ["%s: entry %s fails its CRC-32" % (name, bad)]
        parts = {}
        for entry in z.namelist():
            try:
                parts[entry] = ET.fromstring(z.read(entry))
            except ET.ParseError as failure:
                faults.append("%s: %s is not well-formed XML (%s)" % (name, entry, failure))
        if faults:
            return faults
        types = parts["[Content_Types].xml"]
        defaults = {d.get("Extension") for d in types.iter(CT + "Default")}
        overrides = {o.get("PartName") for o in types.iter(CT + "Override")}
        reached = set()
        for entry, root in parts.items():
            if not entry.endswith(".rels"):
                continue
            base = entry[: entry.rfind("_rels/")]
            for rel in root.iter(REL + "Relationship"):
                reached.add(os.path.normpath(os.path.join(base, rel.get("Target"))))
        for entry in parts:
            if entry == "[Content_Types].xml" or entry.endswith(".rels"):
                if entry.endswith(".rels") and "rels" not in defaults:
                    faults.append("%s: relationships are untyped" % name)
                continue
            if "/" + entry not in overrides:
                faults.append("%s: %s has no content type" % (name, entry))
            if entry not in reached:
                faults.append("%s: no relationship reaches %s" % (name, entry))
        sheet = parts["xl/worksheets/sheet1.xml"]
        dimension = sheet.find(MAIN + "dimension").get("ref").split(":")[-1]
        last_row = int("".join(ch for ch in dimension if ch.isdigit()) or "1")
        rows = sheet.find(MAIN + "sheetData").findall(MAIN + "row")
        if rows and int(rows[-1].get("r")) > last_row:
            faults.append("%s: rows beyond the sheet's dimension %s" % (name, dimension))
    return faults


def sheet_cells(fods_path):
    """The first sheet as rows of (type, value) pairs; type "" for no cell."""
    tree = ET.parse(fods_path)
    table = tree.getroot().find(".//{%s}table" % TABLE)
    rows = []
    for row in table.iter("{%s}table-row" % TABLE):
        cells = []
        for cell in row:
            tag = cell.tag.split("}")[1]
            if tag not in ("table-cell", "covered-table-cell"):
                continue
            kind = cell.get("{%s}value-type" % OFFICE, "")
            if kind == "string":
                value = "\n".join(calc_cells.paragraph_text(p) for p in cell.findall("{%s}p" % TEXT))
            else:
                value = cell.get("{%s}value" % OFFICE, "")
            repeat = int(cell.get("{%s}number-columns-repeated" % TABLE, "1"))
            cells.extend([(kind, value)] * min(repeat, 1024))
        while cells and cells[-1][0] == "":
            cells.pop()
        repeat = int(row.get("{%s}number-rows-repeated" % TABLE, "1"))
        rows.extend([cells] * min(repeat, 1024))
    while rows and not rows[-1]:
        rows.pop()
    return rows


def as_read_back(text):
    """The text as LibreOffice's reader gives it back (see the module text)."""
    return text.replace("\r\n", "\n")


def compare(name, records, columns, header, got, texts):
    faults = []
    for r, record in enumerate(records):
        row = got[r] if r < len(got) else []
        shown = texts[r] if r < len(texts) else []
        for c in range(max(len(record), len(row))):
            expected = record[c] if c < len(record) else ""
            kind, value = row[c] if c < len(row) else ("", "")
            if kind == "string":
                value = shown[c] if c < len(shown) else ""
            where = "%s: record %d, field %d" % (name, r + 1, c + 1)
            if expected == "":
                if kind != "":
                    faults.append("%s: expected no cell, got %s %r" % (where, kind, value))
                continue
            numeric = columns[c] == "number" and not (header and r == 0)
            if numeric:
                if kind != "float" or Decimal(value) != Decimal(expected):
                    faults.append("%s: expected the number %s, got %s %r" % (where, expected, kind, value))
            elif kind != "string" or value != as_read_back(expected):
                faults.append("%s: expected the text %r, got %s %r" % (where, expected[:80], kind, value[:80]))
    if len(got) > len(records):
        faults.append("%s: %d rows beyond the records" % (name, len(got) - len(records)))
    return faults


def main():
    cli = os.path.abspath(sys.argv[1])
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("workbook round trip: soffice is missing (scripts/install-deps test)")
    work = tempfile.mkdtemp(prefix="tabulix-workbook-")
    faults = []
    cases = []
    try:
        for path in inputs():
            choices = source_choices(cli, path)
            if choices is None:
                print("  %s: no choice makes it exportable; skipped" % os.path.basename(path))
                continue
            stem = os.path.basename(path).replace(".", "-")
            xlsx = os.path.join(work, stem + ".xlsx")
            again = os.path.join(work, stem + "-again.xlsx")
            text = os.path.join(work, stem + ".csv")
            for out, extra in ((xlsx, []), (again, []),
                               (text, ["--output-encoding", "utf8", "--output-delimiter", "comma",
                                       "--line-ending", "lf"])):
                done = run(cli, "export", *choices, *extra, path, out)
                if done.returncode != 0:
                    faults.append("%s: export to %s failed: %s" % (
                        path, os.path.basename(out), done.stderr.decode(errors="replace").strip()))
            if not (os.path.exists(xlsx) and os.path.exists(text)):
                continue
            data = open(xlsx, "rb").read()
            report = json.load(open(xlsx + ".report.json", encoding="utf-8"))
            if report["outputSHA256"] != hashlib.sha256(data).hexdigest():
                faults.append("%s: the report's outputSHA256 is not the file's digest" % path)
            if os.path.exists(again) and open(again, "rb").read() != data:
                faults.append("%s: two exports of one plan differ" % path)
            faults += package_faults(os.path.relpath(path, ROOT), xlsx)
            cases.append((path, xlsx, text, report))

        out = os.path.join(work, "out")
        # Flat ODS and CSV (UTF-8, all sheets, text as it stands), each by a
        # soffice of its own profile, side by side.
        runs = [subprocess.Popen(
            [soffice, "-env:UserInstallation=file://" + os.path.join(work, "profile-" + fmt[:4]),
             "--headless", "--convert-to", fmt, "--outdir", out] + [c[1] for c in cases],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for fmt in ("fods", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,"
                                "false,false,false,-1")]
        for p in runs:
            p.wait(timeout=300)
        compared = 0
        for path, xlsx, text, report in cases:
            name = os.path.relpath(path, ROOT)
            fods = os.path.join(out, os.path.basename(xlsx)[:-5] + ".fods")
            shown = os.path.join(out, os.path.basename(xlsx)[:-5] + "-Sheet1.csv")
            if not (os.path.exists(fods) and os.path.exists(shown)):
                faults.append("%s: LibreOffice did not open the workbook" % name)
                continue
            with open(text, newline="", encoding="utf-8") as f:
                records = list(csv.reader(f, strict=True))
            with open(shown, newline="", encoding="utf-8") as f:
                texts = list(csv.reader(f, strict=True))
            got = sheet_cells(fods)
            faults += compare(name, records, report["outputColumns"], report["header"], got, texts)
            compared += sum(len(r) for r in records)
        print("workbook round trip: %d files, %d cells compared, %d faults" % (
            len(cases), compared, len(faults)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("  " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
