// Blockers with a way out: each action sets exactly the controls the user
// would set and makes exactly the one call the user would start, or points at
// the repairs that lift a finding without ticking anything.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, screenshot, settled } from './harness';
import { engineDocument, reviewResult, snapshot } from './records';
import { EXPORT_AND_REPAIR_CONTROLS, SOURCE_CONTROLS } from '../../src/workflow';

const { open } = usePage();

// Every control the user can set: a way out may change only the ones it names.
const CONTROLS = [...SOURCE_CONTROLS, ...EXPORT_AND_REPAIR_CONTROLS];

/** Every control's value (checkboxes as their tick), keyed by id. */
const controls = (page: Page) =>
  page.evaluate(
    (ids) =>
      Object.fromEntries(
        ids.map((id) => {
          const el = document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
          return [id, el instanceof HTMLInputElement && el.type === 'checkbox' ? el.checked : el.value];
        }),
      ),
    CONTROLS,
  );

function changed(before: Record<string, unknown>, after: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.keys(after).filter((k) => after[k] !== before[k]).map((k) => [k, after[k]]));
}

const DEFAULT_OPTIONS = { encoding: 'auto', delimiter: 'auto', header: true, quoteMode: 'strict' };

async function showDocument(doc: string, plan?: string, width = 1380, height = 920): Promise<Page> {
  const page = await open({
    width,
    height,
    replies: {
      InitialDocument: [{ value: snapshot(doc) }],
      Diagnose: [{ value: snapshot(doc) }],
      ...(plan ? { Review: [{ value: reviewResult(plan) }] } : {}),
    },
  });
  if (plan) {
    await page.click('#review');
    await settled(page);
  }
  return page;
}

describe('ways out that diagnose again', () => {
  it.each([
    ['the detected encoding, beside its finding', 'windows1252', undefined, '.finding', 'Use Windows-1252', { 'input-encoding': 'windows1252' }, { encoding: 'windows1252' }],
    ['the detected encoding, beside its blocker', 'windows1252', 'windows1252', '.blockers', 'Use Windows-1252', { 'input-encoding': 'windows1252' }, { encoding: 'windows1252' }],
    ['the best delimiter, beside its finding', 'uncertain', undefined, '.finding', 'Tab · 6 columns · 1.00', { 'input-delimiter': '\t' }, { delimiter: '\t' }],
    ['the runner-up delimiter, on the delimiter card', 'uncertain', undefined, '#summary', 'Comma · 2 columns · 0.96', { 'input-delimiter': ',' }, { delimiter: ',' }],
    ['the best delimiter, beside its blocker', 'uncertain', 'uncertain', '.blockers', 'Tab · 6 columns · 1.00', { 'input-delimiter': '\t' }, { delimiter: '\t' }],
    ['the header option, beside its blocker', 'mixedNoHeader', 'mixedHeadersNoHeader', '.blockers', 'Read the first record as a header', { 'has-header': true }, { header: true }],
  ])('offers %s', async (_what, doc, plan, where, text, controlChange, optionChange) => {
    const page = await showDocument(doc, plan);
    if (doc === 'mixedNoHeader') {
      // The document was diagnosed without a header, so the controls show that; the header repair was ticked for the review.
      await page.uncheck('#has-header');
      await page.click('#diagnose');
      await settled(page);
      await bridge.queue(page, 'Review', { value: reviewResult(plan!) });
      await page.check('#repair-pad');
      await page.click('#review');
      await settled(page);
      await bridge.queue(page, 'Diagnose', { value: snapshot(doc) });
    }
    const start = await controls(page);
    const calls = (await bridge.calls(page)).length;
    await page.click(`${where} button.way-out:text-is("${text}")`);
    await settled(page);

    const made = (await bridge.calls(page)).slice(calls);
    const options = doc === 'mixedNoHeader' ? { ...DEFAULT_OPTIONS, header: false } : DEFAULT_OPTIONS;
    expect(made).toEqual([{ method: 'Diagnose', args: [{ ...options, ...optionChange }] }]);
    expect(changed(start, await controls(page))).toEqual(controlChange);
    expect(await page.isVisible('#literal-warning')).toBe('quoteMode' in optionChange);
    // The answer is applied as every diagnosis is: the review is gone.
    expect(await page.isHidden('#plan')).toBe(true);
    expect(await page.isEnabled('#review')).toBe(true);
  });

  it('offers no literal reading for a file that stops at a limit, not at a quote', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('overLimit') }] } });
    expect(await page.$$eval('button.way-out', (b) => b.map((x) => x.textContent))).toEqual([]);
  });

  it('is dropped, controls untouched, while another call runs', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('uncertain') }],
        Diagnose: [{ value: snapshot('uncertain'), hold: true }],
      },
    });
    await page.click('.finding button.way-out:text-is("Tab · 6 columns · 1.00")');
    const during = await controls(page);
    // The page is inert; a click that still arrives is dropped before it changes anything.
    await page.evaluate(() => (document.querySelector('#summary button.way-out:last-child') as HTMLButtonElement).click());
    expect(await controls(page)).toEqual(during);
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument', 'Diagnose']);
    await bridge.release(page);
    await settled(page);
  });
});

