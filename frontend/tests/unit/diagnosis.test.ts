import { describe, expect, it } from 'vitest';
import {
  BEYOND_LIMIT_MESSAGE,
  columnLabels,
  delimiterLabel,
  encodingLabel,
  fileInfoLine,
  findingTitle,
  findingsMarkup,
  lineBreakNote,
  groupFindings,
  parseStatus,
} from '../../src/diagnosis';
import type { Document, Issue } from '../../src/types';

const issue = (code: string, row: number, column: number, severity = 'warning', message = `${code} message`): Issue => ({
  code,
  severity,
  message,
  row,
  column,
});

describe('groupFindings', () => {
  it('makes one group per counted code, in the order the counts arrive', () => {
    const groups = groupFindings(
      { 'blank-row': 1, 'formula-risk': 2, 'uneven-row': 1 },
      [issue('uneven-row', 3, 0, 'error'), issue('formula-risk', 2, 4), issue('blank-row', 5, 0, 'info'), issue('formula-risk', 7, 1)],
    );
    expect(groups.map((g) => g.code)).toEqual(['blank-row', 'formula-risk', 'uneven-row']);
    expect(groups[1]).toEqual({
      code: 'formula-risk',
      message: 'formula-risk message',
      otherMessages: [],
      severity: 'warning',
      columns: [],
      locations: ['R2 C4', 'R7 C1'],
    });
    expect(groups[2]!.locations).toEqual(['R3']);
    expect(groups[2]!.severity).toBe('error');
  });

  it('takes message and severity from the first issue of a code only', () => {
    const [group] = groupFindings({ 'identifier-risk': 2 }, [
      issue('identifier-risk', 2, 1, 'info', 'first'),
      issue('identifier-risk', 3, 1, 'error', 'second'),
    ]);
    expect(group!.message).toBe('first');
    expect(group!.severity).toBe('info');
  });

  it('keeps each other sentence of a code once, so every outcome of a date risk is named', () => {
    const excel = 'Excel opens this cell as a date; LibreOffice keeps it as text.';
    const both = 'Excel and LibreOffice open this cell as a date; Excel shows and saves it in its own date format.';
    const counts = { 'date-risk': 4 };
    const issues = [issue('date-risk', 2, 1, 'warning', excel), issue('date-risk', 3, 2, 'warning', both),
      issue('date-risk', 4, 1, 'warning', excel), issue('date-risk', 5, 2, 'warning', both)];
    const [group] = groupFindings(counts, issues);
    expect(group!.message).toBe(excel);
    expect(group!.otherMessages).toEqual([both]);
    expect(findingsMarkup(counts, issues)).toContain(`<p>${excel}</p><p>${both}</p>`);
  });

  it('adds no location for whole-file findings and skips issues of uncounted codes', () => {
    const groups = groupFindings({ 'encoding-uncertain': 1 }, [
      issue('encoding-uncertain', 0, 0, 'warning', 'Encoding is a guess.'),
      issue('stray', 4, 2),
    ]);
    expect(groups).toHaveLength(1);
    expect(groups[0]!.locations).toEqual([]);
    expect(groups[0]!.message).toBe('Encoding is a guess.');
  });

  it('keeps the default warning for a code whose issues all fell beyond the stored limit', () => {
    const [group] = groupFindings({ 'blank-row': 500 }, []);
    expect(group).toEqual({
      code: 'blank-row',
      message: BEYOND_LIMIT_MESSAGE,
      otherMessages: [],
      severity: 'warning',
      columns: [],
      locations: [],
    });
  });

  it('gives no group at all for empty counts', () => {
    expect(groupFindings({}, [issue('blank-row', 1, 0)])).toEqual([]);
  });
});

