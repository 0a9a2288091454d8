// A long call on a large file: past a second the progress line shows how far
// the service has come, with a bar and a Cancel button that stay usable while
// the page is inert; a cancelled call leaves the page exactly as it was. The
// service is a scripted slow one: its call is held while the test advances
// the page's clock and answers each progress question in turn.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, screenshot, settled } from './harness';
import { exportResult, reviewResult, snapshot } from './records';

const { open } = usePage();

const at = (step: string, fraction: number) => ({ value: { active: true, step, fraction } });

/** What the progress line shows, or null while it is hidden. */
const line = (page: Page) =>
  page.evaluate(() => {
    const el = (id: string) => document.getElementById(id)!;
    const bar = el('progress-bar');
    const cancel = el('cancel-call') as HTMLButtonElement;
    if (el('progress').hidden) return null;
    return {
      text: el('progress-text').textContent,
      bar: bar.hidden ? null : `${bar.getAttribute('aria-valuenow')} ${bar.getAttribute('aria-valuetext')}`,
      fill: bar.hidden ? null : el('progress-fill').style.width,
      cancel: cancel.hidden ? null : cancel.disabled ? 'disabled' : 'enabled',
      focused: document.activeElement === cancel,
    };
  });

const methods = async (page: Page) => (await bridge.calls(page)).map((c) => c.method);

/** Stops the page's clock; its timers then fire only as the test advances it. */
async function pauseClock(page: Page): Promise<void> {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

/** What the page shows of the file and its review, to compare before and after. */
const onShow = (page: Page) =>
  page.evaluate(() => {
    const el = (id: string) => document.getElementById(id) as HTMLInputElement;
    return {
      filename: el('filename').textContent,
      info: el('file-info').textContent,
      delimiter: (el('input-delimiter') as unknown as HTMLSelectElement).value,
      header: el('has-header').checked,
      pad: el('repair-pad').checked,
      plan: !el('plan').hidden,
      export: !(el('export') as unknown as HTMLButtonElement).disabled,
      tables: document.getElementById('tables')!.innerHTML.length,
    };
  });

describe('a long load', () => {
  it('shows its fraction and Cancel after a second, and a cancel keeps the file on show', async () => {
    const page = await open({
      fakeClock: true,
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        LoadFile: [{ error: 'Opening cancelled. Nothing was changed', hold: true }],
        Progress: [at('read', 0.372), at('parse', 0.6), at('parse', 0.61)],
        Cancel: [{ value: null }],
      },
    });
    // Choices of the user's own, which a dropped file would reset once loaded.
    await page.selectOption('#input-delimiter', ';');
    await page.uncheck('#has-header');
    const before = await onShow(page);
    await pauseClock(page);
    await bridge.drop(page, ['/home/ann/huge.csv']);

    await page.clock.runFor(999);
    expect(await line(page)).toEqual({ text: 'Loading huge.csv…', bar: null, fill: null, cancel: null, focused: false });
    expect(await methods(page)).not.toContain('Progress');

    await page.clock.runFor(2);
    await page.waitForFunction(() => !document.getElementById('progress-bar')!.hidden);
    expect(await line(page)).toEqual({
      text: 'Reading… 37%',
      bar: '37 Reading… 37%',
      fill: '37%',
      cancel: 'enabled',
      focused: true,
    });
    // The page is inert; the progress line is not part of it.
    expect(await page.evaluate(() => document.getElementById('app')!.inert)).toBe(true);
    expect(await page.evaluate(() => document.getElementById('app')!.contains(document.getElementById('progress')))).toBe(false);
    expect(await page.evaluate(() => document.getElementById('progress')!.getAttribute('aria-live'))).toBe('off');

    await page.clock.runFor(250);
    await page.waitForFunction(() => document.getElementById('progress-text')!.textContent === 'Parsing… 60%');
    await screenshot(page, 'progress-load.png');

    await page.click('#cancel-call');
    expect(await methods(page)).toContain('Cancel');
    expect(await line(page)).toMatchObject({ text: 'Cancelling…', cancel: 'disabled' });
    // A late answer of the service does not take the line back from "Cancelling…".
    await page.clock.runFor(250);
    expect(await line(page)).toMatchObject({ text: 'Cancelling…', bar: '61 Parsing… 61%' });

    await bridge.release(page);
    await page.clock.resume();
    await settled(page);
    expect(await line(page)).toBeNull();
    expect(await page.textContent('#notice')).toBe('Opening cancelled. Nothing was changed');
    expect(await page.evaluate(() => document.getElementById('notice')!.classList.contains('error'))).toBe(false);
    expect(await onShow(page)).toEqual(before);
    expect(await page.evaluate(() => document.getElementById('progress')!.getAttribute('aria-live'))).toBe('polite');
  });

  it('keeps the spinner alone where the service cannot say how far it has come', async () => {
    const page = await open({
      fakeClock: true,
      replies: { InitialDocument: [{ value: snapshot('clean') }], Diagnose: [{ value: snapshot('clean'), hold: true }] },
    });
    await pauseClock(page);
    await page.click('#diagnose');
    await page.clock.runFor(3000); // Progress has no scripted answer: it fails
    expect(await line(page)).toEqual({ text: 'Diagnosing clean.csv…', bar: null, fill: null, cancel: null, focused: false });
    expect((await methods(page)).filter((m) => m === 'Progress')).toHaveLength(1);
    await bridge.release(page);
    await page.clock.resume();
    await settled(page);
    expect(await page.isHidden('#notice')).toBe(true);
  });
});

describe('a long review or export, cancelled', () => {
  it.each([
    ['a review', 'click', 'review', { error: 'Review cancelled. Nothing was changed', hold: true }, 'Reviewing… 42%', 'Review cancelled. Nothing was changed'],
    ['an export', 'Escape', 'write', { value: { cancelled: true, filename: '', reportFilename: '', remaining: null }, hold: true }, 'Writing the copy… 42%', 'Export cancelled. No files were created.'],
  ])('%s by %s leaves the reviewed plan and says so', async (what, how, step, reply, text, notice) => {
    const page = await open({
      fakeClock: true,
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        Review: [{ value: reviewResult('clean') }, ...(what === 'a review' ? [reply] : [])],
        Export: what === 'an export' ? [reply] : [{ value: exportResult('clean') }],
        Progress: [at(step, 0.42), at(step, 0.5)],
        Cancel: [{ value: null }],
      },
    });
    await page.check('#repair-pad');
    await page.click('#review');
    await settled(page);
    const before = await onShow(page);
    expect(before.export).toBe(true);
    await pauseClock(page);
    await page.click(what === 'a review' ? '#review' : '#export');
    await page.clock.runFor(1001);
    await page.waitForFunction((t) => document.getElementById('progress-text')!.textContent === t, text);
    if (how === 'click') await page.click('#cancel-call');
    else await page.keyboard.press('Escape');
    expect(await methods(page)).toContain('Cancel');
    await bridge.release(page);
    await page.clock.resume();
    await settled(page);
    expect(await page.textContent('#notice')).toBe(notice);
    expect(await page.evaluate(() => document.getElementById('notice')!.classList.contains('error'))).toBe(false);
    expect(await onShow(page)).toEqual(before);
  });
});
