// The engine's records as written by global-setup, read by the browser tests.
import { readFileSync } from 'node:fs';
import { recordsFile } from './paths';
import type { Document, ExportResult, Plan, ReviewResult, Snapshot } from '../../src/types';

export interface EngineRecords {
  cli: string;
  version: string;
  documents: Record<string, Document>;
  plans: Record<string, Plan>;
  exports: Record<string, ExportResult>;
}

let cached: EngineRecords | undefined;

function records(): EngineRecords {
  cached ??= JSON.parse(readFileSync(recordsFile, 'utf8')) as EngineRecords;
  return cached;
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

let revisions = 0;

/** A service snapshot around the engine's document for a fixture. */
export function snapshot(name: string, revision?: string): Snapshot {
  const document = records().documents[name];
  if (!document) throw new Error(`no engine document ${name}`);
  revisions += 1;
  return { revision: revision ?? `rev${String(revisions).padStart(29, '0')}`, document: clone(document) };
}

export function engineDocument(name: string): Document {
  const document = records().documents[name];
  if (!document) throw new Error(`no engine document ${name}`);
  return clone(document);
}

/** A review result around the engine's plan for a fixture and choice of repairs. */
export function reviewResult(name: string, token = 'a'.repeat(32)): ReviewResult {
  const plan = records().plans[name];
  if (!plan) throw new Error(`no engine plan ${name}`);
  return { token, plan: clone(plan) };
}

export function exportResult(name: string): ExportResult {
  const result = records().exports[name];
  if (!result) throw new Error(`no engine export ${name}`);
  return clone(result);
}