describe('ways out that point at a repair', () => {
  it.each([
    ['uneven records, beside the finding', 'mixed', undefined, '.finding', 'Show the two repairs for uneven rows', ['repair-pad', 'keep-uneven']],
    ['uneven records, beside the blocker', 'mixed', 'mixedBlocked', '.blockers', 'Show the two repairs for uneven rows', ['repair-pad', 'keep-uneven']],
    ['empty and repeated headers', 'mixed', undefined, '.finding', 'Show the header repair', ['repair-headers']],
    ['unreadable records, beside the finding', 'broken', undefined, '.finding', 'Show the two choices for unreadable records', ['keep-malformed', 'leave-out-malformed']],
    ['unreadable records, beside the blocker', 'broken', 'broken', '.blockers', 'Show the two choices for unreadable records', ['keep-malformed', 'leave-out-malformed']],
  ])('shows %s without ticking it or calling the service', async (_what, doc, plan, where, text, ids) => {
    const page = await showDocument(doc, plan, 980, 680);
    // Warning findings open on the user's click (errors are open); their way out stands in the body.
    const group = `.finding:has(button.way-out:text-is("${text}"))`;
    if (where === '.finding' && !(await page.$eval(group, (d) => (d as HTMLDetailsElement).open))) {
      await page.click(`${group} summary`);
    }
    const start = await controls(page);
    const calls = (await bridge.calls(page)).length;
    await page.click(`${where} button.way-out:text-is("${text}") >> nth=0`);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe(ids[0]);
    expect(await page.$$eval('label.repair.attention input', (i) => i.map((x) => x.id))).toEqual(ids);
    const first = await page.$eval(`#${ids[0]}`, (el) => el.closest('label')!.getBoundingClientRect().bottom);
    expect(first).toBeLessThanOrEqual(680 + 1);
    expect(changed(start, await controls(page))).toEqual({});
    expect((await bridge.calls(page)).length).toBe(calls);
    if (plan) expect(await page.isVisible('#plan')).toBe(true);
  });

  it('reaches an action by keyboard, with the focus ring', async () => {
    const page = await showDocument('windows1252');
    let focused = '';
    for (let i = 0; i < 40 && focused !== 'Use Windows-1252'; i++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement?.textContent ?? '');
    }
    expect(focused).toBe('Use Windows-1252');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement!);
      return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
    });
    expect(ring).toBe('solid 2px rgb(132, 197, 250) 3px');
    await page.keyboard.press('Enter');
    await settled(page);
    expect((await bridge.calls(page)).at(-1)).toEqual({ method: 'Diagnose', args: [{ ...DEFAULT_OPTIONS, encoding: 'windows1252' }] });
  });
});

describe('the decoded excerpt of a failed parse', () => {
  it('numbers its lines, keeping the text exactly as decoded; a limit names no failing line', async () => {
    const doc = engineDocument('overLimit');
    const page = await showDocument('overLimit');
    expect(await page.textContent('#raw-text')).toBe(doc.rawPreview);
    const lines = await page.$$eval('#raw-text .excerpt-line', (l) =>
      l.map((x) => ({ line: x.getAttribute('data-line'), failing: x.classList.contains('failing') })),
    );
    expect(lines.map((l) => l.line)).toEqual(['1', '2', '3']);
    expect(lines.filter((l) => l.failing)).toEqual([]);
    expect(await page.$eval('#raw', (d) => (d as HTMLDetailsElement).open)).toBe(false);
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument']);
  });
});

describe('screenshots of each blocker with its way out', () => {
  it('writes them at both sizes', async () => {
    const shots: Array<[string, string, string | undefined, string]> = [
      ['encoding', 'windows1252', 'windows1252', '.blockers'],
      ['delimiter', 'uncertain', 'uncertain', '#summary'],
      ['delimiter-blocker', 'uncertain', 'uncertain', '.blockers'],
      ['parse-error', 'overLimit', 'overLimit', '#raw'],
      ['malformed', 'broken', 'broken', '.blockers'],
      ['uneven', 'mixed', 'mixedBlocked', '.blockers'],
    ];
    for (const [width, height] of [
      [1380, 920],
      [980, 680],
    ] as const) {
      for (const [name, doc, plan, focus] of shots) {
        const page = await showDocument(doc, plan, width, height);
        await page.mouse.move(0, 0);
        await page.$eval(focus, (el) => el.scrollIntoView({ block: 'center' }));
        await screenshot(page, `way-out-${name}-${width}x${height}.png`);
      }
    }
  });
});
