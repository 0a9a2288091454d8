import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, screenshot, settled } from './harness';
import { exportResult, reviewResult, snapshot } from './records';

const { open } = usePage();

/** What the export panel shows of the options of delimited text. */
async function textOptions(page: Page) {
  return page.evaluate(() => {
    const el = (id: string) => document.getElementById(id) as HTMLSelectElement;
    return {
      disabled: ['output-encoding', 'output-delimiter', 'output-ending'].map((id) => el(id).disabled),
      notApplying: el('text-options').classList.contains('not-applying'),
      textHelp: !el('text-help').hidden,
      workbookHelp: !el('workbook-help').hidden,
    };
  });
}

const TEXT = { disabled: [false, false, false], notApplying: false, textHelp: true, workbookHelp: false };
const WORKBOOK = { disabled: [true, true, true], notApplying: true, textHelp: false, workbookHelp: true };

describe('a workbook copy', () => {
  it('is a format choice whose text options are shown as not applying, and back', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
    expect(await page.$$eval('#output-format option', (o) => o.map((x) => [(x as HTMLOptionElement).value, x.textContent]))).toEqual([
      ['csv', 'Delimited text (.csv, .tsv)'],
      ['xlsx', 'Workbook (.xlsx)'],
    ]);
    expect(await textOptions(page)).toEqual(TEXT);
    await page.selectOption('#output-format', 'xlsx');
    expect(await textOptions(page)).toEqual(WORKBOOK);
    await page.selectOption('#output-format', 'csv');
    expect(await textOptions(page)).toEqual(TEXT);
  });

  it('is reviewed with the format alone, lists what a workbook does, and is exported', async () => {
    const plan = reviewResult('mixedWorkbook');
    const done = { ...exportResult('clean'), filename: 'mixed-repaired.xlsx', reportFilename: 'mixed-repaired.xlsx.report.json' };
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('mixed') }], Review: [{ value: plan }], Export: [{ value: done }] },
    });
    // The text options as the user left them are not sent.
    await page.selectOption('#output-delimiter', ';');
    await page.selectOption('#output-format', 'xlsx');
    for (const id of ['repair-headers', 'repair-pad', 'repair-formulas']) await page.check(`#${id}`);
    await page.click('#review');
    await settled(page);
    const review = (await bridge.calls(page)).find((c) => c.method === 'Review')!;
    expect(review.args[2]).toEqual({ encoding: '', delimiter: '', lineEnding: '', format: 'xlsx' });

    const kinds = await page.$$eval('#plan .change-list li strong', (s) => s.map((x) => x.textContent));
    expect(kinds).toContain(`${plan.plan.changes.find((c) => c.kind === 'formula-text')!.count} formula text`);
    expect(kinds).not.toContain(expect.stringMatching(/formula prefix|delimiter|encoding/));
    expect(await page.isDisabled('#export')).toBe(false);
    // No apostrophe in the copy's cells: the after table shows the cell as the source has it.
    expect(await page.$$eval('#tables td', (td) => td.some((x) => x.textContent!.startsWith("'=")))).toBe(false);
    await screenshot(page, 'workbook-review-1380x920.png');

    await page.click('#export');
    await settled(page);
    expect(await page.evaluate(() => document.getElementById('notice')!.firstChild!.textContent)).toBe(
      'Saved mixed-repaired.xlsx and mixed-repaired.xlsx.report.json. Original unchanged. Nothing remains.',
    );
  });

  it('names a cell too long for a workbook and points at the format, which holds it as delimited text', async () => {
    const blocked = reviewResult('mixedWorkbook');
    const sentence = 'Record 3, field 2 holds 40,000 characters; a workbook cell holds at most 32,767.';
    blocked.plan.canExport = false;
    blocked.plan.blockers = [sentence];
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('mixed') }], Review: [{ value: blocked }] },
    });
    await page.selectOption('#output-format', 'xlsx');
    await page.click('#review');
    await settled(page);
    expect(await page.$$eval('#plan .blockers li', (li) => li.map((x) => x.textContent))).toEqual([sentence]);
    expect(await page.isDisabled('#export')).toBe(true);
    const calls = (await bridge.calls(page)).length;
    await page.click('.blockers button.way-out:text-is("Show the export format")');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('output-format');
    expect(await page.$eval('label[for="output-format"]', (l) => l.classList.contains('attention'))).toBe(true);
    expect(await page.inputValue('#output-format')).toBe('xlsx');  // pointed at, not changed
    expect((await bridge.calls(page)).length).toBe(calls);
  });

  it('is the way out of a cell a spreadsheet would convert: chosen as the user would, in view, and a review thrown away', async () => {
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('uneven') }], Review: [{ value: reviewResult('clean') }] },
    });
    await page.check('#keep-uneven');
    await page.click('#review');
    await settled(page);
    const text = 'Export a workbook (.xlsx) that keeps the text';
    const finding = `.finding:has(button.way-out:text-is("${text}"))`;
    await page.click(`${finding} summary`);
    const calls = (await bridge.calls(page)).length;
    await page.click(`${finding} button.way-out`);
    expect(await page.inputValue('#output-format')).toBe('xlsx');
    expect(await textOptions(page)).toEqual(WORKBOOK);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('output-format');
    expect(await page.isHidden('#plan')).toBe(true);
    expect(await page.isDisabled('#export')).toBe(true);
    expect((await bridge.calls(page)).length).toBe(calls);
  });
});
