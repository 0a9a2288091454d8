import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { reviewResult, snapshot } from './records';

const { open } = usePage();

const REVISION = '0123456789abcdef0123456789abcdef';

async function reviewed(): Promise<Page> {
  const page = await open({
    replies: {
      InitialDocument: [{ value: snapshot('mixed', REVISION) }],
      Review: [{ value: reviewResult('mixedKeep') }],
    },
  });
  await page.check('#keep-uneven');
  await page.click('#review');
  await settled(page);
  return page;
}

async function reviewState(page: Page) {
  return page.evaluate(() => {
    const el = (id: string) => document.getElementById(id) as HTMLButtonElement;
    return {
      planShown: !el('plan').hidden,
      review: !el('review').disabled,
      export: !el('export').disabled,
      compare: !el('compare-tab').disabled,
      comparison: el('tables').classList.contains('comparison'),
      sourcePressed: el('source-tab').getAttribute('aria-pressed'),
      stepReview: el('step-review').classList.contains('active'),
      stepExport: el('step-export').classList.contains('active'),
      hint: el('review-hint').textContent,
      status: el('export-status').textContent,
    };
  });
}

const REVIEWED = {
  planShown: true,
  review: true,
  export: true,
  compare: true,
  comparison: true,
  sourcePressed: 'false',
  stepReview: true,
  stepExport: false,
  hint: 'No cell text changes; see the plan for how the copy is written.',
  status: 'Reviewed. Original rows and cell text are preserved except for your selected content changes.',
};

const INVALIDATED = {
  planShown: false,
  review: true,
  export: false,
  compare: false,
  comparison: false,
  sourcePressed: 'true',
  stepReview: false,
  stepExport: false,
  hint: 'Options changed. Review again before export.',
  status: 'Review the current options before export.',
};

describe('a change after a review throws the review away', () => {
  it('sends the revision, repairs and export options read at the click', async () => {
    const page = await reviewed();
    expect(await reviewState(page)).toEqual(REVIEWED);
    const review = (await bridge.calls(page)).find((c) => c.method === 'Review')!;
    expect(review.args).toEqual([
      REVISION,
      {
        headers: false,
        padRows: false,
        keepUneven: true,
        formulaProtection: false,
        padBlankRows: false,
        keepLongRows: false,
        leaveOutLongRows: false,
        keepMalformed: false,
        leaveOutMalformed: false,
        skipPreamble: false,
      },
      { encoding: 'utf8bom', delimiter: ',', lineEnding: '\r\n', format: 'csv' },
    ]);
  });

  it.each([
    ['output-format', (p: Page) => p.selectOption('#output-format', 'xlsx')],
    ['output-encoding', (p: Page) => p.selectOption('#output-encoding', 'utf8')],
    ['output-delimiter', (p: Page) => p.selectOption('#output-delimiter', '\t')],
    ['output-ending', (p: Page) => p.selectOption('#output-ending', { index: 1 })],
    ['repair-headers', (p: Page) => p.check('#repair-headers')],
    ['repair-pad', (p: Page) => p.check('#repair-pad')],
    ['repair-formulas', (p: Page) => p.check('#repair-formulas')],
    ['keep-uneven', (p: Page) => p.uncheck('#keep-uneven')],
  ])('a change of %s invalidates it and leaves review enabled', async (_id, change) => {
    const page = await reviewed();
    await change(page);
    expect(await reviewState(page)).toEqual(INVALIDATED);
  });

  it.each([
    ['input-encoding', (p: Page) => p.selectOption('#input-encoding', 'windows1252')],
    ['input-delimiter', (p: Page) => p.selectOption('#input-delimiter', ';')],
    ['has-header', (p: Page) => p.uncheck('#has-header')],
    ['quote-mode', (p: Page) => p.selectOption('#quote-mode', 'literal')],
  ])('a change of %s also disables review until the next diagnosis', async (_id, change) => {
    const page = await reviewed();
    await change(page);
    expect(await reviewState(page)).toEqual({
      ...INVALIDATED,
      review: false,
      hint: 'Diagnose with the new source choices first.',
    });
    await bridge.queue(page, 'Diagnose', { value: snapshot('mixed') });
    await page.click('#diagnose');
    await settled(page);
    // A new document: nothing of it was reviewed, so the page asks for its first review.
    expect(await reviewState(page)).toEqual({
      ...INVALIDATED,
      hint: 'Review is required before export.',
      status: 'Review the proposed changes first.',
    });
  });

  it('diagnoses with the choices the controls show and clears the notice first', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('mixed') }],
        Diagnose: [{ error: 'Cannot decode the file as UTF-8: invalid byte at offset 7' }, { value: snapshot('mixedNoHeader') }],
      },
    });
    await page.selectOption('#input-encoding', 'utf8');
    await page.selectOption('#input-delimiter', '\t');
    await page.uncheck('#has-header');
    await page.selectOption('#quote-mode', 'literal');
    await page.click('#diagnose');
    await settled(page);
    expect(await page.textContent('#notice')).toBe('Cannot decode the file as UTF-8: invalid byte at offset 7');
    expect(await page.isEnabled('#review')).toBe(false);
    await page.click('#diagnose');
    await settled(page);
    expect(await page.isHidden('#notice')).toBe(true);
    const diagnoses = (await bridge.calls(page)).filter((c) => c.method === 'Diagnose');
    expect(diagnoses.at(-1)!.args).toEqual([{ encoding: 'utf8', delimiter: '\t', header: false, quoteMode: 'literal' }]);
    expect(await page.isEnabled('#review')).toBe(true);
  });

  it('returns to the source table from the comparison on invalidation and by the tab', async () => {
    const page = await reviewed();
    await page.click('#source-tab');
    expect(await page.textContent('#tables h3')).toBe('Source');
    expect(await page.getAttribute('#compare-tab', 'aria-pressed')).toBe('false');
    await page.click('#compare-tab');
    expect(await page.$$eval('#tables h3', (h) => h.map((x) => x.textContent))).toEqual(['Before', 'After']);
    // Tab clicks never call the service.
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument', 'Review']);
  });
});

