// The page's fixed markup, built into the mount element at start. Nothing here
// comes from the service; the renderers fill the empty parts later.
import { brandIcon } from './icon';

function options(list: Array<[string, string]>): string {
  return list.map(([value, text]) => `<option value="${value}">${text}</option>`).join('');
}

const INPUT_ENCODINGS: Array<[string, string]> = [
  ['auto', 'Detect automatically'],
  ['utf8', 'UTF-8'],
  ['utf8bom', 'UTF-8 BOM'],
  ['utf16le', 'UTF-16 little-endian'],
  ['utf16be', 'UTF-16 big-endian'],
  ['windows1252', 'Windows-1252'],
  ['windows1250', 'Windows-1250'],
  ['windows1251', 'Windows-1251'],
  ['macroman', 'Mac Roman'],
  ['shiftjis', 'Shift-JIS'],
  ['gb18030', 'GB18030'],
];

const INPUT_DELIMITERS: Array<[string, string]> = [
  ['auto', 'Detect automatically'],
  [',', 'Comma (,)'],
  [';', 'Semicolon (;)'],
  ['&#9;', 'Tab'],
  ['|', 'Pipe (|)'],
];

const QUOTE_MODES: Array<[string, string]> = [
  ['strict', 'Strict CSV quoting'],
  ['literal', 'Treat quotes as literal text'],
];

const OUTPUT_FORMATS: Array<[string, string]> = [
  ['csv', 'Delimited text (.csv, .tsv)'],
  ['xlsx', 'Workbook (.xlsx)'],
];

const OUTPUT_ENCODINGS: Array<[string, string]> = [
  ['utf8bom', 'UTF-8 BOM — Excel compatibility'],
  ['utf8', 'UTF-8'],
];

const OUTPUT_DELIMITERS: Array<[string, string]> = [
  [',', 'Comma (,)'],
  [';', 'Semicolon (;)'],
  ['&#9;', 'Tab'],
  ['|', 'Pipe (|)'],
];

// The line ending is read by position; these values are never sent.
const OUTPUT_ENDINGS: Array<[string, string]> = [
  ['crlf', 'CRLF — Windows'],
  ['lf', 'LF'],
];

const REPAIRS: Array<[string, string, string]> = [
  [
    'repair-headers',
    'Fill empty / duplicate headers',
    'Names changed here are highlighted in the comparison.',
  ],
  [
    'repair-pad',
    'Pad short rows with empty fields',
    "Up to the header's field count, or the most common one. Keeps every original field and record.",
  ],
  [
    'repair-formulas',
    "Prefix formula-risk cells with ' ",
    'Changes cell text. May not survive resaving in Excel; not universal protection.',
  ],
  [
    'keep-uneven',
    'Keep uneven row lengths',
    'Explicitly leaves this finding unresolved; import may still fail.',
  ],
  [
    'keep-long',
    'Keep records with extra fields',
    'Writes them as they are; an import may shift or refuse their extra fields.',
  ],
  [
    'leave-out-long',
    'Leave out records with extra fields',
    'They are not written to the copy; the source keeps them.',
  ],
  [
    'repair-pad-blank',
    'Pad blank records too',
    'With padding: a blank line becomes a record of empty fields.',
  ],
  [
    'keep-malformed',
    'Keep unreadable records as literal text',
    'Their line as it stands: quotes stay in the cells, every delimiter splits a field.',
  ],
  [
    'leave-out-malformed',
    'Leave out unreadable records',
    'They are not written to the copy; the source keeps them.',
  ],
  [
    'skip-preamble',
    'Skip the lines above the header',
    'Titles, comments and blank lines that do not fit the table are not written.',
  ],
];

function step(id: string, number: number, name: string, active = false): string {
  const idAttr = id ? ` id="${id}"` : '';
  const cls = active ? 'step active' : 'step';
  return `<div class="${cls}"${idAttr}><span>${number}</span><strong>${name}</strong></div>`;
}

function sourcePanel(): string {
  return `
<section class="panel">
  <div class="panel-heading"><h2>Source interpretation</h2><button id="review-detection" class="tiny link" type="button" data-action="review-detection">Review detection</button></div>
  <label for="input-encoding">Encoding</label>
  <select id="input-encoding">${options(INPUT_ENCODINGS)}</select>
  <label for="input-delimiter">Delimiter</label>
  <select id="input-delimiter">${options(INPUT_DELIMITERS)}</select>
  <label class="check"><input type="checkbox" id="has-header" checked>First record is a header</label>
  <label for="quote-mode">Quote interpretation</label>
  <select id="quote-mode">${options(QUOTE_MODES)}</select>
  <p id="literal-warning" class="caution" hidden>Explicit interpretation: quotes become ordinary characters and every line becomes a record. Multiline quoted cells may split. Compare carefully; this does not recover the author's intent.</p>
  <button id="diagnose" class="secondary full" type="button">Diagnose with these choices</button>
</section>`;
}

