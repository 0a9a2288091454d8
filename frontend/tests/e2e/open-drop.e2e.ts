import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, pageErrors, settled } from './harness';
import { reviewResult, snapshot } from './records';

const { open } = usePage();

const FRESH = { encoding: 'auto', delimiter: 'auto', header: true, quoteMode: 'strict' };

async function controls(page: Page) {
  return page.evaluate(() => {
    const value = (id: string) => (document.getElementById(id) as HTMLSelectElement).value;
    const checked = (id: string) => (document.getElementById(id) as HTMLInputElement).checked;
    const text = (id: string) =>
      (document.getElementById(id) as HTMLSelectElement).selectedOptions[0]?.textContent;
    return {
      encoding: text('input-encoding'),
      delimiter: text('input-delimiter'),
      header: checked('has-header'),
      quote: text('quote-mode'),
      outputDelimiter: value('output-delimiter'),
      repairs: ['repair-headers', 'repair-pad', 'repair-formulas', 'keep-uneven'].map(checked),
    };
  });
}

/** A page showing the mixed fixture after a review that can export (uneven rows kept). */
async function reviewedPage(): Promise<Page> {
  const page = await open({
    replies: {
      InitialDocument: [{ value: snapshot('mixed', 'r'.repeat(32)) }],
      Review: [{ value: reviewResult('mixedKeep', 't'.repeat(32)) }],
    },
  });
  await page.check('#keep-uneven');
  await page.click('#review');
  await settled(page);
  expect(await page.isEnabled('#export')).toBe(true);
  return page;
}

describe('opening a file by dialog', () => {
  it('opens with fixed fresh-file choices, whatever the controls show, and resets them', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        OpenFile: [{ value: snapshot('mixed') }],
      },
    });
    await page.selectOption('#input-delimiter', ';');
    await page.selectOption('#quote-mode', 'literal');
    await page.uncheck('#has-header');
    await page.selectOption('#output-delimiter', '|');
    await page.check('#repair-pad');
    await page.click('#open');
    await settled(page);

    const calls = await bridge.calls(page);
    expect(calls.at(-1)).toEqual({ method: 'OpenFile', args: [FRESH] });
    expect(await page.textContent('#filename')).toBe('mixed.csv');
    expect(await controls(page)).toEqual({
      encoding: 'Detect automatically',
      delimiter: 'Detect automatically',
      header: true,
      quote: 'Strict CSV quoting',
      outputDelimiter: '|', // the export options keep their values
      repairs: [false, false, false, false],
    });
    expect(await page.isHidden('#literal-warning')).toBe(true);
    expect(await page.isEnabled('#review')).toBe(true);
    expect(pageErrors(page)).toEqual([]);
  });

  it('changes nothing when the dialog is cancelled over a reviewed document', async () => {
    const page = await reviewedPage();
    await page.selectOption('#input-encoding', 'utf8');
    await bridge.queue(page, 'Diagnose', { value: snapshot('mixed', 'r'.repeat(32)) });
    await page.click('#diagnose');
    await settled(page);
    await page.check('#keep-uneven');
    await bridge.queue(page, 'Review', { value: reviewResult('mixedKeep', 't'.repeat(32)) });
    await page.click('#review');
    await settled(page);

    const markup = () => page.evaluate(() => document.getElementById('app')!.innerHTML);
    const before = { markup: await markup(), controls: await controls(page) };
    await bridge.queue(page, 'OpenFile', { value: null });
    await page.click('#open');
    await settled(page);
    expect({ markup: await markup(), controls: await controls(page) }).toEqual(before);
    expect(await page.isEnabled('#export')).toBe(true);
    expect(await page.isHidden('#notice')).toBe(true);
    expect((await controls(page)).encoding).toBe('UTF-8');
  });

  it('shows the service\'s sentence when opening fails, keeping what was on show', async () => {
    const page = await reviewedPage();
    await bridge.queue(page, 'OpenFile', { error: 'File is larger than 16 MiB' });
    await page.click('#open');
    await settled(page);
    expect(await page.textContent('#notice')).toBe('File is larger than 16 MiB');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect(await page.textContent('#filename')).toBe('mixed.csv');
    expect(await page.isEnabled('#export')).toBe(true);
    expect(await page.textContent('#status')).toBe('Ready');
  });
});

