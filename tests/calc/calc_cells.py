#!/usr/bin/env python3
"""Opens a delimited-text file in LibreOffice Calc headless, the way a user's
default open does (import dialog defaults, en-US), and reads back what every
cell became: its type, its value and the text it shows.

    calc_cells.py FILE [--sep ,]        prints one JSON object per cell:
        {"row": 1, "column": 1, "type": "float", "value": "123", "text": "123"}
    calc_cells.py FILE --lines          one line per cell instead, for programs
        without a JSON reader: row TAB column TAB type TAB value TAB text, with
        backslash, tab and line break written \\, \t and \n

As a module: cells(path, sep=",") -> list of rows, each a list of Cell.

Each run starts one soffice with a private profile in a temporary folder, so
no user's settings change the answer and runs never share state. The filter
is given all 13 option tokens: with fewer, headless Calc evaluates formulas
and detects special numbers, which a user's default open does not.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass

OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"


@dataclass
class Cell:
    type: str   # office:value-type: "string", "float", "percentage", "currency", "date", "time", "boolean", or "" for an empty cell
    value: str  # office:value / date-value / time-value / boolean-value, or the text for a string
    text: str   # the shown text (text:p), with spaces, tabs and line breaks put back


def filter_options(sep):
    """The CSV filter's 13 tokens: separator, quote ", UTF-8 (76), from row 1,
    standard columns, en-US (1033), quoted-as-text off, detect special numbers
    off, (unused), (unused), trim spaces off, (unused), evaluate formulas off."""
    return "CSV:%d,34,76,1,,1033,false,false,,,false,,false" % ord(sep)


def paragraph_text(p):
    out = [p.text or ""]
    for child in p:
        tag = child.tag.split("}")[1]
        if tag == "s":
            out.append(" " * int(child.get("{%s}c" % TEXT, "1")))
        elif tag == "tab":
            out.append("\t")
        elif tag == "line-break":
            out.append("\n")
        else:
            out.append(paragraph_text(child))
        out.append(child.tail or "")
    return "".join(out)


def _cell(el):
    kind = el.get("{%s}value-type" % OFFICE, "")
    paragraphs = el.findall("{%s}p" % TEXT)
    text = "\n".join(paragraph_text(p) for p in paragraphs)
    value = text
    for attr in ("value", "date-value", "time-value", "boolean-value"):
        v = el.get("{%s}%s" % (OFFICE, attr))
        if v is not None:
            value = v
            break
    return Cell(kind, value, text)


def read_fods(path):
    """The cells of the first sheet of a flat ODF spreadsheet, as rows of Cell
    (repeated rows and columns expanded; trailing empty cells dropped)."""
    root = ET.parse(path).getroot()
    table = root.find(".//{%s}table" % TABLE)
    rows = []
    for row in table.iter("{%s}table-row" % TABLE):
        cells = []
        for el in row:
            tag = el.tag.split("}")[1]
            if tag not in ("table-cell", "covered-table-cell"):
                continue
            repeat = int(el.get("{%s}number-columns-repeated" % TABLE, "1"))
            cell = _cell(el)
            cells.extend([cell] * min(repeat, 1024))
        while cells and cells[-1].type == "" and cells[-1].text == "":
            cells.pop()
        repeat = int(row.get("{%s}number-rows-repeated" % TABLE, "1"))
        rows.extend([cells] * min(repeat, 200000))
    while rows and not rows[-1]:
        rows.pop()
    return rows


def convert(path, out_dir, sep=",", filter_name="fods"):
    """Opens `path` in headless Calc and saves it into `out_dir` in the given
    format; returns the output's path."""
    profile = tempfile.mkdtemp(prefix="calc-profile-")
    try:
        soffice = shutil.which("soffice") or "soffice"
        subprocess.run(
            [soffice, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
             "--infilter=" + filter_options(sep), "--convert-to", filter_name,
             "--outdir", out_dir, path],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    base = os.path.splitext(os.path.basename(path))[0]
    out = os.path.join(out_dir, base + "." + filter_name.split(":")[0])
    if not os.path.exists(out):
        raise RuntimeError("LibreOffice wrote no %s for %s" % (filter_name, path))
    return out


def cells(path, sep=","):
    """What Calc makes of every cell of the file at `path`."""
    out_dir = tempfile.mkdtemp(prefix="calc-out-")
    try:
        return read_fods(convert(path, out_dir, sep))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file")
    ap.add_argument("--sep", default=",")
    ap.add_argument("--lines", action="store_true")
    args = ap.parse_args(argv)
    sep = "\t" if args.sep in ("\\t", "tab") else args.sep

    def escaped(t):
        return t.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")

    for r, row in enumerate(cells(args.file, sep), 1):
        for c, cell in enumerate(row, 1):
            if args.lines:
                print("%d\t%d\t%s\t%s\t%s" % (r, c, cell.type, escaped(cell.value),
                                               escaped(cell.text)))
            else:
                print(json.dumps({"row": r, "column": c, "type": cell.type, "value": cell.value,
                                  "text": cell.text}, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1:])
