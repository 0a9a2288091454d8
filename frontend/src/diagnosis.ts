// Rendering of a diagnosed document: file bar, summary cards and findings.
import { delimiterCardChoices, encodingCardChoices, findingActions } from './actions';
import { escapeHtml } from './escape';
import { delimiterLabel, encodingLabel } from './labels';
import { failingLine, renderExcerpt } from './excerpt';
import { state, byId } from './state';
import { renderTables } from './tables';
import type { Document, FieldCount, FindingCode, Issue } from './types';
import { setVisibleText, visibleText } from './visible';

// The labels moved to their own module; kept reachable here for the views' callers.
export { delimiterLabel, encodingLabel };

/** The records a reader counts: the header row is the table's head, not one of them. */
export function dataRecords(doc: Pick<Document, 'rowCount' | 'header'>): number {
  return doc.header && doc.rowCount > 0 ? doc.rowCount - 1 : doc.rowCount;
}

/** Size in KiB with one decimal and the record count, both grouped in the user's locale. */
export function fileInfoLine(
  doc: Pick<Document, 'bytes' | 'rowCount' | 'parsed' | 'columns' | 'header'>,
  locale?: string,
): string {
  const size = (doc.bytes / 1024).toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const count = dataRecords(doc);
  const records = `${count.toLocaleString(locale)} ${count === 1 ? 'record' : 'records'}`;
  const below = doc.header && doc.rowCount > 0 ? ' below the header' : '';
  const failure = doc.parsed ? '' : ' parsed before failure';
  return `${size} KiB · ${records}${below}${failure} · ${doc.columns.toLocaleString(locale)} expected fields`;
}

export interface FindingGroup {
  code: string;
  message: string;
  /** The other sentences the code's stored findings carry (a date risk names what each program does). */
  otherMessages: string[];
  severity: string;
  /** The fields the findings lie in, named for the user, most affected first. */
  columns: string[];
  locations: string[];
}

export const BEYOND_LIMIT_MESSAGE =
  'Additional findings of this type exist beyond the preview location limit. See the count; review source data carefully.';

/** What the page needs to name the fields of a document's findings. */
export interface FieldPlaces {
  fieldCounts: Document['fieldCounts'];
  /** The header record's texts when the first record is a header. */
  names: string[] | undefined;
}

export function fieldPlaces(doc: Pick<Document, 'fieldCounts' | 'header' | 'preview'>): FieldPlaces {
  return { fieldCounts: doc.fieldCounts, names: doc.header ? doc.preview[0]?.cells : undefined };
}

const SHOWN_COLUMNS = 8;
const NAME_CHARACTERS = 40;

/**
 * A header name as the findings show it: whole, or cut to its first 40
 * characters, its hidden characters shown by their codes.
 */
function shortName(name: string): string {
  const chars = [...name];
  return visibleText(
    chars.length <= NAME_CHARACTERS ? name : `${chars.slice(0, NAME_CHARACTERS).join('')}…`,
  );
}

/** The header text of a field (1-based), or nothing when there is no such name. */
function headerName(names: string[] | undefined, column: number): string | undefined {
  const name = names?.[column - 1];
  return name !== undefined && name.trim() !== '' ? shortName(name) : undefined;
}

function joinedAnd(items: string[]): string {
  return items.length <= 1 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;
}

/**
 * The fields of one code's findings, as the engine counted them (every
 * finding, not only the stored ones). Cell risks read "card_number (30)" or,
 * without a header name, "Field 3 (30)"; a repeated header reads
 * "\"email\" in C4 and C6"; an empty one "Field 5". At most eight, then
 * "+N more columns".
 */
export function columnLabels(code: string, places: FieldPlaces | undefined): string[] {
  const fields: FieldCount[] = places?.fieldCounts?.[code as FindingCode] ?? [];
  if (code === 'duplicate-header') return repeatedNameLabels(fields, places?.names);
  const shown = fields.slice(0, SHOWN_COLUMNS);
  let labels: string[];
  if (code === 'empty-header') {
    labels = shown.map(({ column }) => `Field ${column}`);
  } else {
    labels = shown.map(({ column, count }) => `${headerName(places?.names, column) ?? `Field ${column}`} (${count})`);
  }
  const more = fields.length - shown.length;
  if (more > 0) labels.push(`+${more} more ${more === 1 ? 'column' : 'columns'}`);
  return labels;
}

/** Header names compared as the engine compares them: without surrounding white space, in lower case. */
function nameKey(name: string): string {
  return name.trim().toLowerCase();
}

/**
 * A repeated header name with every field that holds it, left to right:
 * "\"email\" in C4 and C6". The engine places the first holder of each
 * repeated name beside its repeats; the label shows that first holder's text.
 * At most eight names, then "+N more columns" for the fields left unnamed.
 */
