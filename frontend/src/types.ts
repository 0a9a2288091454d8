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

export interface Issue {
  code: string;
  severity: string;
  message: string;
  row: number;
  column: number;
}

export interface Document {
  name: string;
  bytes: number;
  sha256?: string;
  encoding: string;
  encodingConfirmed: boolean;
  delimiter: string;
  delimiterConfirmed: boolean;
  lineEnding: string;
  parsed: boolean;
  header: boolean;
  quoteMode?: string;
  rowCount: number;
  columns: number;
  maxColumns?: number;
  counts: Record<string, number>;
  issues: Issue[];
  preview: Row[];
  rawPreview: string;
}

export interface Snapshot {
  revision: string;
  document: Document | null;
}

export interface Repairs {
  headers: boolean;
  padRows: boolean;
  keepUneven: boolean;
  formulaProtection: boolean;
}

export interface ExportOptions {
  encoding: string;
  delimiter: string;
  lineEnding: string;
}

export interface Change {
  kind: string;
  count: number;
  description: string;
}

export interface Plan {
  canExport: boolean;
  blockers: string[];
  changes: Change[];
  before: Row[];
  after: Row[];
}

export interface ReviewResult {
  token: string;
  plan: Plan;
}

export interface ExportResult {
  cancelled: boolean;
  filename: string;
  reportFilename: string;
}