describe('columnLabels', () => {
  const counts = (...pairs: [number, number][]) => pairs.map(([column, count]) => ({ column, count }));
  const names = ['card_number', 'zip', 'account_id', '', ' ', 'email', 'email', 'Email', 'x'.repeat(45)];

  it('names cell-risk fields by their header text in the engine order, else by number', () => {
    const places = { fieldCounts: { 'identifier-risk': counts([1, 30], [2, 30], [3, 30], [4, 2], [5, 1], [12, 1]) }, names };
    expect(columnLabels('identifier-risk', places)).toEqual([
      'card_number (30)',
      'zip (30)',
      'account_id (30)',
      'Field 4 (2)', // an empty header name
      'Field 5 (1)', // a blank one
      'Field 12 (1)', // beyond the header record
    ]);
    expect(columnLabels('formula-risk', { fieldCounts: { 'formula-risk': counts([9, 3]) }, names })).toEqual([
      `${'x'.repeat(40)}… (3)`,
    ]);
  });

  it('says "Field N" for every field without a header row', () => {
    const places = { fieldCounts: { 'formula-risk': counts([3, 30], [1, 2]) }, names: undefined };
    expect(columnLabels('formula-risk', places)).toEqual(['Field 3 (30)', 'Field 1 (2)']);
  });

  it('shows eight fields at most, then how many more', () => {
    const many = Array.from({ length: 11 }, (_, i): [number, number] => [i + 1, 20 - i]);
    const labels = columnLabels('formula-risk', { fieldCounts: { 'formula-risk': counts(...many) }, names: undefined });
    expect(labels).toHaveLength(9);
    expect(labels[7]).toBe('Field 8 (13)');
    expect(labels[8]).toBe('+3 more columns');
    const nine = columnLabels('formula-risk', { fieldCounts: { 'formula-risk': counts(...many.slice(0, 9)) }, names: undefined });
    expect(nine.at(-1)).toBe('+1 more column');
  });

  it('names every field holding a repeated header, first holder included, and empty ones by field number', () => {
    // As the engine sends them: the repeats with their finding, the first holder with none.
    const places = {
      fieldCounts: { 'duplicate-header': counts([7, 1], [8, 1], [2, 0]), 'empty-header': counts([4, 1], [5, 1]) },
      names: ['id', 'email', 'name', '', ' ', 'x', 'email', ' Email'],
    };
    expect(columnLabels('duplicate-header', places)).toEqual(['"email" in C2, C7 and C8']);
    expect(columnLabels('empty-header', places)).toEqual(['Field 4', 'Field 5']);
    const two = {
      fieldCounts: { 'duplicate-header': counts([4, 1], [6, 1], [1, 0], [2, 0]) },
      names: ['id', 'email', 'x', 'ID', 'y', 'email'],
    };
    expect(columnLabels('duplicate-header', two)).toEqual(['"id" in C1 and C4', '"email" in C2 and C6']);
  });

  it('names nothing for codes about whole records or the file, or without counts', () => {
    expect(columnLabels('uneven-row', { fieldCounts: {}, names })).toEqual([]);
    expect(columnLabels('formula-risk', undefined)).toEqual([]);
  });
});

describe('findingsMarkup', () => {
  const locations = (n: number) => Array.from({ length: n }, (_, i) => issue('formula-risk', i + 1, 2));

  it.each([
    [12, false],
    [13, true],
  ])('with %i stored locations shows at most 12 (ellipsis: %s)', (n, ellipsis) => {
    const markup = findingsMarkup({ 'formula-risk': n }, locations(n));
    const shown = /<p class="locations">([^<]*)<\/p>/.exec(markup)![1]!;
    expect(shown.split(' · ')).toHaveLength(12);
    expect(shown.startsWith('R1 C2 · R2 C2')).toBe(true);
    expect(shown.endsWith(' …')).toBe(ellipsis);
  });

  it('opens error groups only, and writes the code with spaces for hyphens', () => {
    const markup = findingsMarkup({ 'empty-header': 1, 'parse-error': 1 }, [
      issue('empty-header', 1, 2),
      issue('parse-error', 4, 0, 'error'),
    ]);
    expect(markup).toContain('<details class="finding warning"><summary>');
    expect(markup).toContain('<details class="finding error" open>');
    expect(markup).toContain('<strong>empty header</strong>');
    expect(markup).toContain('<span class="finding-count">1</span>');
  });

  it('escapes every service text it places into markup', () => {
    const markup = findingsMarkup({ 'a<b>': 1 }, [issue('a<b>', 1, 1, 'x" onclick="y', '<img src=x onerror=alert(1)>')]);
    expect(markup).not.toContain('<img');
    expect(markup).not.toContain('<b>');
    expect(markup).toContain('class="finding x&quot; onclick=&quot;y"');
    expect(markup).toContain('&lt;img src=x onerror=alert(1)&gt;');
  });

  it('names the fields before the cell positions, escaped', () => {
    const markup = findingsMarkup({ 'identifier-risk': 31 }, [issue('identifier-risk', 2, 1), issue('identifier-risk', 2, 2)], {
      fieldCounts: { 'identifier-risk': [{ column: 2, count: 30 }, { column: 1, count: 1 }] },
      names: ['<b>id</b>', 'zip'],
    });
    expect(markup).toContain(
      '<p class="columns">zip (30) · &lt;b&gt;id&lt;/b&gt; (1)</p><p class="locations">R2 C1 · R2 C2</p>',
    );
  });

  it('shows the clean line when nothing was found', () => {
    expect(findingsMarkup({}, [])).toBe(
      '<div class="clean">No structural findings. Spreadsheet behavior still depends on import settings.</div>',
    );
  });
});

