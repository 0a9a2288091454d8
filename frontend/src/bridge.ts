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

/** How long a call may run before the page asks how far it has come and offers to cancel it. */
export const FRACTION_DELAY_MS = 1000;

/** How often the page asks, once it does. */
export const FRACTION_POLL_MS = 250;

/** What the progress line says of each step the service reports. */
export const STEP_LABELS: Record<string, string> = {
  read: 'Reading',
  parse: 'Parsing',
  scan: 'Checking cells',
  review: 'Reviewing',
  write: 'Writing the copy',
};

/** The progress line of a step at a fraction: "Reading… 37%". */
export function fractionText(progress: CallProgress): string {
  const percent = Math.min(100, Math.max(0, Math.floor(progress.fraction * 100)));
  return `${STEP_LABELS[progress.step] ?? 'Working'}… ${percent}%`;
}

/**
 * The progress line's bar and Cancel button for one call. Past
 * FRACTION_DELAY_MS it asks the service how far the call has come, shows the
 * fraction once the service reports one, and offers Cancel, which asks the
 * service to stop the call; the call then ends with the service's sentence,
 * which is shown as news rather than as an error.
 */
class FractionWatch {
  cancelRequested = false;
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && !byId('cancel-call').hidden) {
      event.preventDefault();
      this.cancel();
    }
  };
  private readonly onClick = () => this.cancel();

  constructor() {
    this.timer = setTimeout(() => void this.poll(), FRACTION_DELAY_MS);
  }

  private async poll(): Promise<void> {
    if (this.stopped) return;
    let progress: CallProgress | null = null;
    try {
      progress = await serviceBridge.Progress();
    } catch {
      return; // a service that cannot say keeps the spinner alone
    }
    if (this.stopped) return;
    if (progress && progress.active) this.show(progress);
    this.timer = setTimeout(() => void this.poll(), FRACTION_POLL_MS);
  }

  private show(progress: CallProgress): void {
    const box = byId('progress');
    const bar = byId('progress-bar');
    const cancel = byId<HTMLButtonElement>('cancel-call');
    const text = fractionText(progress);
    const percent = Math.min(100, Math.max(0, Math.floor(progress.fraction * 100)));
    if (bar.hidden) {
      // The bar says it on demand; a live line changing four times a second would not stop talking.
      box.setAttribute('aria-live', 'off');
      bar.hidden = false;
      cancel.hidden = false;
      cancel.disabled = this.cancelRequested;
      cancel.addEventListener('click', this.onClick);
      document.addEventListener('keydown', this.onKey);
      cancel.focus();
    }
    box.hidden = false;
    byId('progress-fill').style.width = `${percent}%`;
    bar.setAttribute('aria-valuenow', String(percent));
    bar.setAttribute('aria-valuetext', text);
    byId('progress-text').textContent = this.cancelRequested ? 'Cancelling…' : text;
  }

  private cancel(): void {
    if (this.cancelRequested || this.stopped) return;
    this.cancelRequested = true;
    byId<HTMLButtonElement>('cancel-call').disabled = true;
    byId('progress-text').textContent = 'Cancelling…';
    serviceBridge.Cancel().catch(() => undefined);
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
    const cancel = byId<HTMLButtonElement>('cancel-call');
    cancel.removeEventListener('click', this.onClick);
    document.removeEventListener('keydown', this.onKey);
    cancel.hidden = true;
    cancel.disabled = false;
    byId('progress-bar').hidden = true;
    byId('progress-fill').style.width = '0%';
    byId('progress').setAttribute('aria-live', 'polite');
  }
}

let watching: FractionWatch | null = null;

/** Whether the user asked to cancel the call now running. */
export function cancelRequested(): boolean {
  return watching?.cancelRequested ?? false;
}

/**
 * Runs one operation that calls the service. While it runs the page is inert,
 * so no second call can start; a request arriving meanwhile is dropped. A call
 * still running after PROGRESS_DELAY_MS shows `label` in the progress
 * indicator (none for an empty label), and `onSlow` runs then too (the
 * start-up uses it to replace the empty screen with its own loading state).
 * Past FRACTION_DELAY_MS the indicator shows how far the service has come and
 * a Cancel button (outside the inert page); a call the user cancelled ends
 * with the service's sentence, shown as news, and everything else as it was.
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
  const watch = new FractionWatch();
  watching = watch;
  try {
    await operation();
  } catch (failure) {
    showNotice(failureMessage(failure), !watch.cancelRequested);
  } finally {
    clearTimeout(timer);
    watch.stop();
    watching = null;
    progress.hidden = true;
    state.isBusy = false;
    app.inert = false;
    app.classList.remove('busy');
    status.textContent = 'Ready';
  }
}