describe('controls that answer each other', () => {
  it('pad and keep-uneven exclude each other only when ticked', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
    const ticks = () =>
      page.evaluate(() => [
        (document.getElementById('repair-pad') as HTMLInputElement).checked,
        (document.getElementById('keep-uneven') as HTMLInputElement).checked,
      ]);
    await page.check('#repair-pad');
    expect(await ticks()).toEqual([true, false]);
    await page.check('#keep-uneven');
    expect(await ticks()).toEqual([false, true]);
    await page.check('#repair-pad');
    expect(await ticks()).toEqual([true, false]);
    await page.uncheck('#repair-pad');
    expect(await ticks()).toEqual([false, false]);
    await page.check('#keep-uneven');
    await page.uncheck('#keep-uneven');
    expect(await ticks()).toEqual([false, false]);
  });

  it('shows the literal-quote caution exactly while literal quoting is chosen', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
    expect(await page.isHidden('#literal-warning')).toBe(true);
    await page.selectOption('#quote-mode', 'literal');
    expect(await page.textContent('#literal-warning')).toBe(
      "Explicit interpretation: quotes become ordinary characters and every line becomes a record. Multiline quoted cells may split. Compare carefully; this does not recover the author's intent.",
    );
    expect(await page.isVisible('#literal-warning')).toBe(true);
    await page.selectOption('#quote-mode', 'strict');
    expect(await page.isHidden('#literal-warning')).toBe(true);
  });

  it.each([
    [0, '\r\n'],
    [1, '\n'],
  ])('line-ending option %i sends %j', async (index, lineEnding) => {
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('clean') }], Review: [{ value: reviewResult('clean') }] },
    });
    await page.selectOption('#output-ending', { index });
    await page.selectOption('#output-delimiter', '\t');
    await page.click('#review');
    await settled(page);
    const review = (await bridge.calls(page)).find((c) => c.method === 'Review')!;
    expect(review.args[2]).toEqual({ encoding: 'utf8bom', delimiter: '\t', lineEnding, format: 'csv' });
  });
});
