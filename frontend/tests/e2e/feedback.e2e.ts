// Feedback and orientation: the progress indicator past its delay, the
// start-up load state, the plan and the export notice brought into view, and
// Ctrl+O. The page's timers run on a clock the test advances, so the delay is
// checked exactly and not raced.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { exportResult, reviewResult, snapshot } from './records';

const { open } = usePage();

const FRESH = { encoding: 'auto', delimiter: 'auto', header: true, quoteMode: 'strict' };

const progress = (page: Page) =>
  page.evaluate(() => {
    const el = document.getElementById('progress')!;
    return el.hidden ? null : document.getElementById('progress-text')!.textContent;
  });

/** Stops the page's clock where it stands; timers then fire only as the test advances it. */
async function pauseClock(page: Page): Promise<void> {
  // A little ahead, so the page's clock has not passed it by the time it applies.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

const inView = (page: Page, selector: string) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0;
  });

describe('the progress indicator', () => {
  it.each([
    ['a dropped file', 'Loading sales.csv…', async (page: Page) => bridge.drop(page, ['C:\\Users\\ann\\sales.csv'])],
    ['a diagnosis', 'Diagnosing clean.csv…', async (page: Page) => page.click('#diagnose')],
    ['a review', 'Reviewing…', async (page: Page) => page.click('#review')],
    ['the open dialog', 'Opening a file…', async (page: Page) => page.click('#open')],
  ])('names %s once the call has run 150 ms, and goes with its answer', async (_what, label, start) => {
    const held = { value: snapshot('clean'), hold: true };
    const page = await open({
      fakeClock: true,
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        LoadFile: [held],
        Diagnose: [held],
        OpenFile: [held],
        Review: [{ value: reviewResult('clean'), hold: true }],
      },
    });
    await pauseClock(page);
    await start(page);
    expect(await bridge.heldCount(page)).toBe(1);
    await page.clock.runFor(149);
    expect(await progress(page)).toBeNull();
    await page.clock.runFor(2);
    expect(await progress(page)).toBe(label);
    expect(await inView(page, '#progress')).toBe(true);
    await bridge.release(page);
    await page.clock.resume();
    await settled(page);
    expect(await progress(page)).toBeNull();
  });

  it('never shows for a call answered within the delay', async () => {
    const page = await open({
      fakeClock: true,
      replies: { InitialDocument: [{ value: snapshot('clean') }], Review: [{ value: reviewResult('clean') }] },
    });
    await page.click('#review');
    await settled(page);
    await page.clock.runFor(1000);
    expect(await progress(page)).toBeNull();
  });

  it('names writing the copy during an export', async () => {
    const page = await open({
      fakeClock: true,
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        Review: [{ value: reviewResult('clean') }],
        Export: [{ value: exportResult('clean'), hold: true }],
      },
    });
    await page.click('#review');
    await settled(page);
    await page.click('#export');
    await page.clock.runFor(151);
    expect(await progress(page)).toBe('Writing the copy…');
    await bridge.release(page);
    await settled(page);
  });
});

