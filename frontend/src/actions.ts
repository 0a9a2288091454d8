// Ways out of a blocker. Each action sets the controls the user would set and
// runs the call the user would start (through runBusy, like every call), or,
// where the way out is a repair, brings that repair to the user's attention.
// Nothing is applied without the user's own click.
//
// The views place these buttons; the buttons never call back into the views.
// What a source choice sets off (throwing the review away, diagnosing again)
// is handed in by the page's start as `WayOutSteps`, so this module stands
// below the workflow and the renderers, not beside them.
import { escapeHtml } from './escape';
import { failingLine, showFailingLine } from './excerpt';
import { codePageUse, delimiterLabel, encodingLabel } from './labels';
import { state, byId } from './state';
import type { Candidate, Document, EncodingCandidate } from './types';
import { visibleText } from './visible';

/** The workflow's steps a way out may start. */
export interface WayOutSteps {
  /**
   * Sets a source control as the user would (`set`), then applies the same
   * change rules as the user's own edit and diagnoses again.
   */
  chooseSource(set: () => void): Promise<void>;
}

export const BLOCKERS = {
  parsing: 'Parsing must succeed with at least one record before export.',
  encoding: 'Confirm the source encoding explicitly.',
  delimiter: 'Choose the source delimiter explicitly.',
  uneven: 'Choose to pad short rows or explicitly keep uneven row lengths.',
  long: 'Choose to keep or leave out the records with more fields than expected.',
  malformed: 'Choose to keep the records strict quoting cannot read as literal text, or to leave them out.',
  malformedBoth: 'Keep the unreadable records or leave them out, not both.',
  headerOption: 'Header repair requires the first-record-is-header option.',
} as const;

/** The words of the blocker that names a cell too long for a workbook (its numbers vary). */
export const WORKBOOK_CELL_LIMIT = '; a workbook cell holds at most 32,767.';

const SHOWN_CANDIDATES = 3;

/** "Tab · 42 columns · 1.00" */
export function candidateText(candidate: Candidate): string {
  const columns = candidate.columns === 1 ? '1 column' : `${candidate.columns} columns`;
  return `${delimiterLabel(candidate.delimiter)} · ${columns} · ${candidate.consistency.toFixed(2)}`;
}

/**
 * The candidates worth offering, best first as detection ranked them: those
 * that split records into several columns, or the best one alone when none
 * does (a one-column file is confirmed by choosing any delimiter).
 */
export function offeredCandidates(doc: Pick<Document, 'candidates'>): Candidate[] {
  const list = (doc.candidates ?? []).filter((c) => delimiterLabel(c.delimiter) !== 'Unknown');
  const splitting = list.filter((c) => c.columns > 1);
  return splitting.length > 0 ? splitting.slice(0, SHOWN_CANDIDATES) : list.slice(0, 1);
}

function button(action: string, text: string, value = ''): string {
  const data = value === '' ? '' : ` data-value="${escapeHtml(value)}"`;
  return `<button type="button" class="way-out" data-action="${action}"${data}>${escapeHtml(text)}</button>`;
}

function candidateButtons(doc: Document): string {
  const candidates = offeredCandidates(doc);
  if (candidates.length === 0) return '';
  // By position in the document's list, so no delimiter byte travels through markup.
  return candidates
    .map((c) => button('delimiter', candidateText(c), String((doc.candidates ?? []).indexOf(c))))
    .join('');
}

/**
 * The encoding a way out proposes: the likeliest code page where the bytes
 * are none of the Unicode forms (never the detected one merely because it
 * was tried first), else the detected encoding.
 */
export function proposedEncoding(doc: Document): string {
  return doc.encodingCandidates?.[0]?.encoding ?? doc.encoding;
}

function encodingButton(doc: Document): string {
  const encoding = proposedEncoding(doc);
  const label = encodingLabel(encoding);
  return label === 'Unknown' ? '' : button('encoding', `Use ${label}`, encoding);
}

/** The code pages the page can choose, as the document offers them. */
function offeredReadings(doc: Document): EncodingCandidate[] {
  return (doc.encodingCandidates ?? []).filter((c) => encodingLabel(c.encoding) !== 'Unknown');
}

