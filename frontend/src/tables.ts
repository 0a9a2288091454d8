// The table preview: the source table and the before/after comparison.
import { escapeHtml } from './escape';
import { state, byId } from './state';
import type { Document, Plan, PreviewFinding, Row } from './types';

/** For every after row, which of its cells differ from the before row at the same position. */
export type ChangeMap = boolean[][];

export function changedCells(before: Row[], after: (Row | null)[]): ChangeMap {
  return after.map((row, p) => {
    const old = before[p];
    if (row === null) return [];
    return row.cells.map((text, c) => old === undefined || c >= old.cells.length || old.cells[c] !== text);
  });
}

/**
 * The after records set beside their before form by source line: a record
 * left out of the copy leaves a gap (null), so every record stays opposite
 * itself. After records beyond the before table are not shown.
 */
export function alignAfter(before: Row[], after: Row[]): (Row | null)[] {
  const byLine = new Map(after.map((row) => [row.line, row]));
  return before.map((row) => byLine.get(row.line) ?? null);
}

/**
 * For every preview record, the names of the risks its cells raised, as the
 * engine found them (its formula, identifier, date and number risks of the
 * preview records); undefined where a cell raised none.
 */
export type RiskMap = (string[] | undefined)[][];

const RISK_NAMES: Record<string, string> = {
  'formula-risk': 'Formula risk',
  'identifier-risk': 'Identifier risk',
  'date-risk': 'Date risk',
  'number-risk': 'Number risk',
};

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
  'Marked cells may change in a spreadsheet: formula, identifier, date or number risk</p>';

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
const CELL_MIN = 64;
const CELL_MAX = 340;
const CELL_EDGES = 21; // 10px padding each side and the 1px rule
const RECORD_MIN = 52;
const LINE_NOTE_CHAR = 5.5; // the 9px line note in the interface font, per character
const NOTE_GAP = 6; // between the record number and its line note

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

/** The record number and its line note side by side. */
function recordWidth(rows: Row[]): number {
  let note = 0;
  for (const row of rows) note = Math.max(note, `line ${row.line}`.length);
  const number = String(Math.max(rows.length, 1)).length * charWidth();
  return Math.max(RECORD_MIN, Math.ceil(number + NOTE_GAP + note * LINE_NOTE_CHAR) + CELL_EDGES);
}

export interface TableLayout {
  /** Marks the heads of columns holding a changed cell (both tables of a comparison). */
  changedHeads?: boolean[];
  /** The records whose texts settle the column widths (both tables of a comparison). */
  sizing?: Row[];
}

/** One table block's markup in three parts: the records of the body, one string each, between the rest. */
export interface TableParts {
  head: string;
  records: string[];
  tail: string;
}

/**
 * One table block; `changes` marks the after table's changed cells, `risks`
 * the source table's risk cells. With a header row its names are the column
 * heads, not a record of the body; records keep their numbers (the header is
 * record 1), the ones the findings name. A null row is a record left out of
 * the copy.
 */
export function renderTable(
  rows: (Row | null)[],
  title: string,
  changes?: ChangeMap,
  risks?: RiskMap,
  layout: TableLayout = {},
): string {
  const { head, records, tail } = tableParts(rows, title, changes, risks, layout);
  return head + records.join('') + tail;
}

// A text that may wrap is held in a block of at most 300px; a shorter text
// on one line fits any column and stands in the cell itself, one element less
// per cell. A character outside ASCII is counted twice (wide letters), a tab
// or a line break always takes the block.
const CELL_TEXT_MAX = 300;

function needsBlock(text: string, oneLine: number): boolean {
  if (text.length > oneLine || /[\t\n\r]/.test(text)) return true;
  return /[^\x20-\x7e]/.test(text) && text.length * 2 > oneLine;
}

