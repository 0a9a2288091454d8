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

export function renderTable(rows: Row[], title: string, changes?: ChangeMap, risks?: RiskMap): string {
  let columns = 1;
  for (const row of rows) columns = Math.max(columns, row.cells.length);
  const headerRow = state.currentDocument?.header === true;

  const parts: string[] = [];
  parts.push(
    `<div class="table-side">` +
      (risks?.length ? `<div class="table-caption"><h3>${title}</h3>${RISK_LEGEND}</div>` : `<h3>${title}</h3>`) +
      `<div class="table-scroll" tabindex="0" aria-label="${title} preview"><table><thead><tr>` +
      '<th scope="col" class="row-number">Record</th>',
  );
  for (let c = 1; c <= columns; c++) parts.push(`<th scope="col">${c}</th>`);
  parts.push('</tr></thead><tbody>');

  rows.forEach((row, p) => {
    const marks = changes?.[p];
    parts.push(headerRow && p === 0 ? '<tr class="header-row">' : '<tr>');
    parts.push(`<th scope="row">${p + 1}<small>line ${escapeHtml(row.line)}</small></th>`);
    for (let c = 0; c < columns; c++) {
      if (c >= row.cells.length) {
        parts.push('<td class="missing">missing</td>');
        continue;
      }
      const text = row.cells[c]!;
      const cls = marks?.[c] ? 'changed' : '';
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
    tables.innerHTML =
      renderTable(before, 'Before') + renderTable(after, 'After', changedCells(before, after));
  } else {
    tables.innerHTML = renderTable(doc.preview, 'Source', undefined, riskCells(doc.previewFindings));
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