function repeatedNameLabels(fields: FieldCount[], names: string[] | undefined): string[] {
  const byName = new Map<string, number[]>();
  for (const column of fields.map((f) => f.column).sort((a, b) => a - b)) {
    const key = nameKey(names?.[column - 1] ?? '');
    byName.set(key, [...(byName.get(key) ?? []), column]);
  }
  const groups = [...byName.values()];
  const labels = groups.slice(0, SHOWN_COLUMNS).map((columns) => {
    const name = names?.[columns[0]! - 1] ?? '';
    return `"${shortName(name)}" in ${joinedAnd(columns.map((c) => `C${c}`))}`;
  });
  const more = groups.slice(SHOWN_COLUMNS).reduce((sum, columns) => sum + columns.length, 0);
  if (more > 0) labels.push(`+${more} more ${more === 1 ? 'column' : 'columns'}`);
  return labels;
}

// The findings about a record's field count, whose sentences read
// "Expected 4 fields, found 3. …" with the record's own count.
const LENGTH_CODES = new Set(['uneven-row', 'long-row']);
const FOUND = /, found (\d+)/;

// The sentences of the size limits: records, fields and cells, and the bytes
// of a file whose first part alone is diagnosed.
const SIZE_LIMIT = /^(Tabulix supports at most |The selected file exceeds the )/;

/** A finding's title: its code in words; a parse error that is a size limit is called that. */
export function findingTitle(code: string, message: string): string {
  if (code === 'parse-error' && SIZE_LIMIT.test(message)) return 'size limit';
  return code.replaceAll('-', ' ');
}

/**
 * One group per counted code, in the order the counts arrive (the service
 * writes them sorted by code). The first stored issue of a code gives the
 * group its message and severity; codes whose issues all fell beyond the
 * service's storage limit keep a default warning. Findings that lie in
 * fields name those fields from `places`.
 */
export function groupFindings(counts: Record<string, number>, issues: Issue[], places?: FieldPlaces): FindingGroup[] {
  const groups = new Map<string, FindingGroup & { matched: boolean }>();
  for (const code of Object.keys(counts)) {
    groups.set(code, {
      code,
      message: BEYOND_LIMIT_MESSAGE,
      otherMessages: [],
      severity: 'warning',
      columns: columnLabels(code, places),
      locations: [],
      matched: false,
    });
  }
  for (const issue of issues) {
    const group = groups.get(issue.code);
    if (!group) continue;
    const found = LENGTH_CODES.has(issue.code) ? FOUND.exec(issue.message) : null;
    if (!group.matched) {
      group.matched = true;
      // Each record has its own count, named at its location; the shared sentence keeps the expected one.
      group.message = found ? issue.message.replace(FOUND, '') : issue.message;
      group.severity = issue.severity;
    } else if (issue.message !== group.message && !group.otherMessages.includes(issue.message)) {
      group.otherMessages.push(issue.message);
    }
    if (issue.row !== 0) {
      let location = issue.column !== 0 ? `R${issue.row} C${issue.column}` : `R${issue.row}`;
      if (found) location += ` (${found[1]} ${found[1] === '1' ? 'field' : 'fields'})`;
      group.locations.push(location);
    }
  }
  return [...groups.values()].map(({ code, message, otherMessages, severity, columns, locations }) => ({
    code,
    message,
    otherMessages,
    severity,
    columns,
    locations,
  }));
}

const SHOWN_LOCATIONS = 12;

export function findingsMarkup(
  counts: Record<string, number>,
  issues: Issue[],
  places?: FieldPlaces,
  doc?: Document,
): string {
  const groups = groupFindings(counts, issues, places);
  if (groups.length === 0) {
    return '<div class="clean">No structural findings. Spreadsheet behavior still depends on import settings.</div>';
  }
  return groups
    .map((group) => {
      const open = group.severity === 'error' ? ' open' : '';
      const columns =
        group.columns.length > 0 ? `<p class="columns">${escapeHtml(group.columns.join(' · '))}</p>` : '';
      let locations = '';
      if (group.locations.length > 0) {
        let text = group.locations.slice(0, SHOWN_LOCATIONS).join(' · ');
        if (group.locations.length > SHOWN_LOCATIONS) text += ' …';
        locations = `<p class="locations">${escapeHtml(text)}</p>`;
      }
      return (
        `<details class="finding ${escapeHtml(group.severity)}"${open}>` +
        `<summary><span class="severity-dot"></span>` +
        `<strong>${escapeHtml(findingTitle(group.code, group.message))}</strong>` +
        `<span class="finding-count">${escapeHtml(counts[group.code])}</span></summary>` +
        `<p>${escapeHtml(group.message)}</p>` +
        group.otherMessages.map((m) => `<p>${escapeHtml(m)}</p>`).join('') +
        `${columns}${locations}${doc ? findingActions(group.code, doc) : ''}</details>`
      );
    })
    .join('');
}