function exportOptionsPanel(): string {
  return `
<section class="panel">
  <div class="panel-heading"><h2>Export options</h2></div>
  <label for="output-format">Format</label>
  <select id="output-format">${options(OUTPUT_FORMATS)}</select>
  <div id="text-options">
  <label for="output-encoding">Encoding</label>
  <select id="output-encoding">${options(OUTPUT_ENCODINGS)}</select>
  <label for="output-delimiter">Delimiter</label>
  <select id="output-delimiter">${options(OUTPUT_DELIMITERS)}</select>
  <p id="output-delimiter-warning" class="caution" role="status" hidden></p>
  <label for="output-ending">Record line endings</label>
  <select id="output-ending">${options(OUTPUT_ENDINGS)}</select>
  </div>
  <p class="help" id="text-help">Line breaks inside cells stay unchanged. A BOM helps encoding, not identifier or formula safety.</p>
  <p class="help" id="workbook-help" hidden>A workbook has no encoding, delimiter or line ending: those apply to delimited text only. Every cell opens as the source holds it; columns of plain decimals become numbers, all else text. No apostrophe is needed.</p>
</section>`;
}

function repairsPanel(): string {
  const choices = REPAIRS.map(
    ([id, title, explanation]) =>
      `<label class="repair"><input type="checkbox" id="${id}"><span><strong>${title}</strong><small>${explanation}</small></span></label>`,
  ).join('');
  return `
<section class="panel repairs">
  <div class="panel-heading"><h2>Choose repairs</h2><span class="tiny">Content changes are opt-in</span></div>
  <div class="repair-grid">${choices}</div>
  <p class="help">Tabulix never turns identifiers into numbers or dates, but a spreadsheet may when it opens the copy. For Excel, import identifier columns as <strong>Text</strong>; CSV quoting does not preserve spreadsheet types.</p>
  <div class="review-action">
    <button id="review" class="secondary" type="button">Review proposed changes</button>
    <span id="review-hint">Review is required before export.</span>
  </div>
  <div id="plan" class="plan" hidden></div>
</section>`;
}

export function skeletonMarkup(): string {
  return `
<header class="topbar">
  <div class="brand">
    ${brandIcon(47)}
    <div><strong>Tabulix</strong><span>ORBELLIN<i>·</i>v${__TABULIX_VERSION__}</span></div>
  </div>
  <div class="offline"><b></b>Offline workspace</div>
  <button id="open" class="primary" type="button">Open file…</button>
</header>
<nav class="workflow" aria-label="Workflow">
  ${step('', 1, 'Open file', true)}<i>→</i>
  ${step('step-diagnose', 2, 'Diagnose')}<i>→</i>
  ${step('step-review', 3, 'Review fixes')}<i>→</i>
  ${step('step-export', 4, 'Export a copy')}
  <span class="guarantee">Your original stays unchanged</span>
</nav>
<div id="notice" class="notice" role="status" aria-live="polite" hidden></div>
<div id="progress" class="progress" role="status" aria-live="polite" hidden><span class="spinner" aria-hidden="true"></span><span id="progress-text"></span><span id="progress-bar" class="progress-bar" role="progressbar" aria-label="Progress" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0" hidden><span id="progress-fill"></span></span><button id="cancel-call" class="cancel-call" type="button" hidden>Cancel</button></div>
<main>
  <section id="starting" class="starting" hidden>
    <span class="spinner" aria-hidden="true"></span>
    <p id="starting-text">Loading the file named at start…</p>
  </section>
  <section id="empty" class="empty">
    <div class="large-icon">${brandIcon(91)}</div>
    <p class="eyebrow">DELIMITED TEXT, WITHOUT THE GUESSWORK</p>
    <h1>Check your CSV before importing it.</h1>
    <p class="lead">Find broken rows, quoting problems and spreadsheet risks.<br>Review every proposed change, then export a new copy.</p>
    <button id="open-empty" class="primary" type="button">Open CSV, TSV or TXT…</button>
    <p class="drop-hint">Or drop one file anywhere in this window</p>
    <ul class="empty-features"><li>Text stays text</li><li>No uploads or accounts</li><li>Originals never overwritten</li></ul>
    <p class="limits">Files up to 1 GiB · 1,048,576 records · 16,384 columns</p>
  </section>
  <div id="loaded" hidden>
    <section class="filebar">
      <div>
        <p class="eyebrow">SOURCE FILE</p>
        <h1 id="filename"></h1>
        <p id="file-info"></p>
      </div>
      <button id="parse-status" class="badge" type="button" disabled></button>
    </section>
    <div class="workspace">
      <aside>${sourcePanel()}${exportOptionsPanel()}</aside>
      <div class="content">
        <section id="summary" class="summary"></section>
        <section class="panel diagnosis">
          <div class="panel-heading"><h2>Diagnostics</h2><span id="issue-limit" class="tiny"></span></div>
          <div id="issues"></div>
          <details id="raw"><summary>Decoded source excerpt</summary><pre id="raw-text"></pre></details>
        </section>
        ${repairsPanel()}
        <section class="panel preview">
          <div class="panel-heading">
            <div><h2>Table preview</h2><span id="preview-limit" class="tiny"></span></div>
            <div class="tabs" role="group" aria-label="Table view"><button id="source-tab" type="button" aria-pressed="true">Source</button><button id="compare-tab" type="button" aria-pressed="false" disabled>Before / after</button></div>
          </div>
          <div id="byte-sample" class="byte-sample" hidden></div>
          <div id="tables"></div>
        </section>
      </div>
    </div>
    <div class="exportbar">
      <p id="export-status">Review the proposed changes first.</p>
      <button id="export" class="primary" type="button" disabled>Export repaired copy…</button>
    </div>
  </div>
</main>
<footer><span>No telemetry · No uploads · No automatic downloads</span><span id="status">Ready</span></footer>`;
}