function readingButton(doc: Document, candidate: EncodingCandidate, index: number): string {
  const notes = [codePageUse(candidate.encoding)];
  if (index === 0) notes.push('likeliest');
  if (candidate.encoding === doc.encoding && doc.parsed) notes.push('shown now');
  // One line per line of the sample; each hidden character as its code.
  const lines = candidate.sample
    .split('\n')
    .map((line) => `<span class="sample-line">${escapeHtml(visibleText(line))}</span>`)
    .join('');
  return (
    `<button type="button" class="reading" data-action="encoding" data-value="${escapeHtml(candidate.encoding)}">` +
    `<span class="reading-name"><b>${escapeHtml(encodingLabel(candidate.encoding))}</b>` +
    `<em>${escapeHtml(notes.filter((n) => n !== '').join(' · '))}</em></span>` +
    `<span class="sample">${lines}</span></button>`
  );
}

/**
 * The encoding candidates while the encoding is unsettled: each code page
 * that reads every byte, with its reading of the same lines, so the user
 * picks the one whose text reads right. A single-byte page reads almost
 * anything, so none is chosen for the user.
 */
export function encodingCardChoices(doc: Document): string {
  const readings = offeredReadings(doc);
  const unsettled = !doc.encodingConfirmed || (doc.counts['encoding-error'] ?? 0) > 0;
  if (readings.length === 0 || !unsettled) return '';
  return (
    `<div class="encoding-candidates" id="encoding-candidates">` +
    `<span>Encoding candidates — choose the one whose text reads right</span>` +
    `<div class="readings">${readings.map((c, i) => readingButton(doc, c, i)).join('')}</div></div>`
  );
}

function literalButton(doc: Document): string {
  // Literal quotes answer quoting errors only, not the size limits.
  const issue = doc.issues.find((i) => i.code === 'parse-error');
  const quoting = issue !== undefined && /quote/i.test(issue.message);
  return doc.quoteMode !== 'literal' && quoting ? button('literal', 'Read quotes as literal text') : '';
}

function lineButton(doc: Document): string {
  const line = failingLine(doc);
  return line > 0 ? button('show-line', `Show line ${line} in the excerpt`) : '';
}

const REPAIR_ACTIONS = {
  uneven: () => button('show-repairs', 'Show the two repairs for uneven rows', 'repair-pad keep-uneven'),
  headers: () => button('show-repairs', 'Show the header repair', 'repair-headers'),
  long: () => button('show-repairs', 'Show the two choices for records with extra fields', 'keep-long leave-out-long'),
  malformed: () =>
    button('show-repairs', 'Show the two choices for unreadable records', 'keep-malformed leave-out-malformed'),
  preamble: () => button('show-repairs', 'Show the choice to skip them', 'skip-preamble'),
};

/**
 * The way out of a date, number or identifier risk. No change to the CSV text
 * keeps such a cell as written in every spreadsheet (an apostrophe shows
 * literally in LibreOffice), so the way out is the workbook copy, whose cells
 * are typed as text: the button chooses it, as the user would, and shows it.
 */
export function spreadsheetCopyAction(_doc: Document): string {
  return button('workbook', 'Export a workbook (.xlsx) that keeps the text');
}

function wrap(buttons: string): string {
  return buttons === '' ? '' : `<div class="ways-out">${buttons}</div>`;
}

/** The actions beside a finding of the given code, or nothing. */
export function findingActions(code: string, doc: Document): string {
  switch (code) {
    case 'encoding-choice':
      return wrap(encodingButton(doc));
    case 'encoding-error':
      // Refused in the encoding tried, read by a code page: the likeliest.
      return doc.encodingCandidates?.length ? wrap(encodingButton(doc)) : '';
    case 'delimiter-choice':
      return wrap(candidateButtons(doc));
    case 'parse-error':
      return wrap(literalButton(doc) + lineButton(doc));
    case 'uneven-row':
      return wrap(REPAIR_ACTIONS.uneven());
    case 'long-row':
      return wrap(REPAIR_ACTIONS.long());
    case 'malformed-record':
      return wrap(REPAIR_ACTIONS.malformed());
    case 'preamble-line':
      return wrap(REPAIR_ACTIONS.preamble());
    case 'empty-header':
    case 'duplicate-header':
      return doc.header ? wrap(REPAIR_ACTIONS.headers()) : '';
    case 'date-risk':
    case 'number-risk':
    case 'identifier-risk':
      return wrap(spreadsheetCopyAction(doc));
    default:
      return '';
  }
}

/** The delimiter card's choices while the delimiter is unconfirmed. */
export function delimiterCardChoices(doc: Document): string {
  if (doc.delimiterConfirmed || !doc.parsed) return '';
  const buttons = candidateButtons(doc);
  return buttons === '' ? '' : `<div class="ways-out candidates">${buttons}</div>`;
}

