// The table preview: the source table and the before/after comparison.
import { escapeHtml } from './escape';
import { state, byId } from './state';
import type { PreviewFinding, Row } from './types';

/** For every after row, which of its cells differ from the before row at the same position. */
export type ChangeMap = boolean[][];

export function changedCells(before: Row[], after: Row[]): ChangeMap {
  return after.map((row, p) => {
    const old = before[p];
    return row.cells.map((text, c) => old === undefined || c >= old.cells.length || old.cells[c] !== text);
  });
}

/**
 * For every preview record, the names of the risks its cells raised, as the
 * engine found them (its formula-risk and identifier-risk findings of the
 * preview records); undefined where a cell raised none.
 */
export type RiskMap = (string[] | undefined)[][];

const RISK_NAMES: Record<string, string> = { 'formula-risk': 'Formula risk', 'identifier-risk': 'Identifier risk' };

export function riskCells(findings: PreviewFinding[] | undefined): RiskMap {
  const map: RiskMap = [];
  for (const { row, column, code } of findings ?? []) {
    const name = RISK_NAMES[code];
    if (name === undefined || row < 1 || column < 1) continue;
    const cells = (map[row - 1] ??= []);
    (cells[column - 1] ??= []).push(name);
  }
  return map;
}

const RISK_LEGEND =
  '<p class="risk-legend"><span class="risk-swatch" aria-hidden="true"></span>' +
  'Marked cells may change in a spreadsheet: formula or identifier risk</p>';

/** Which column positions hold at least one changed cell. */
export function changedColumns(changes: ChangeMap): boolean[] {
  const columns: boolean[] = [];
  for (const row of changes) row.forEach((changed, c) => (columns[c] ||= changed));
  return columns;
}

// Column widths are settled once from the texts, the same for both tables of
// a comparison, so that the two scroll as one with every column at the same
// place. Cells wrap within their width, so a low estimate never cuts text.
const DATA_FONT = '11px Consolas, monospace';
const CELL_MIN = 130;
const CELL_MAX = 340;
const CELL_EDGES = 25; // 12px padding each side and the 1px rule
const RECORD_MIN = 67;
const LINE_NOTE_CHAR = 5.5; // the 9px line note in the interface font, per character

let dataCharWidth = 0;

function charWidth(): number {
  if (dataCharWidth === 0 && typeof document !== 'undefined') {
    const context = document.createElement('canvas').getContext('2d');
    if (context) {
      context.font = DATA_FONT;
      dataCharWidth = context.measureText('0123456789').width / 10;
    }
  }
  return dataCharWidth > 0 ? dataCharWidth : 6.7;
}

function longestLine(text: string): number {
  if (!text.includes('\n')) return text.length;
  let longest = 0;
  for (const line of text.split('\n')) longest = Math.max(longest, line.length);
  return longest;
}

export function columnWidths(rows: Row[], columns: number, perChar: number): number[] {
  const longest = new Array<number>(columns).fill(0);
  const cap = Math.ceil((CELL_MAX - CELL_EDGES) / perChar);
  for (const row of rows) {
    row.cells.forEach((text, c) => {
      if (c < columns && longest[c]! < cap) longest[c] = Math.max(longest[c]!, longestLine(text));
    });
  }
  return longest.map((n) => Math.min(CELL_MAX, Math.max(CELL_MIN, Math.ceil(n * perChar) + CELL_EDGES)));
}

function recordWidth(rows: Row[]): number {
  let note = 0;
  for (const row of rows) note = Math.max(note, `line ${row.line}`.length);
  return Math.max(RECORD_MIN, Math.ceil(note * LINE_NOTE_CHAR) + CELL_EDGES);
}

export interface TableLayout {
  /** Marks the heads of columns holding a changed cell (both tables of a comparison). */
  changedHeads?: boolean[];
  /** The records whose texts settle the column widths (both tables of a comparison). */
  sizing?: Row[];
}

