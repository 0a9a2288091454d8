import { describe, expect, it } from 'vitest';
import { escapeHtml } from '../../src/escape';
import { changedCells, renderTable, riskCells } from '../../src/tables';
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

describe('riskCells', () => {
  it('places each formula, identifier, date or number finding of the preview on its cell', () => {
    const map = riskCells([
      { row: 2, column: 1, code: 'formula-risk' },
      { row: 2, column: 1, code: 'identifier-risk' },
      { row: 3, column: 4, code: 'identifier-risk' },
      { row: 4, column: 1, code: 'date-risk' },
      { row: 4, column: 2, code: 'number-risk' },
      { row: 1, column: 2, code: 'empty-header' }, // not a cell risk
    ]);
    expect(map[1]![0]).toEqual(['Formula risk', 'Identifier risk']);
    expect(map[2]![3]).toEqual(['Identifier risk']);
    expect(map[3]).toEqual([['Date risk'], ['Number risk']]);
    expect(map[0]).toBeUndefined();
    expect(riskCells(undefined)).toEqual([]);
  });

  it('marks exactly those cells of the table and adds the legend beside the caption', () => {
    const table = rows(['id', 'lon'], ['0042', '-86.36'], ['0043', '=1']);
    const markup = renderTable(table, 'Source', undefined, riskCells([
      { row: 2, column: 1, code: 'identifier-risk' },
      { row: 3, column: 1, code: 'identifier-risk' },
      { row: 3, column: 2, code: 'formula-risk' },
    ]));
    expect(markup.match(/<td class="risk"/g)).toHaveLength(3);
    expect(markup).toContain('<td>-86.36</td>');
    expect(markup).toContain('<td class="risk" title="Formula risk">=1</td>');
    expect(markup).toContain('<div class="table-caption"><h3>Source</h3><p class="risk-legend">');
    expect(renderTable(table, 'Source', undefined, [])).not.toContain('risk');
  });
});

describe('cell text blocks', () => {
  // Node has no canvas: the table measures 6.7px per character, so 44 fit in 300px.
  it.each([
    ['a short text stands in the cell itself', 'Berg, Anna', '<td>Berg, Anna</td>'],
    ['as does one that just fits the block', 'x'.repeat(44), `<td>${'x'.repeat(44)}</td>`],
    ['a longer one wraps within its block', 'x'.repeat(45), `<td><span>${'x'.repeat(45)}</span></td>`],
    ['wide letters count twice', '東京'.repeat(12), `<td><span>${'東京'.repeat(12)}</span></td>`],
    ['a few of them still fit', 'Zürich', '<td>Zürich</td>'],
    ['a line break keeps its lines in the block', 'two\nlines', '<td><span>two\nlines</span></td>'],
    ['a tab widens the text beyond its count', 'a\tb', '<td><span>a\tb</span></td>'],
    ['markup stays text', '<b>', '<td>&lt;b&gt;</td>'],
    ['an empty cell shows its marker', '', '<td><i class="empty-cell">empty</i></td>'],
  ])('%s', (_, text, cell) => {
    expect(renderTable(rows(['id', text]), 'Source')).toContain(`<td>id</td>${cell}</tr>`);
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