export function tableParts(
  rows: (Row | null)[],
  title: string,
  changes?: ChangeMap,
  risks?: RiskMap,
  { changedHeads, sizing }: TableLayout = {},
): TableParts {
  let columns = 1;
  for (const row of rows) columns = Math.max(columns, row?.cells.length ?? 0);
  const headerRow = state.currentDocument?.header === true && rows.length > 0;
  const names = headerRow ? rows[0]?.cells : undefined;
  sizing ??= rows.filter((r): r is Row => r !== null);

  const perChar = charWidth();
  const widths = columnWidths(sizing, columns, perChar);
  const record = recordWidth(sizing);
  const total = widths.reduce((sum, w) => sum + w, record);
  const oneLine = Math.floor((CELL_TEXT_MAX - 1) / perChar);

  const head: string[] = [];
  head.push(
    `<div class="table-side">` +
      (risks?.length ? `<div class="table-caption"><h3>${title}</h3>${RISK_LEGEND}</div>` : `<h3>${title}</h3>`) +
      `<div class="table-scroll" tabindex="0" aria-label="${title} preview">` +
      `<table data-width="${total}"><colgroup><col data-width="${record}">`,
  );
  for (const w of widths) head.push(`<col data-width="${w}">`);
  head.push('</colgroup><thead><tr><th scope="col" class="row-number">Record</th>');
  for (let c = 0; c < columns; c++) {
    const cls = changedHeads?.[c] ? ' class="changed-column"' : '';
    const name = names?.[c];
    // The header record's text beneath the field number, cut to the column;
    // the title holds it whole. A name the header repair gave is marked.
    const renamed = headerRow && changes?.[0]?.[c] ? ' changed' : '';
    const label =
      name === undefined
        ? ''
        : name === ''
          ? `<span class="column-name empty-name${renamed}">empty</span>`
          : `<span class="column-name${renamed}" title="${escapeHtml(name)}">${escapeHtml(name)}</span>`;
    head.push(`<th scope="col"${cls}><span class="column-number">${c + 1}</span>${label}</th>`);
  }
  head.push('</tr></thead><tbody>');

  const records: string[] = [];
  rows.forEach((row, p) => {
    if (headerRow && p === 0) return;
    if (row === null) {
      records.push(`<tr class="left-out"><th scope="row">${p + 1}</th><td colspan="${columns}">left out of the copy</td></tr>`);
      return;
    }
    const rowMarks = changes?.[p];
    const cells: string[] = [`<tr><th scope="row">${p + 1}<small>line ${escapeHtml(row.line)}</small></th>`];
    for (let c = 0; c < columns; c++) {
      if (c >= row.cells.length) {
        cells.push('<td class="missing">missing</td>');
        continue;
      }
      const text = row.cells[c]!;
      const content =
        text === ''
          ? '<i class="empty-cell">empty</i>'
          : needsBlock(text, oneLine)
            ? `<span>${escapeHtml(text)}</span>`
            : escapeHtml(text);
      const changed = rowMarks?.[c] === true;
      const risk = risks?.[p]?.[c];
      if (risk) cells.push(`<td class="${changed ? 'changed ' : ''}risk" title="${risk.join(', ')}">${content}</td>`);
      else cells.push(changed ? `<td class="changed">${content}</td>` : `<td>${content}</td>`);
    }
    cells.push('</tr>');
    records.push(cells.join(''));
  });

  const tail =
    '</tbody></table>' +
    (rows.length <= (headerRow ? 1 : 0) ? '<p class="no-rows">No complete records available.</p>' : '') +
    '</div></div>';
  return { head: head.join(''), records, tail };
}

/**
 * The records a table shows in its first frame. The scroll region is at most
 * 395px high and a one-line record takes 28px below the 45px head, so 13 fill
 * it; the rest of the preview follows once that frame is on screen, in parts
 * of `LATER_RECORDS`, each in a task of its own, so that the first frame's
 * end is not held up by the whole.
 */
export const FIRST_SCREEN_RECORDS = 15;
const LATER_RECORDS = 30;

let renderRound = 0;
let completed: Promise<void> = Promise.resolve();

/** Settles once every record of the tables last rendered is in the page. */
export function tablesComplete(): Promise<void> {
  return completed;
}

/**
 * Runs `then` after the next frame has been painted: a task queued from the
 * frame's animation callback runs once the frame is drawn. A hidden window
 * draws no frames, so a timer stands in after `fallbackMs`.
 */
export function afterNextPaint(then: () => void, fallbackMs = 200): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    then();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, fallbackMs);
}

/**
 * Puts the table blocks into `tables`: the records in view at once, the rest
 * of each body after the first frame has been painted, so the first records
 * show without waiting for the layout of the whole preview; the whole is in
 * the page a frame later, before anyone can scroll to it. The regions say
 * aria-busy until their last record is in; a newer render takes their place.
 */