function card(label: string, value: string, note: string, extra = ''): string {
  return `<div><span>${label}</span><strong>${value}</strong><small>${note}</small>${extra}</div>`;
}

/** What the engine counted of line breaks inside cells; nothing where it did not say. */
export function lineBreakNote(doc: Pick<Document, 'multilineRecords'>, locale?: string): string {
  const n = doc.multilineRecords;
  if (n === undefined) return '';
  if (n === 0) return 'No line breaks inside cells';
  return `Line breaks inside cells in ${n.toLocaleString(locale)} ${n === 1 ? 'record' : 'records'}`;
}

export function summaryMarkup(doc: Document): string {
  const total = Object.values(doc.counts).reduce((sum, n) => sum + n, 0);
  const formula = doc.counts['formula-risk'] ?? 0;
  const identifier = doc.counts['identifier-risk'] ?? 0;
  return (
    card(
      'Encoding',
      escapeHtml(encodingLabel(doc.encoding)),
      doc.encodingConfirmed ? 'Confirmed / detected' : 'Needs your confirmation',
    ) +
    card(
      'Delimiter',
      escapeHtml(delimiterLabel(doc.delimiter)),
      doc.delimiterConfirmed ? 'Confirmed / detected' : 'Ambiguous — choose explicitly',
      delimiterCardChoices(doc),
    ) +
    card('Line endings', escapeHtml(doc.lineEnding === '' ? 'Unknown' : doc.lineEnding), lineBreakNote(doc)) +
    card('Findings', String(total), `${formula} formula · ${identifier} identifier risks`) +
    encodingCardChoices(doc)
  );
}

export function parseStatus(doc: Document): { text: string; blocked: boolean } {
  if (!doc.parsed) return { text: 'Parsing blocked', blocked: true };
  if (!doc.encodingConfirmed || !doc.delimiterConfirmed) {
    return { text: 'Confirm interpretation', blocked: true };
  }
  return { text: 'Diagnosed', blocked: false };
}

/** Shows the choices' labels, or hides them unticked: a hidden choice sends nothing. */
function offerChoices(ids: string[], offered: boolean): void {
  for (const id of ids) {
    const box = byId<HTMLInputElement>(id);
    const label = box.closest<HTMLElement>('label');
    if (label) label.hidden = !offered;
    if (!offered) box.checked = false;
  }
}

export function renderDocument(): void {
  const doc = state.currentDocument;
  byId('empty').hidden = doc !== null;
  byId('loaded').hidden = doc === null;
  if (!doc) return;

  setVisibleText(byId('filename'), doc.name);
  byId('file-info').textContent = fileInfoLine(doc);

  const status = parseStatus(doc);
  const badge = byId<HTMLButtonElement>('parse-status');
  badge.textContent = status.text;
  badge.classList.toggle('blocked', status.blocked);
  // A blocked badge is a control: it leads to what must be decided. "Diagnosed" is a plain status.
  const action = !doc.parsed ? (failingLine(doc) > 0 ? 'show-line' : '') : status.blocked ? 'confirm' : '';
  badge.disabled = action === '';
  if (action === '') delete badge.dataset.action;
  else badge.dataset.action = action;

  byId('summary').innerHTML = summaryMarkup(doc);
  byId('issues').innerHTML = findingsMarkup(doc.counts, doc.issues, fieldPlaces(doc), doc);
  byId('issue-limit').textContent = doc.issues.length >= 200 ? 'First 200 finding locations' : '';

  // Numbered lines only where the excerpt is offered; otherwise the plain text.
  if (doc.parsed) byId('raw-text').textContent = doc.rawPreview;
  else renderExcerpt(byId('raw-text'), doc.rawPreview, failingLine(doc));
  // The excerpt is offered only when parsing failed; open or closed stays the user's choice.
  byId('raw').hidden = doc.parsed;

  // The record-length choices are offered only for a file that has such records.
  offerChoices(['keep-long', 'leave-out-long'], (doc.counts['long-row'] ?? 0) > 0);
  offerChoices(['repair-pad-blank'], (doc.counts['blank-row'] ?? 0) > 0);
  offerChoices(['keep-malformed', 'leave-out-malformed'], (doc.counts['malformed-record'] ?? 0) > 0);
  offerChoices(['skip-preamble'], (doc.counts['preamble-line'] ?? 0) > 0);

  const repairHeaders = byId<HTMLInputElement>('repair-headers');
  if (doc.header) {
    repairHeaders.disabled = false;
  } else {
    repairHeaders.disabled = true;
    repairHeaders.checked = false;
  }

  byId('step-diagnose').classList.add('active');
  const shown = Math.max(0, Math.min(doc.rowCount, 100) - (doc.header && doc.rowCount > 0 ? 1 : 0));
  byId('preview-limit').textContent =
    `First ${shown.toLocaleString()} records · Long preview cells are truncated; exports use the full text.`;

  renderTables();
}
