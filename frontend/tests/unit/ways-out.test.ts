import { describe, expect, it } from 'vitest';
import { candidateText, offeredCandidates } from '../../src/actions';
import { excerptLines, failingLine } from '../../src/excerpt';
import { changedColumns, columnWidths } from '../../src/tables';
import type { Candidate, Issue, Row } from '../../src/types';
import { baseName } from '../../src/workflow';

const candidate = (delimiter: string, columns: number, consistency: number): Candidate => ({ delimiter, columns, consistency });

describe('delimiter candidates', () => {
  it.each([
    [candidate('\t', 42, 1), 'Tab · 42 columns · 1.00'],
    [candidate(',', 5, 0.98), 'Comma · 5 columns · 0.98'],
    [candidate(';', 1, 0), 'Semicolon · 1 column · 0.00'],
    [candidate('|', 3, 0.333333), 'Pipe · 3 columns · 0.33'],
  ])('reads %j as %s', (c, text) => {
    expect(candidateText(c)).toBe(text);
  });

  it('offers those that split records, best first, at most three', () => {
    const ranked = [candidate('\t', 42, 1), candidate(',', 5, 0.98), candidate('|', 2, 0.5), candidate(';', 2, 0.4)];
    expect(offeredCandidates({ candidates: ranked })).toEqual(ranked.slice(0, 3));
    const some = [candidate(',', 2, 0.9), candidate(';', 1, 0), candidate('\t', 1, 0), candidate('|', 1, 0)];
    expect(offeredCandidates({ candidates: some })).toEqual([some[0]]);
  });

  it('offers the best alone for a one-column file, and nothing without candidates', () => {
    const single = [candidate(',', 1, 0), candidate(';', 1, 0), candidate('\t', 1, 0), candidate('|', 1, 0)];
    expect(offeredCandidates({ candidates: single })).toEqual([single[0]]);
    expect(offeredCandidates({ candidates: [] })).toEqual([]);
    expect(offeredCandidates({})).toEqual([]);
  });
});

describe('the decoded excerpt', () => {
  it.each([
    ['a\nb\n', ['a\n', 'b\n', '']],
    ['a\r\nb', ['a\r\n', 'b']],
    ['a\rb\r\n\nc', ['a\r', 'b\r\n', '\n', 'c']],
    ['', ['']],
    ['one line', ['one line']],
  ])('cuts %j into source lines', (text, lines) => {
    expect(excerptLines(text)).toEqual(lines);
    expect(excerptLines(text).join('')).toBe(text);
  });

  const issue = (code: string, message: string): Issue => ({ code, severity: 'error', message, row: 0, column: 0 });

  it.each([
    [[issue('parse-error', 'Line 5, column 2: Unclosed quoted field. No repaired export is available under strict parsing')], 5],
    [[issue('uneven-row', 'Line 3, column 1: not a parse error'), issue('parse-error', 'Line 12, column 7: Quote inside an unquoted field')], 12],
    [[issue('parse-error', 'Too many records: the limit is 100,000')], 0],
    [[], 0],
  ])('finds the failing line in %j', (issues, line) => {
    expect(failingLine({ issues })).toBe(line);
  });
});

describe('table layout', () => {
  const rows = (...cells: string[][]): Row[] => cells.map((c, i) => ({ cells: c, line: i + 1 }));

  it('settles widths from the longest line of each column, within the cell limits', () => {
    const widths = columnWidths(rows(['id', 'x'.repeat(30), 'y'.repeat(500)], ['1', 'short\n' + 'z'.repeat(20)]), 4, 7);
    expect(widths).toEqual([64, 30 * 7 + 21, 340, 64]);
  });

  it('marks a column when any of its cells changed', () => {
    expect(changedColumns([[false, true], [false, false, true], []])).toEqual([false, true, true]);
    expect(changedColumns([])).toEqual([]);
  });
});

describe('base names for the progress line', () => {
  it.each([
    ['C:\\Users\\ann\\sales.csv', 'sales.csv'],
    ['/home/ann/data/list.tsv', 'list.tsv'],
    ['D:report.txt', 'report.txt'],
    ['plain.csv', 'plain.csv'],
  ])('%s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});