describe('the start-up load', () => {
  it('replaces the empty screen with its loading state while a file named at start loads', async () => {
    const page = await open({ fakeClock: true, noWait: true, replies: { InitialDocument: [{ value: snapshot('clean'), hold: true }] } });
    await page.waitForFunction(() => (window as any).__bridge.heldCount() === 1);
    await page.clock.runFor(151);
    expect(await page.isHidden('#empty')).toBe(true);
    expect(await page.textContent('#starting')).toContain('Loading the file named at start…');
    expect(await page.isVisible('#starting')).toBe(true);
    await bridge.release(page);
    await settled(page);
    expect(await page.isHidden('#starting')).toBe(true);
    expect(await page.isVisible('#loaded')).toBe(true);
    expect(await page.isHidden('#empty')).toBe(true);
  });

  it('names the file the shell was started with from the first frame, before any delay', async () => {
    const page = await open({
      fakeClock: true,
      noWait: true,
      startingName: 'sales <2024>.csv',
      replies: { InitialDocument: [{ value: snapshot('clean'), hold: true }] },
    });
    await page.waitForFunction(() => (window as any).__bridge.heldCount() === 1);
    expect(await page.isHidden('#empty')).toBe(true);
    expect(await page.textContent('#starting')).toContain('Loading sales <2024>.csv…');
    await bridge.release(page);
    await settled(page);
    expect(await page.isVisible('#loaded')).toBe(true);
  });

  it('keeps the empty screen when no file was named, and returns to it when the slow answer is empty', async () => {
    const quick = await open({ fakeClock: true });
    await quick.clock.runFor(1000);
    expect(await quick.isVisible('#empty')).toBe(true);
    expect(await quick.isHidden('#starting')).toBe(true);

    const slow = await open({ fakeClock: true, noWait: true, replies: { InitialDocument: [{ value: { revision: '', document: null }, hold: true }] } });
    await slow.waitForFunction(() => (window as any).__bridge.heldCount() === 1);
    await slow.clock.runFor(151);
    expect(await slow.isVisible('#starting')).toBe(true);
    await bridge.release(slow);
    await settled(slow);
    expect(await slow.isVisible('#empty')).toBe(true);
    expect(await slow.isHidden('#starting')).toBe(true);
  });
});

describe('orientation after review and export', () => {
  it.each([
    [1380, 920],
    [980, 680],
  ])('brings the plan heading into view after a review at %i x %i', async (width, height) => {
    const page = await open({
      width,
      height,
      replies: { InitialDocument: [{ value: snapshot('mixed') }], Review: [{ value: reviewResult('mixedRepaired') }] },
    });
    await page.click('#review');
    await settled(page);
    expect(await inView(page, '#plan h3')).toBe(true);
    expect(await page.textContent('#plan h3')).toBe('Exactly what will be applied');
  });

  it('shows the success notice where the user is after an export from the bottom of the page', async () => {
    const page = await open({
      width: 980,
      height: 680,
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        Review: [{ value: reviewResult('clean') }],
        Export: [{ value: exportResult('clean') }],
      },
    });
    await page.click('#review');
    await settled(page);
    await page.$eval('.exportbar', (el) => el.scrollIntoView({ block: 'end' }));
    expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(300);
    const bar = () => page.$eval('.exportbar', (el) => Math.round(el.getBoundingClientRect().top));
    const place = await bar();
    await page.click('#export');
    await settled(page);
    expect(await page.textContent('#notice')).toMatch(/^Saved /);
    expect(await inView(page, '#notice')).toBe(true);
    // Nothing moved: the export bar is still where the user left it.
    expect(await bar()).toBe(place);
  });
});

describe('Ctrl+O', () => {
  it('opens the file dialog from the empty screen and from a loaded file, one call at a time', async () => {
    const page = await open({ replies: { OpenFile: [{ value: snapshot('clean') }, { value: null, hold: true }] } });
    await page.keyboard.press('Control+o');
    await settled(page);
    expect(await page.isVisible('#loaded')).toBe(true);

    await page.keyboard.press('Control+O');
    expect(await bridge.heldCount(page)).toBe(1);
    await page.keyboard.press('Control+o'); // while the dialog is open: dropped
    await bridge.release(page);
    await settled(page);
    const calls = (await bridge.calls(page)).filter((c) => c.method === 'OpenFile');
    expect(calls).toEqual([
      { method: 'OpenFile', args: [FRESH] },
      { method: 'OpenFile', args: [FRESH] },
    ]);
  });

  it('leaves other shortcuts alone', async () => {
    const page = await open();
    for (const key of ['o', 'Control+Shift+O', 'Alt+o', 'Control+p']) await page.keyboard.press(key);
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument']);
  });
});
