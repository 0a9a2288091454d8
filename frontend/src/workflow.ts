// The workflow: reading the choices, loading a file, and the rules by which a
// changed choice throws away a review.
import { cancelRequested, runBusy, serviceBridge } from './bridge';
import { renderDocument } from './diagnosis';
import { showNotice } from './notice';
import { state, byId } from './state';
import { renderTables } from './tables';
import { delimiterLabel } from './labels';
import type { Document, ExportOptions, ParseOptions, Repairs, Snapshot } from './types';

type Lookup = (id: string) => HTMLElement;

const select = (lookup: Lookup, id: string) => lookup(id) as HTMLSelectElement;
const box = (lookup: Lookup, id: string) => lookup(id) as HTMLInputElement;

export function readParseOptions(lookup: Lookup = byId): ParseOptions {
  return {
    encoding: select(lookup, 'input-encoding').value,
    delimiter: select(lookup, 'input-delimiter').value,
    header: box(lookup, 'has-header').checked,
    quoteMode: select(lookup, 'quote-mode').value,
  };
}

export function readRepairs(lookup: Lookup = byId): Repairs {
  return {
    headers: box(lookup, 'repair-headers').checked,
    padRows: box(lookup, 'repair-pad').checked,
    keepUneven: box(lookup, 'keep-uneven').checked,
    formulaProtection: box(lookup, 'repair-formulas').checked,
    padBlankRows: box(lookup, 'repair-pad-blank').checked,
    keepLongRows: box(lookup, 'keep-long').checked,
    leaveOutLongRows: box(lookup, 'leave-out-long').checked,
    keepMalformed: box(lookup, 'keep-malformed').checked,
    leaveOutMalformed: box(lookup, 'leave-out-malformed').checked,
    skipPreamble: box(lookup, 'skip-preamble').checked,
  };
}

export function readExportOptions(lookup: Lookup = byId): ExportOptions {
  // A workbook sends no text options: none of them applies to it.
  if (select(lookup, 'output-format').value === 'xlsx') {
    return { encoding: '', delimiter: '', lineEnding: '', format: 'xlsx' };
  }
  return {
    encoding: select(lookup, 'output-encoding').value,
    delimiter: select(lookup, 'output-delimiter').value,
    // By position: the first choice is CR LF, any other LF.
    lineEnding: select(lookup, 'output-ending').selectedIndex === 0 ? '\r\n' : '\n',
    format: 'csv',
  };
}

export const TEXT_OPTION_CONTROLS = ['output-encoding', 'output-delimiter', 'output-ending'];

/** The options of delimited text shown as not applying while a workbook is chosen. */
export function syncOutputFormat(): void {
  const workbook = byId<HTMLSelectElement>('output-format').value === 'xlsx';
  for (const id of TEXT_OPTION_CONTROLS) byId<HTMLSelectElement>(id).disabled = workbook;
  byId('text-options').classList.toggle('not-applying', workbook);
  byId('text-help').hidden = workbook;
  byId('workbook-help').hidden = !workbook;
}

// The fixed choices of a fresh file, whatever the controls showed before.
const FRESH_FILE_OPTIONS: ParseOptions = {
  encoding: 'auto',
  delimiter: 'auto',
  header: true,
  quoteMode: 'strict',
};

/** The choices resetChoices changes, as they are now; the function returned puts them back. */
function keepChoices(): () => void {
  const selects = ['input-encoding', 'input-delimiter', 'quote-mode'].map((id) => {
    const element = byId<HTMLSelectElement>(id);
    return [element, element.value] as const;
  });
  const boxes = ['has-header', ...REPAIR_BOXES].map((id) => {
    const element = byId<HTMLInputElement>(id);
    return [element, element.checked] as const;
  });
  const literalHidden = byId('literal-warning').hidden;
  return () => {
    for (const [element, value] of selects) element.value = value;
    for (const [element, checked] of boxes) element.checked = checked;
    syncPadBlank();
    byId('literal-warning').hidden = literalHidden;
  };
}

