// The service's records as the page receives them over the bridge.

export interface ParseOptions {
  encoding: string;
  delimiter: string;
  header: boolean;
  quoteMode: string;
}

export interface Row {
  cells: string[];
  line: number;
  blank?: boolean;
}

/**
 * Every finding code the engine raises, in the order of its catalogue
 * (engine/findings.h); an engine test keeps the two lists equal.
 */
export const FINDING_CODES = [
  'encoding-error',
  'encoding-choice',
  'delimiter-choice',
  'parse-error',
  'empty-file',
  'literal-quotes',
  'line-endings',
  'blank-row',
  'uneven-row',
  'formula-risk',
  'identifier-risk',
  'date-risk',
  'number-risk',
  'empty-header',
  'duplicate-header',
  'long-row',
  'extra-bom',
  'malformed-record',
  'preamble-line',
  'repeated-header',
] as const;

export type FindingCode = (typeof FINDING_CODES)[number];

export interface Issue {
  code: string;
  severity: string;
  message: string;
  row: number;
  column: number;
}

export interface Candidate {
  delimiter: string;
  columns: number;
  consistency: number;
}

/** A code page that reads every byte of the file, with its reading of the first lines beyond ASCII. */
export interface EncodingCandidate {
  encoding: string;
  /** Up to three lines joined by LF, each cut to 80 characters. */
  sample: string;
}

export interface Document {
  name: string;
  bytes: number;
  sha256?: string;
  encoding: string;
  encodingConfirmed: boolean;
  /** For bytes that are none of the Unicode forms: the code pages that read them, likeliest first. */
  encodingCandidates?: EncodingCandidate[];
  delimiter: string;
  delimiterConfirmed: boolean;
  candidates?: Candidate[];
  lineEnding: string;
  parsed: boolean;
  header: boolean;
  quoteMode?: string;
  rowCount: number;
  columns: number;
  maxColumns?: number;
  /** Records with a line break inside a cell. */
  multilineRecords?: number;
  counts: Record<string, number>;
  issues: Issue[];
  preview: Row[];
  rawPreview: string;
  /** Per code whose findings name a field: every finding counted by field, most affected first. */
  fieldCounts?: Partial<Record<FindingCode, FieldCount[]>>;
  /** The formula-risk and identifier-risk cells of the preview records. */
  previewFindings?: PreviewFinding[];
}

export interface FieldCount {
  column: number;
  count: number;
}

export interface PreviewFinding {
  row: number;
  column: number;
  code: FindingCode;
}

export interface Snapshot {
  revision: string;
  document: Document | null;
  /** Only at start: why the file named on the command line is not open. */
  startupError?: string;
}

export interface Repairs {
  headers: boolean;
  padRows: boolean;
  keepUneven: boolean;
  formulaProtection: boolean;
  /** With padRows: blank records become records of empty fields too. */
  padBlankRows: boolean;
  /** Records with more fields than expected: kept as they are, or left out of the copy. */
  keepLongRows: boolean;
  leaveOutLongRows: boolean;
  keepMalformed: boolean;
  leaveOutMalformed: boolean;
  skipPreamble: boolean;
}

export interface ExportOptions {
  encoding: string;
  delimiter: string;
  lineEnding: string;
  /** "csv" (delimited text) or "xlsx" (a workbook, which has no use for the three above). */
  format?: string;
}

export interface Change {
  kind: string;
  count: number;
  description: string;
}

export interface RepairReport {
  outputRows: number;
  inputRows: number;
  output: ExportOptions;
  /** "csv" or "xlsx". */
  outputFormat: string;
  /** A workbook's columns as written, "number" or "text"; empty for CSV. */
  outputColumns: string[];
  /** What a fresh scan of the repaired records counts, by code. */
  remaining: Record<string, number>;
}

export interface Plan {
  canExport: boolean;
  blockers: string[];
  changes: Change[];
  before: Row[];
  after: Row[];
  report?: RepairReport;
  /** The first stored findings of that scan; record numbers of the copy. */
  remainingIssues?: Issue[];
  remainingFieldCounts?: Partial<Record<FindingCode, FieldCount[]>>;
  /** The copy's first records exactly as they will be written. */
  sample?: string;
}

export interface ReviewResult {
  token: string;
  plan: Plan;
}

export interface ExportResult {
  cancelled: boolean;
  filename: string;
  reportFilename: string;
  /** The folder both files were written to; empty when cancelled. */
  folder?: string;
  /** The copy's remaining findings by code; null when cancelled. */
  remaining?: Record<string, number> | null;
}

/** How far the service's long call has come (a load, a diagnosis, a review, an export's writing). */
export interface CallProgress {
  /** False while no such call runs. */
  active: boolean;
  /** "read", "parse", "scan", "review" or "write"; empty while none runs. */
  step: string;
  /** Of the whole call, 0 to 1, never going back. */
  fraction: number;
}
