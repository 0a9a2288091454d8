// The browser harness: a loopback static server for dist/, Debian's chromium
// driven by playwright-core, and a scripted bridge installed before the page's
// own script runs.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { METHODS, type Method } from '../../src/bridge';
import { artifactsDir, distDir } from './paths';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

/** Serves dist/ on 127.0.0.1 only; anything outside it is a 404. */
export async function startServer(): Promise<{ url: string; close: () => Promise<void> }> {
  const root = path.resolve(distDir);
  const server = http.createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const file = path.resolve(root, '.' + (pathname === '/' ? '/index.html' : pathname));
    let body: Buffer | undefined;
    if (file.startsWith(root + path.sep)) {
      try {
        if (statSync(file).isFile()) body = readFileSync(file);
      } catch {
        body = undefined;
      }
    }
    if (!body) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response
      .writeHead(200, {
        'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      })
      .end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

function chromiumPath(): string {
  const found = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], {
    encoding: 'utf8',
  }).trim();
  if (!found) throw new Error('Debian chromium is not on PATH (apt-get install chromium)');
  return found;
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

export type Reply =
  | { value: unknown; hold?: boolean }
  | { error: string; hold?: boolean };

export type { Method };

export interface BridgeScript {
  /** No window.tabulix at all, as when the page runs outside the program. */
  noBridge?: boolean;
  /** Leave out the drop subscription. */
  noDrop?: boolean;
  replies?: Partial<Record<Method, Reply[]>>;
  /** The base name of a file named on the command line, as the shell passes it. */
  startingName?: string;
}

export interface Call {
  method: Method;
  args: unknown[];
}

// Runs inside the page before its script: answers each of the page's methods
// from its queue of scripted replies, records every call, and lets the test
// hold a reply to look at the busy page, release it, and drop files.
function installBridge(script: BridgeScript & { methods: readonly string[] }): void {
  type R = { value?: unknown; error?: string; hold?: boolean };
  const queues: Record<string, R[]> = JSON.parse(JSON.stringify(script.replies ?? {}));
  const calls: Array<{ method: string; args: unknown[] }> = [];
  const held: Array<() => void> = [];
  let dropCallback: ((x: number, y: number, paths: string[]) => void) | undefined;
  let dropTargetsOnly: boolean | undefined;

  const answer = (method: string, args: unknown[]) => {
    calls.push({ method, args: JSON.parse(JSON.stringify(args)) });
    const reply = (queues[method] ?? []).shift();
    return new Promise((resolve, reject) => {
      const settle = () => {
        if (!reply) reject(new Error(`No scripted reply for ${method}`));
        else if (reply.error !== undefined) reject(new Error(reply.error));
        else resolve(JSON.parse(JSON.stringify(reply.value ?? null)));
      };
      if (reply?.hold) held.push(settle);
      else settle();
    });
  };

  const control = {
    calls,
    queue(method: string, reply: R) {
      (queues[method] ??= []).push(reply);
    },
    heldCount: () => held.length,
    release() {
      const settle = held.shift();
      if (!settle) throw new Error('no held call');
      settle();
    },
    drop(paths: string[]) {
      if (!dropCallback) throw new Error('the page registered no drop callback');
      dropCallback(10, 20, paths);
    },
    dropTargetsOnly: () => dropTargetsOnly,
  };
  (window as unknown as { __bridge: typeof control }).__bridge = control;

  if (script.noBridge) return;
  const App: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const method of script.methods) App[method] = (...args: unknown[]) => answer(method, args);
  const bridge: Record<string, unknown> = { App };
  if (script.startingName !== undefined) bridge.startingName = script.startingName;
  if (!script.noDrop) {
    bridge.onFileDrop = (callback: typeof dropCallback, useDropTarget: boolean) => {
      dropCallback = callback;
      dropTargetsOnly = useDropTarget;
    };
  }
  (window as unknown as { tabulix: unknown }).tabulix = bridge;
}

export interface PageOptions extends BridgeScript {
  width?: number;
  height?: number;
  /** Return as soon as the page has loaded, without waiting for the first call to end. */
  noWait?: boolean;
  /** Run the page's timers on a clock the test advances (page.clock). */
  fakeClock?: boolean;
  /** The desktop's preference the browser reports; dark unless given. */
  colorScheme?: 'dark' | 'light';
}

export const EMPTY_SNAPSHOT = { revision: '', document: null };

/** Opens the page with a scripted bridge; InitialDocument answers "nothing loaded" unless scripted. */
export async function openPage(browser: Browser, url: string, options: PageOptions = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1380, height: options.height ?? 920 },
    locale: 'en-US',
    deviceScaleFactor: 1,
    // The page as a dark desktop shows it; the light theme is asked for where it is tested.
    colorScheme: options.colorScheme ?? 'dark',
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    // Failed loads are reported by URL below.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      errors.push(message.text());
    }
  });
  page.on('response', (response) => {
    // The browser's own favicon request is no resource of the page.
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) {
      errors.push(`${response.status()} ${response.url()}`);
    }
  });
  (page as Page & { errors: string[] }).errors = errors;
  const replies = { ...options.replies };
  replies.InitialDocument ??= [{ value: EMPTY_SNAPSHOT }];
  await page.addInitScript(installBridge, { ...options, replies, methods: METHODS });
  if (options.fakeClock) await page.clock.install();
  await page.goto(url);
  if (!options.noWait) await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Ready');
  return page;
}

export function pageErrors(page: Page): string[] {
  return (page as Page & { errors?: string[] }).errors ?? [];
}

// Test-side helpers for the scripted bridge.
export const bridge = {
  calls: (page: Page) => page.evaluate(() => (window as any).__bridge.calls as Call[]),
  queue: (page: Page, method: Method, reply: Reply) =>
    page.evaluate(([m, r]) => (window as any).__bridge.queue(m, r), [method, reply] as const),
  release: (page: Page) => page.evaluate(() => (window as any).__bridge.release()),
  heldCount: (page: Page) => page.evaluate(() => (window as any).__bridge.heldCount() as number),
  drop: (page: Page, paths: string[]) => page.evaluate((p) => (window as any).__bridge.drop(p), paths),
};

/** Waits until no bridge call is outstanding. */
/** The page is idle: no call pending, and every record of its tables is in (the first frame shows only the first). */
export async function settled(page: Page): Promise<void> {
  await page.waitForFunction(
    () =>
      document.getElementById('status')?.textContent === 'Ready' &&
      !document.getElementById('app')?.classList.contains('busy') &&
      !document.querySelector('#tables [aria-busy]'),
  );
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}
