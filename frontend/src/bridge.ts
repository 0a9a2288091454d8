// The bridge to the desktop service and the wrapper that runs one call at a time.
import { state, byId } from './state';
import { showNotice } from './notice';
import type {
  CallProgress,
  ExportOptions,
  ExportResult,
  ParseOptions,
  Repairs,
  ReviewResult,
  Snapshot,
} from './types';
import { setVisibleText } from './visible';

export const BACKEND_UNAVAILABLE = 'Desktop backend is unavailable. Run tabulix.';

/** The service's methods, as the desktop bridge's table defines them (a native test compares the two). */
export const METHODS = [
  'InitialDocument',
  'OpenFile',
  'LoadFile',
  'Diagnose',
  'Review',
  'Export',
  'ShowInFolder',
  'Progress',
  'Cancel',
] as const;

export type Method = (typeof METHODS)[number];

export type DropCallback = (x: number, y: number, paths: string[]) => void;

interface ShellBridge {
  App?: Partial<Record<Method, (...args: unknown[]) => Promise<unknown>>>;
  /** The base name of the file named on the command line, or empty. */
  startingName?: string;
  /** The theme the desktop asks for, as the shell read it. */
  theme?: string;
  onFileDrop?: (callback: DropCallback, useDropTarget: boolean) => void;
}

declare global {
  interface Window {
    tabulix?: ShellBridge;
  }
}

// The shell may inject (or replace) the bridge at any time, so it is looked up
// afresh at every call and never kept.
async function call<T>(method: Method, ...args: unknown[]): Promise<T> {
  const app = window.tabulix?.App;
  const fn = app?.[method];
  if (typeof fn !== 'function') throw new Error(BACKEND_UNAVAILABLE);
  return (await fn.apply(app, args)) as T;
}

export const serviceBridge = {
  InitialDocument: () => call<Snapshot>('InitialDocument'),
  OpenFile: (options: ParseOptions) => call<Snapshot | null>('OpenFile', options),
  LoadFile: (path: string, options: ParseOptions) => call<Snapshot>('LoadFile', path, options),
  Diagnose: (options: ParseOptions) => call<Snapshot>('Diagnose', options),
  Review: (revision: string, repairs: Repairs, options: ExportOptions) =>
    call<ReviewResult>('Review', revision, repairs, options),
  Export: (token: string) => call<ExportResult>('Export', token),
  ShowInFolder: () => call<null>('ShowInFolder'),
  Progress: () => call<CallProgress>('Progress'),
  Cancel: () => call<null>('Cancel'),
} satisfies Record<Method, (...args: never[]) => Promise<unknown>>;

/** The base name of the file the program was started with, or empty. */
export function startingName(): string {
  const name = window.tabulix?.startingName;
  return typeof name === 'string' ? name : '';
}

/** "dark" or "light" when the shell says which the desktop asks for, else nothing. */
export function shellTheme(): 'dark' | 'light' | undefined {
  const theme = window.tabulix?.theme;
  return theme === 'dark' || theme === 'light' ? theme : undefined;
}

/** Registers the drop callback with the shell, when the shell offers drops. */
export function subscribeToFileDrops(callback: DropCallback): void {
  const bridge = window.tabulix;
  if (bridge && typeof bridge.onFileDrop === 'function') {
    // false: a drop anywhere in the window counts, not only on marked targets.
    bridge.onFileDrop(callback, false);
  }
}

/** The text shown for a failed call: an error's message, or the value as text. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (
    typeof failure === 'object' &&
    failure !== null &&
    'message' in failure &&
    typeof (failure as { message: unknown }).message === 'string'
  ) {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** How long a call may run before the page says what it is doing. */
export const PROGRESS_DELAY_MS = 150;

/**
 * Runs one operation that calls the service. While it runs the page is inert,
 * so no second call can start; a request arriving meanwhile is dropped. A call
 * still running after PROGRESS_DELAY_MS shows `label` in the progress
 * indicator (none for an empty label), and `onSlow` runs then too (the
 * start-up uses it to replace the empty screen with its own loading state).
 */
export async function runBusy(
  operation: () => Promise<void>,
  label = 'Working locally…',
  onSlow?: () => void,
): Promise<void> {
  if (state.isBusy) return;
  const app = byId('app');
  const status = byId('status');
  const progress = byId('progress');
  state.isBusy = true;
  app.inert = true;
  app.classList.add('busy');
  status.textContent = 'Working locally…';
  const timer = setTimeout(() => {
    setVisibleText(byId('progress-text'), label);
    progress.hidden = label === '';
    onSlow?.();
  }, PROGRESS_DELAY_MS);
  try {
    await operation();
  } catch (failure) {
    showNotice(failureMessage(failure), true);
  } finally {
    clearTimeout(timer);
    progress.hidden = true;
    state.isBusy = false;
    app.inert = false;
    app.classList.remove('busy');
    status.textContent = 'Ready';
  }
}
