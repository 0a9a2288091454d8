import { describe, expect, it } from 'vitest';
import { escapeHtml } from '../../src/escape';
import { changedCells } from '../../src/tables';
import type { Row } from '../../src/types';

const rows = (...cells: string[][]): Row[] => cells.map((c, i) => ({ cells: c, line: i + 1 }));

describe('changedCells', () => {
  it('marks cells whose text differs in any character, case and white space included', () => {
    const before = rows(['id', 'Name', 'x'], ['1', '=SUM(A1)', 'a b']);
    const after = rows(['id', 'name', 'x'], ['1', "'=SUM(A1)", 'a  b']);
    expect(changedCells(before, after)).toEqual([
      [false, true, false],
      [false, true, true],
    ]);
  });

  it('marks cells added beyond the before row, such as padding', () => {
    const before = rows(['a', 'b', 'c'], ['1'], ['']);
    const after = rows(['a', 'b', 'c'], ['1', '', ''], ['', '', '']);
    expect(changedCells(before, after)).toEqual([
      [false, false, false],
      [false, true, true],
      [false, true, true],
    ]);
  });

  it('marks every cell of an after row that has no before row', () => {
    expect(changedCells(rows(['a']), rows(['a'], ['b', 'c']))).toEqual([[false], [true, true]]);
  });

  it('gives an empty map for empty tables', () => {
    expect(changedCells([], [])).toEqual([]);
  });
});

describe('escapeHtml', () => {
  it.each([
    [`<script>alert("x")</script>`, '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;'],
    [`Tom & Jerry's`, 'Tom &amp; Jerry&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['plain text', 'plain text'],
    ['', ''],
  ])('escapes %j', (input, output) => {
    expect(escapeHtml(input)).toBe(output);
  });

  it('turns absent values into the empty text and other values into text', () => {
    expect(escapeHtml(undefined)).toBe('');
    expect(escapeHtml(null)).toBe('');
    expect(escapeHtml(0)).toBe('0');
    expect(escapeHtml(42)).toBe('42');
    expect(escapeHtml(false)).toBe('false');
  });
});