function blockerAction(blocker: string, doc: Document): string {
  switch (blocker) {
    case BLOCKERS.encoding:
      return encodingButton(doc);
    case BLOCKERS.delimiter:
      return candidateButtons(doc);
    case BLOCKERS.parsing:
      return literalButton(doc);
    case BLOCKERS.uneven:
      return REPAIR_ACTIONS.uneven();
    case BLOCKERS.long:
      return REPAIR_ACTIONS.long();
    case BLOCKERS.malformed:
    case BLOCKERS.malformedBoth:
      return REPAIR_ACTIONS.malformed();
    case BLOCKERS.headerOption:
      return button('header-option', 'Read the first record as a header');
    default:
      // Delimited text holds a cell of any length.
      return blocker.includes(WORKBOOK_CELL_LIMIT) ? button('show-repairs', 'Show the export format', 'output-format') : '';
  }
}

/**
 * The ways out of the review's blockers, in the blockers' order, in one row
 * under their list: each list item stays the blocker's sentence alone.
 */
export function blockerActions(blockers: string[], doc: Document | null): string {
  return doc ? wrap(blockers.map((b) => blockerAction(b, doc)).join('')) : '';
}

const ATTENTION_MS = 2500;

/** Scrolls to the controls, highlights them and focuses the first; ticks nothing. */
function showRepairs(ids: string[]): void {
  if (ids.length === 0) return;
  // A checkbox sits inside its label; a select stands after the label naming it.
  const labelOf = (id: string) => byId(id).closest<HTMLElement>('label') ?? document.querySelector<HTMLElement>(`label[for="${id}"]`);
  const labels = ids.map(labelOf).filter((l) => l !== null);
  for (const label of labels) {
    label.classList.remove('attention');
    void label.offsetWidth; // restart the highlight when asked again
    label.classList.add('attention');
    setTimeout(() => label.classList.remove('attention'), ATTENTION_MS);
  }
  labels[0]?.scrollIntoView({ block: 'nearest' });
  byId(ids[0]!).focus({ preventScroll: true });
}

export function runAction(target: HTMLElement, steps: WayOutSteps): Promise<void> | void {
  const doc = state.currentDocument;
  if (!doc) return;
  const chooseSource = (set: () => void) => steps.chooseSource(set);
  const value = target.dataset.value ?? '';
  switch (target.dataset.action) {
    case 'encoding': {
      const select = byId<HTMLSelectElement>('input-encoding');
      const encoding = value === '' ? doc.encoding : value;
      if (![...select.options].some((o) => o.value === encoding)) return;
      return chooseSource(() => (select.value = encoding));
    }
    case 'delimiter': {
      const candidate = doc.candidates?.[Number(value)];
      if (!candidate) return;
      return chooseSource(() => (byId<HTMLSelectElement>('input-delimiter').value = candidate.delimiter));
    }
    case 'literal':
      return chooseSource(() => (byId<HTMLSelectElement>('quote-mode').value = 'literal'));
    case 'header-option':
      return chooseSource(() => (byId<HTMLInputElement>('has-header').checked = true));
    case 'show-repairs':
      return showRepairs(value.split(' ').filter((id) => !byId<HTMLInputElement>(id).disabled));
    case 'workbook': {
      const format = byId<HTMLSelectElement>('output-format');
      if (format.value !== 'xlsx') {
        format.value = 'xlsx';
        // The change rules of the user's own choice: the review is thrown away.
        format.dispatchEvent(new Event('change'));
      }
      return showRepairs(['output-format']);
    }
    case 'show-line':
      return showFailingLine();
    case 'confirm':
      return showRepairs([doc.encodingConfirmed ? 'input-delimiter' : 'input-encoding']);
    case 'review-detection':
      return showDecodedText();
  }
}

/** Offers the decoded text beside the detected choices, open and in view. */
function showDecodedText(): void {
  const raw = byId<HTMLDetailsElement>('raw');
  raw.hidden = false;
  raw.open = true;
  raw.scrollIntoView({ block: 'nearest' });
}

/** One listener for every action button the renderers place. */
export function attachActions(root: HTMLElement, steps: WayOutSteps): void {
  root.addEventListener('click', (event) => {
    const target = (event.target as Element).closest<HTMLElement>('button[data-action]');
    if (target) void runAction(target, steps);
  });
}