function showTables(tables: HTMLElement, blocks: TableParts[]): void {
  const round = ++renderRound;
  tables.innerHTML = blocks
    .map((b) => b.head + b.records.slice(0, FIRST_SCREEN_RECORDS).join('') + b.tail)
    .join('');
  applyWidths(tables);
  const rest = blocks.map((b) => b.records.slice(FIRST_SCREEN_RECORDS));
  if (rest.every((records) => records.length === 0)) {
    completed = Promise.resolve();
    return;
  }
  const regions = [...tables.querySelectorAll<HTMLElement>('.table-scroll')];
  for (const region of regions) region.setAttribute('aria-busy', 'true');
  // The later records are read into bodies outside the page, a part per task,
  // and go in together: the table is laid out and painted once more, not once
  // for every part.
  const later = regions.map(() => document.createElement('tbody'));
  completed = new Promise((resolve) => {
    const next = () => {
      if (round !== renderRound) return resolve();
      let more = false;
      later.forEach((body, i) => {
        const part = rest[i]!.splice(0, LATER_RECORDS);
        if (part.length > 0) body.insertAdjacentHTML('beforeend', part.join(''));
        more ||= rest[i]!.length > 0;
      });
      if (more) return void setTimeout(next, 0);
      regions.forEach((region, i) => {
        region.querySelector('tbody')?.append(...later[i]!.childNodes);
        region.removeAttribute('aria-busy');
      });
      resolve();
    };
    afterNextPaint(next);
  });
}

/** Settles the data font's character width, which the first table would otherwise measure on its own time. */
export function prepareTables(): void {
  void charWidth();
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
    const { before } = review.plan;
    const after = alignAfter(before, review.plan.after);
    const changes = changedCells(before, after);
    const columns = changedColumns(changes);
    const sizing = [...before, ...after.filter((r): r is Row => r !== null)];
    const sample = byId('byte-sample');
    sample.innerHTML = byteSampleMarkup(doc, review.plan);
    sample.hidden = sample.innerHTML === '';
    showTables(tables, [
      tableParts(before, 'Before', undefined, undefined, { changedHeads: columns, sizing }),
      tableParts(after, 'After', changes, undefined, { changedHeads: columns, sizing }),
    ]);
  } else {
    byId('byte-sample').hidden = true;
    showTables(tables, [tableParts(doc.preview, 'Source', undefined, riskCells(doc.previewFindings))]);
  }
}

/**
 * The bytes as a reader sees them on one line: the BOM, tabs and line endings
 * drawn as marks, each record ending in its own. Plain text, escaped.
 */
export function visibleBytes(text: string): string {
  const marks: Record<string, string> = { '\uFEFF': 'BOM', '\r\n': 'CR LF', '\n': 'LF', '\r': 'CR', '\t': 'TAB' };
  return text
    .split(/(\uFEFF|\r\n|\n|\r|\t)/)
    .map((piece) => (Object.hasOwn(marks, piece) ? `<b class="byte-mark">${marks[piece]}</b>` : escapeHtml(piece)))
    .join('');
}

const OUTPUT_ENDINGS: Record<string, string> = { '\r\n': 'CRLF', '\n': 'LF' };

/**
 * When the copy is written differently from the source (delimiter, encoding
 * or line ending), the comparison shows the first records' bytes of both,
 * since cells alone look the same before and after.
 */
export function byteSampleMarkup(doc: Document, plan: Plan): string {
  const output = plan.report?.output;
  if (plan.sample === undefined || !output) return '';
  const formatChanged =
    plan.changes.some((c) => c.kind === 'encoding' || c.kind === 'delimiter') ||
    OUTPUT_ENDINGS[output.lineEnding] !== doc.lineEnding;
  if (!formatChanged) return '';
  const records = Math.max(1, plan.sample.split(/\r\n|\n/).length - 1);
  const source = (doc.encoding === 'utf8bom' ? '\uFEFF' : '') + firstLines(doc.rawPreview, records);
  return (
    `<p><span>Source bytes</span><code>${visibleBytes(source)}</code></p>` +
    `<p><span>Written bytes</span><code>${visibleBytes(plan.sample)}</code></p>`
  );
}

/** The first `n` source lines with their line endings. */
function firstLines(text: string, n: number): string {
  const lines = text.match(/[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$/g) ?? [];
  return lines.slice(0, n).join('');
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
  if (!cell) {
    // The first change may lie beyond the records of the first frame.
    if (tables.querySelector('.table-scroll[aria-busy]')) {
      const round = renderRound;
      void completed.then(() => {
        if (round === renderRound && tables.querySelector('.table-side:last-child td.changed')) revealFirstChange();
      });
    }
    return;
  }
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