export function resetChoices(): void {
  byId<HTMLSelectElement>('input-encoding').value = 'auto';
  byId<HTMLSelectElement>('input-delimiter').value = 'auto';
  byId<HTMLSelectElement>('quote-mode').value = 'strict';
  byId<HTMLInputElement>('has-header').checked = true;
  for (const id of REPAIR_BOXES) byId<HTMLInputElement>(id).checked = false;
  syncPadBlank();
  byId('literal-warning').hidden = true;
}

/**
 * Throws the current review away. `renderNow` false is for a caller that
 * renders the whole document right after, so the tables are built once.
 * The hint says options changed only when there was a review to throw away;
 * a freshly diagnosed document simply asks for its first review.
 */
export function invalidateReview(renderNow = true, fresh = false): void {
  const hadReview = state.reviewResult !== null;
  byId('step-review').classList.remove('active');
  byId('step-export').classList.remove('active');
  state.reviewResult = null;
  state.tableView = 'source';
  byId('plan').hidden = true;
  byId<HTMLButtonElement>('export').disabled = true;
  byId<HTMLButtonElement>('compare-tab').disabled = true;
  if (fresh) {
    byId('review-hint').textContent = 'Review is required before export.';
    byId('export-status').textContent = 'Review the proposed changes first.';
  } else if (hadReview) {
    byId('review-hint').textContent = 'Options changed. Review again before export.';
    byId('export-status').textContent = 'Review the current options before export.';
  }
  if (state.currentDocument && renderNow) renderTables();
}

const OUTPUT_DELIMITERS = [',', ';', '\t', '|'];

/**
 * Until the user picks an output delimiter, the copy keeps the source's, so a
 * semicolon file stays a semicolon file and a TSV a TSV.
 */
function followSourceDelimiter(doc: Document): void {
  if (state.outputDelimiterChosen || !OUTPUT_DELIMITERS.includes(doc.delimiter)) return;
  byId<HTMLSelectElement>('output-delimiter').value = doc.delimiter;
}

/**
 * Warns, before any review, when the chosen output delimiter stands inside
 * cells of a source written with another one: those cells get quoted, and a
 * spreadsheet set up for the source's delimiter reads each record as one
 * column. Judged on the preview records the page holds.
 */
export function outputDelimiterWarning(doc: Pick<Document, 'delimiter' | 'preview' | 'header'>, delimiter: string): string {
  if (delimiter === doc.delimiter || !OUTPUT_DELIMITERS.includes(doc.delimiter)) return '';
  const from = doc.header ? 1 : 0;
  for (let r = from; r < doc.preview.length; r++) {
    const cells = doc.preview[r]!.cells;
    const c = cells.findIndex((text) => text.includes(delimiter));
    if (c < 0) continue;
    const name = delimiterLabel(delimiter).toLowerCase();
    const source = delimiterLabel(doc.delimiter).toLowerCase();
    const sample = [...cells[c]!].slice(0, 24).join('');
    return (
      `Cells hold the ${name} itself (such as "${sample}" in record ${r + 1}). ` +
      `With a ${name} delimiter they are written in quotes, and a spreadsheet set up for ${source}s shows each record in one column.`
    );
  }
  return '';
}

function showOutputDelimiterWarning(): void {
  const doc = state.currentDocument;
  const warning = byId('output-delimiter-warning');
  warning.textContent = doc ? outputDelimiterWarning(doc, byId<HTMLSelectElement>('output-delimiter').value) : '';
  warning.hidden = warning.textContent === '';
}

/** `fresh` for a newly opened or dropped file: its page starts at the top. */
export function applySnapshot(snapshot: Snapshot, fresh = false): void {
  state.currentDocument = snapshot.document;
  state.currentRevision = snapshot.revision;
  invalidateReview(false, true); // renderDocument below rebuilds the tables

  byId<HTMLButtonElement>('review').disabled = false;
  if (snapshot.document) followSourceDelimiter(snapshot.document);
  syncPadBlank();
  renderDocument();
  showOutputDelimiterWarning();
  if (fresh) {
    window.scrollTo(0, 0);
    for (const region of document.querySelectorAll<HTMLElement>('.table-scroll')) region.scrollTo(0, 0);
  }
}

/** The last element of a path under Windows rules, for "Loading sales.csv…". */
export function baseName(path: string): string {
  return path.replace(/^[A-Za-z]:/, '').split(/[\\/]/).pop() ?? path;
}