describe('dropping files', () => {
  it('loads one dropped file with fresh-file choices and shows the reset controls', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        LoadFile: [{ value: snapshot('mixed') }],
      },
    });
    await page.selectOption('#input-delimiter', ';');
    await page.selectOption('#quote-mode', 'literal');
    expect(await page.isVisible('#literal-warning')).toBe(true);
    await bridge.drop(page, ['/home/user/data/mixed.csv']);
    await settled(page);
    const calls = await bridge.calls(page);
    expect(calls.at(-1)).toEqual({ method: 'LoadFile', args: ['/home/user/data/mixed.csv', FRESH] });
    const shown = await controls(page);
    expect([shown.encoding, shown.delimiter, shown.header, shown.quote]).toEqual([
      'Detect automatically',
      'Detect automatically',
      true,
      'Strict CSV quoting',
    ]);
    expect(await page.isHidden('#literal-warning')).toBe(true);
    expect(await page.textContent('#filename')).toBe('mixed.csv');
  });

  it.each([
    [[]],
    [['/a.csv', '/b.csv']],
  ])('refuses a drop of %j with a notice and no call', async (paths) => {
    const page = await reviewedPage();
    const callsBefore = (await bridge.calls(page)).length;
    const markup = await page.evaluate(() => document.querySelector('#loaded')!.innerHTML);
    await bridge.drop(page, paths);
    expect(await page.textContent('#notice')).toBe('Drop one CSV, TSV or TXT file at a time.');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect((await bridge.calls(page)).length).toBe(callsBefore);
    expect(await page.evaluate(() => document.querySelector('#loaded')!.innerHTML)).toBe(markup);
  });

  it('keeps the previous document and review when a drop fails, the choices reset', async () => {
    const page = await reviewedPage();
    await bridge.queue(page, 'LoadFile', { error: 'Choose a .csv, .tsv or .txt file' });
    await bridge.drop(page, ['/tmp/picture.png']);
    await settled(page);
    expect(await page.textContent('#notice')).toBe('Choose a .csv, .tsv or .txt file');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect(await page.textContent('#filename')).toBe('mixed.csv');
    expect(await page.isVisible('#plan')).toBe(true);
    expect(await page.isEnabled('#export')).toBe(true);
    // The reset ran before the call: keep-uneven, ticked for the review, is unticked now.
    expect((await controls(page)).repairs).toEqual([false, false, false, false]);
  });

  it('clears an old notice only after a successful load', async () => {
    const page = await open({ noBridge: false, replies: { LoadFile: [{ value: snapshot('clean') }] } });
    await bridge.drop(page, ['/x.csv', '/y.csv']);
    expect(await page.isVisible('#notice')).toBe(true);
    await bridge.drop(page, ['/x.csv']);
    await settled(page);
    expect(await page.isHidden('#notice')).toBe(true);
    expect(await page.textContent('#filename')).toBe('clean.csv');
  });
});

describe('one call at a time', () => {
  it('makes the page inert while a call runs, and ignores drops and clicks meanwhile', async () => {
    const page = await open({
      replies: { OpenFile: [{ value: snapshot('clean'), hold: true }] },
    });
    await page.click('#open-empty');
    await page.waitForFunction(() => (window as any).__bridge.heldCount() === 1);

    const busy = await page.evaluate(() => {
      const app = document.getElementById('app')!;
      const button = document.getElementById('open')!;
      return {
        inert: app.inert,
        busy: app.classList.contains('busy'),
        status: document.getElementById('status')!.textContent,
        opacity: getComputedStyle(button).opacity,
        pointerEvents: getComputedStyle(button).pointerEvents,
      };
    });
    expect(busy).toEqual({ inert: true, busy: true, status: 'Working locally…', opacity: '0.55', pointerEvents: 'none' });

    // A pointer click and a key press reach nothing; a drop is ignored without a message.
    const box = (await page.locator('#open').boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await bridge.drop(page, ['/other.csv']);
    await bridge.drop(page, ['/a.csv', '/b.csv']);
    expect(await page.isHidden('#notice')).toBe(true);
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument', 'OpenFile']);

    await bridge.release(page);
    await settled(page);
    expect(await page.evaluate(() => document.getElementById('app')!.inert)).toBe(false);
    expect(await page.textContent('#filename')).toBe('clean.csv');
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument', 'OpenFile']);
  });

  it('ends the busy state after a failure too', async () => {
    const page = await open({ replies: { OpenFile: [{ error: 'Cannot open the file: permission denied', hold: true }] } });
    await page.click('#open-empty');
    await page.waitForFunction(() => (window as any).__bridge.heldCount() === 1);
    await bridge.release(page);
    await settled(page);
    expect(await page.evaluate(() => document.getElementById('app')!.classList.contains('busy'))).toBe(false);
    expect(await page.textContent('#notice')).toBe('Cannot open the file: permission denied');
    expect(await page.isVisible('#empty')).toBe(true);
  });
});
