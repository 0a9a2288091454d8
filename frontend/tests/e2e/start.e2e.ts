import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { bridge, launchBrowser, openPage, pageErrors, startServer } from './harness';
import { snapshot } from './records';

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;

beforeAll(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('start of the page', () => {
  it('shows the empty state with a hidden notice and "Ready" when no file is loaded', async () => {
    const page = await openPage(browser, server.url);
    expect(await page.isVisible('#empty')).toBe(true);
    expect(await page.isHidden('#loaded')).toBe(true);
    expect(await page.isHidden('#notice')).toBe(true);
    expect(await page.textContent('#status')).toBe('Ready');
    expect(await page.textContent('#empty h1')).toBe('Check your CSV before importing it.');
    expect(await page.textContent('.limits')).toBe('Files up to 1 GiB · 1,048,576 records · 16,384 columns');
    expect(await page.title()).toBe('Tabulix');
    // Asked once, with no arguments; the drop subscription covers the whole window.
    expect(await bridge.calls(page)).toEqual([{ method: 'InitialDocument', args: [] }]);
    expect(await page.evaluate(() => (window as any).__bridge.dropTargetsOnly())).toBe(false);
    expect(pageErrors(page)).toEqual([]);
  });

  it('reports a missing desktop backend as an error notice and keeps the empty state', async () => {
    const page = await openPage(browser, server.url, { noBridge: true });
    expect(await page.textContent('#notice')).toBe('Desktop backend is unavailable. Run tabulix.');
    expect(await page.getAttribute('#notice', 'class')).toContain('error');
    expect(await page.isVisible('#empty')).toBe(true);
    // The open button meets the same sentence, since the bridge is looked up at every call.
    await page.click('#open-empty');
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Ready');
    expect(await page.textContent('#notice')).toBe('Desktop backend is unavailable. Run tabulix.');
    expect(pageErrors(page)).toEqual([]);
  });

  it('shows a file the service already holds (named on the command line)', async () => {
    const page = await openPage(browser, server.url, {
      replies: { InitialDocument: [{ value: snapshot('clean') }] },
    });
    expect(await page.isHidden('#empty')).toBe(true);
    expect(await page.textContent('#filename')).toBe('clean.csv');
    expect(await page.getAttribute('#step-diagnose', 'class')).toContain('active');
    // Nothing was reviewed yet, so nothing "changed": the page asks for the first review.
    expect(await page.textContent('#review-hint')).toBe('Review is required before export.');
    expect(await page.textContent('#export-status')).toBe('Review the proposed changes first.');
  });

  it('carries a Content-Security-Policy that allows only its own script and style sheet', async () => {
    const page = await openPage(browser, server.url);
    const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    expect(csp).toContain("default-src 'none'");
    expect(csp).toContain("script-src 'self'");
    expect(csp).toContain("style-src 'self'");
    expect(csp).not.toContain('unsafe');
    const assets = await page.evaluate(() => ({
      scripts: [...document.querySelectorAll('script')].map((s) => [s.type, s.getAttribute('src'), s.hasAttribute('crossorigin')]),
      sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => [l.getAttribute('href'), l.hasAttribute('crossorigin')]),
    }));
    expect(assets.scripts).toHaveLength(1);
    expect(assets.scripts[0]![0]).toBe('module');
    expect(assets.scripts[0]![1]).toMatch(/^\/assets\/[^/]+\.js$/);
    expect(assets.scripts[0]![2]).toBe(true);
    expect(assets.sheets).toHaveLength(1);
    expect(assets.sheets[0]![0]).toMatch(/^\/assets\/[^/]+\.css$/);
    expect(assets.sheets[0]![1]).toBe(true);
  });
});