/** One table block; `changes` marks the after table's changed cells, `risks` the source table's risk cells. */
export function renderTable(
  rows: Row[],
  title: string,
  changes?: ChangeMap,
  risks?: RiskMap,
  { changedHeads, sizing = rows }: TableLayout = {},
): string {
  let columns = 1;
  for (const row of rows) columns = Math.max(columns, row.cells.length);
  const headerRow = state.currentDocument?.header === true;
  const names = headerRow ? rows[0]?.cells : undefined;

  const widths = columnWidths(sizing, columns, charWidth());
  const record = recordWidth(sizing);
  const total = widths.reduce((sum, w) => sum + w, record);

  const parts: string[] = [];
  parts.push(
    `<div class="table-side">` +
      (risks?.length ? `<div class="table-caption"><h3>${title}</h3>${RISK_LEGEND}</div>` : `<h3>${title}</h3>`) +
      `<div class="table-scroll" tabindex="0" aria-label="${title} preview">` +
      `<table data-width="${total}"><colgroup><col data-width="${record}">`,
  );
  for (const w of widths) parts.push(`<col data-width="${w}">`);
  parts.push('</colgroup><thead><tr><th scope="col" class="row-number">Record</th>');
  for (let c = 0; c < columns; c++) {
    const cls = changedHeads?.[c] ? ' class="changed-column"' : '';
    const name = names?.[c];
    // The header record's text beneath the field number, cut to the column;
    // the title holds it whole.
    const label = name
      ? `<span class="column-name" title="${escapeHtml(name)}">${escapeHtml(name)}</span>`
      : '';
    parts.push(`<th scope="col"${cls}><span class="column-number">${c + 1}</span>${label}</th>`);
  }
  parts.push('</tr></thead><tbody>');

  rows.forEach((row, p) => {
    const rowMarks = changes?.[p];
    parts.push(headerRow && p === 0 ? '<tr class="header-row">' : '<tr>');
    parts.push(`<th scope="row">${p + 1}<small>line ${escapeHtml(row.line)}</small></th>`);
    for (let c = 0; c < columns; c++) {
      if (c >= row.cells.length) {
        parts.push('<td class="missing">missing</td>');
        continue;
      }
      const text = row.cells[c]!;
      const cls = rowMarks?.[c] ? 'changed' : '';
      const content = text === '' ? '<i class="empty-cell">empty</i>' : `<span>${escapeHtml(text)}</span>`;
      const risk = risks?.[p]?.[c];
      if (risk) {
        parts.push(`<td class="${cls ? `${cls} ` : ''}risk" title="${risk.join(', ')}">${content}</td>`);
        continue;
      }
      parts.push(`<td class="${cls}">${content}</td>`);
    }
    parts.push('</tr>');
  });

  parts.push('</tbody></table>');
  if (rows.length === 0) parts.push('<p class="no-rows">No complete records available.</p>');
  parts.push('</div></div>');
  return parts.join('');
}

export function renderTables(): void {
  const doc = state.currentDocument;
  if (!doc) return;
  const review = state.reviewResult;
  const comparison = state.tableView === 'comparison' && review !== null;

  byId('source-tab').setAttribute('aria-pressed', comparison ? 'false' : 'true');
  byId('compare-tab').setAttribute('aria-pressed', comparison ? 'true' : 'false');

  const tables = byId('tables');
  tables.classList.toggle('comparison', comparison);
  if (comparison) {
    const { before, after } = review.plan;
    const changes = changedCells(before, after);
    const columns = changedColumns(changes);
    const sizing = [...before, ...after];
    tables.innerHTML =
      renderTable(before, 'Before', undefined, undefined, { changedHeads: columns, sizing }) +
      renderTable(after, 'After', changes, undefined, { changedHeads: columns, sizing });
  } else {
    tables.innerHTML = renderTable(doc.preview, 'Source', undefined, riskCells(doc.previewFindings));
  }
  applyWidths(tables);
}

/**
 * The settled widths travel as data attributes and are set through the style
 * object: the page's policy refuses style attributes in markup. These are
 * writes only, so the browser still lays the tables out once.
 */
function applyWidths(tables: HTMLElement): void {
  for (const element of tables.querySelectorAll<HTMLElement>('table[data-width], col[data-width]')) {
    element.style.width = `${element.dataset.width}px`;
  }
}

export function showSourceTable(): void {
  state.tableView = 'source';
  renderTables();
}

export function showComparison(): void {
  state.tableView = 'comparison';
  renderTables();
}

/**
 * The two tables of the comparison scroll as one: a scroll of either region
 * moves the other to the same position. Setting a position the other region
 * already holds fires no further scroll, so the pair settles at once.
 */
export function syncComparisonScroll(tables: HTMLElement): void {
  tables.addEventListener(
    'scroll',
    (event) => {
      if (!tables.classList.contains('comparison')) return;
      const source = event.target;
      if (!(source instanceof HTMLElement) || !source.classList.contains('table-scroll')) return;
      for (const region of tables.querySelectorAll<HTMLElement>('.table-scroll')) {
        if (region === source) continue;
        if (region.scrollLeft !== source.scrollLeft) region.scrollLeft = source.scrollLeft;
        if (region.scrollTop !== source.scrollTop) region.scrollTop = source.scrollTop;
      }
    },
    { capture: true, passive: true },
  );
}

/**
 * Scrolls both comparison regions so that the first changed cell of the after
 * table shows beside the sticky Record column and below the sticky heads,
 * moving only where the cell is not already in view.
 */
export function revealFirstChange(): void {
  const tables = byId('tables');
  const cell = tables.querySelector<HTMLElement>('.table-side:last-child td.changed');
  if (!cell) return;
  const region = cell.closest<HTMLElement>('.table-scroll')!;
  const frame = region.getBoundingClientRect();
  const box = cell.getBoundingClientRect();
  const recordWidth = region.querySelector('th.row-number')?.getBoundingClientRect().width ?? 0;
  const headHeight = region.querySelector('thead')?.getBoundingClientRect().height ?? 0;
  // The cell's place in the scrolled content, and the part of the region it may show in.
  const left = box.left - frame.left - region.clientLeft + region.scrollLeft;
  const top = box.top - frame.top - region.clientTop + region.scrollTop;
  const inViewX = left >= region.scrollLeft + recordWidth && left + box.width <= region.scrollLeft + region.clientWidth;
  const inViewY = top >= region.scrollTop + headHeight && top + box.height <= region.scrollTop + region.clientHeight;
  const x = Math.max(0, left - recordWidth);
  const y = Math.max(0, top - headHeight);
  for (const r of tables.querySelectorAll<HTMLElement>('.table-scroll')) {
    if (!inViewX) r.scrollLeft = x;
    if (!inViewY) r.scrollTop = y;
  }
}