describe('fileInfoLine', () => {
  const doc = { bytes: 1536, rowCount: 100001, parsed: true, columns: 4, header: true };

  it.each([
    [1536, 'en-US', '1.5'],
    [10485862, 'en-US', '10,240.1'],
    [16 * 1024 * 1024, 'de-DE', '16.384,0'],
    [0, 'en-US', '0.0'],
  ])('writes %i bytes in %s as %s KiB, grouped like the record count', (bytes, locale, size) => {
    const records = locale === 'de-DE' ? '100.000' : '100,000';
    expect(fileInfoLine({ ...doc, bytes }, locale)).toBe(`${size} KiB · ${records} records below the header · 4 expected fields`);
  });

  it.each([
    [{ header: false }, '1.5 KiB · 100,001 records · 4 expected fields'],
    [{ rowCount: 2 }, '1.5 KiB · 1 record below the header · 4 expected fields'],
    [{ rowCount: 0 }, '1.5 KiB · 0 records · 4 expected fields'],
    [{ rowCount: 3, parsed: false }, '1.5 KiB · 2 records below the header parsed before failure · 4 expected fields'],
  ])('counts the records without the header row (%o)', (change, line) => {
    expect(fileInfoLine({ ...doc, ...change }, 'en-US')).toBe(line);
  });
});

describe('lineBreakNote', () => {
  it.each([
    [0, 'No line breaks inside cells'],
    [1, 'Line breaks inside cells in 1 record'],
    [1200, 'Line breaks inside cells in 1,200 records'],
  ])('says what the engine counted: %i', (multilineRecords, note) => {
    expect(lineBreakNote({ multilineRecords }, 'en-US')).toBe(note);
  });
});

describe('record-length findings', () => {
  const engine = (row: number, found: number): Issue =>
    issue('uneven-row', row, 0, 'warning', `Expected 4 fields, found ${found}. No extra fields will be removed.`);

  it('name each record with its own field count and keep only the expected count in the sentence', () => {
    const [group] = groupFindings({ 'uneven-row': 3 }, [engine(3, 3), engine(5, 1), engine(9, 2)]);
    expect(group!.message).toBe('Expected 4 fields. No extra fields will be removed.');
    expect(group!.locations).toEqual(['R3 (3 fields)', 'R5 (1 field)', 'R9 (2 fields)']);
  });

  it('calls a parse error that is a size limit by that name', () => {
    expect(findingTitle('parse-error', 'Tabulix supports at most 1,048,576 records')).toBe('size limit');
    expect(findingTitle('parse-error', 'The selected file exceeds the 1 GiB limit')).toBe('size limit');
    expect(findingTitle('parse-error', 'Line 3, column 2: Quote inside an unquoted field')).toBe('parse error');
    expect(findingTitle('long-row', '')).toBe('long row');
  });
});

describe('labels', () => {
  it.each([
    ['utf8', 'UTF-8'],
    ['utf8bom', 'UTF-8 BOM'],
    ['utf16le', 'UTF-16 LE'],
    ['utf16be', 'UTF-16 BE'],
    ['windows1252', 'Windows-1252'],
    ['', 'Unknown'],
    ['auto', 'Unknown'],
    ['toString', 'Unknown'],
  ])('encoding %j reads %s', (encoding, label) => {
    expect(encodingLabel(encoding)).toBe(label);
  });

  it.each([
    [',', 'Comma'],
    [';', 'Semicolon'],
    ['\t', 'Tab'],
    ['|', 'Pipe'],
    ['', 'Unknown'],
    [':', 'Unknown'],
  ])('delimiter %j reads %s', (delimiter, label) => {
    expect(delimiterLabel(delimiter)).toBe(label);
  });

  it('names the parse status from parsing and confirmation', () => {
    const base = { parsed: true, encodingConfirmed: true, delimiterConfirmed: true } as Document;
    expect(parseStatus(base)).toEqual({ text: 'Diagnosed', blocked: false });
    expect(parseStatus({ ...base, delimiterConfirmed: false })).toEqual({ text: 'Confirm interpretation', blocked: true });
    expect(parseStatus({ ...base, encodingConfirmed: false })).toEqual({ text: 'Confirm interpretation', blocked: true });
    expect(parseStatus({ ...base, parsed: false, encodingConfirmed: false })).toEqual({ text: 'Parsing blocked', blocked: true });
  });
});