export function openFromDialog(): Promise<void> {
  return runBusy(async () => {
    showNotice('');
    const snapshot = await serviceBridge.OpenFile({ ...FRESH_FILE_OPTIONS });
    if (snapshot === null || snapshot === undefined) return; // dialog cancelled
    resetChoices();
    applySnapshot(snapshot, true);
  }, 'Opening a file…');
}

export function rediagnose(): Promise<void> {
  const name = state.currentDocument?.name;
  return runBusy(async () => {
    showNotice('');
    applySnapshot(await serviceBridge.Diagnose(readParseOptions()));
  }, name ? `Diagnosing ${name}…` : 'Diagnosing…');
}

export function handleFileDrop(_x: number, _y: number, paths: string[]): void {
  if (state.isBusy) return;
  if (!Array.isArray(paths) || paths.length !== 1) {
    showNotice('Drop one CSV, TSV or TXT file at a time.', true);
    return;
  }
  const path = paths[0]!;
  void runBusy(async () => {
    // Reset before reading, so a dropped file gets the same choices as the open dialog.
    const kept = keepChoices();
    resetChoices();
    let snapshot: Snapshot;
    try {
      snapshot = await serviceBridge.LoadFile(path, readParseOptions());
    } catch (failure) {
      // A load the user cancelled leaves the file on show with its own choices.
      if (cancelRequested()) kept();
      throw failure;
    }
    applySnapshot(snapshot, true);
    showNotice('');
  }, `Loading ${baseName(path)}…`);
}

export const SOURCE_CONTROLS = ['input-encoding', 'input-delimiter', 'has-header', 'quote-mode'];
const REPAIR_BOXES = [
  'repair-headers',
  'repair-pad',
  'repair-formulas',
  'keep-uneven',
  'keep-long',
  'leave-out-long',
  'repair-pad-blank',
  'keep-malformed',
  'leave-out-malformed',
  'skip-preamble',
];
export const EXPORT_AND_REPAIR_CONTROLS = [
  'output-format',
  'output-encoding',
  'output-delimiter',
  'output-ending',
  ...REPAIR_BOXES,
];

// Choices that answer the same finding in opposite ways: ticking one unticks the other.
const OPPOSITES: Record<string, string> = {
  'repair-pad': 'keep-uneven',
  'keep-uneven': 'repair-pad',
  'keep-long': 'leave-out-long',
  'leave-out-long': 'keep-long',
  'keep-malformed': 'leave-out-malformed',
  'leave-out-malformed': 'keep-malformed',
};

/** Blank records are padded only as part of padding: the choice waits for it. */
function syncPadBlank(): void {
  const blank = byId<HTMLInputElement>('repair-pad-blank');
  blank.disabled = !byId<HTMLInputElement>('repair-pad').checked;
  if (blank.disabled) blank.checked = false;
}

export function onSourceChange(): void {
  invalidateReview();
  byId<HTMLButtonElement>('review').disabled = true;
  byId('review-hint').textContent = 'Diagnose with the new source choices first.';
  byId('literal-warning').hidden = byId<HTMLSelectElement>('quote-mode').value !== 'literal';
}

/** A way out's source choice: set as the user would, the same change rules, and diagnose again. */
export function chooseSource(set: () => void): Promise<void> {
  if (state.isBusy) return Promise.resolve();
  set();
  onSourceChange();
  return rediagnose();
}

function onExportOrRepairChange(id: string): void {
  if (id === 'output-delimiter') {
    state.outputDelimiterChosen = true;
    showOutputDelimiterWarning();
  }
  const opposite = OPPOSITES[id];
  if (opposite && byId<HTMLInputElement>(id).checked) byId<HTMLInputElement>(opposite).checked = false;
  syncPadBlank();
  syncOutputFormat();
  invalidateReview();
}

/** Change handlers; 'change' fires only for the user's own edits. */
export function attachChangeHandlers(): void {
  for (const id of SOURCE_CONTROLS) byId(id).addEventListener('change', onSourceChange);
  for (const id of EXPORT_AND_REPAIR_CONTROLS) {
    byId(id).addEventListener('change', () => onExportOrRepairChange(id));
  }
}
