// What the window says about a file and its copy is true for that file: the
// record-length findings and their choices, what remains after a review and
// an export, the output delimiter that follows the source, and the bytes the
// copy will hold. Every plan and document here is the real engine's.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, pageErrors, settled } from './harness';
import { engineDocument, reviewResult, snapshot } from './records';

const { open } = usePage();

async function reviewWith(name: string, plan: string, tick: string[] = []): Promise<Page> {
  const page = await open({
    replies: { InitialDocument: [{ value: snapshot(name) }], Review: [{ value: reviewResult(plan) }] },
  });
  for (const id of tick) await page.check(`#${id}`);
  await page.click('#review');
  await settled(page);
  return page;
}

const remaining = (page: Page) =>
  page.$$eval('#plan .remaining-list li', (items) =>
    items.map((li) => ({
      title: li.querySelector('strong')!.textContent,
      count: li.querySelector('.finding-count')!.textContent,
      where: li.querySelector('.where')?.textContent ?? '',
      way: li.querySelector('button')?.textContent ?? li.querySelector('small')?.textContent ?? '',
    })),
  );

describe('records of the wrong length', () => {
  it('name each record with its own field count, and a blank record once', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('uneven') }] } });
    const groups = await page.$$eval('#issues details.finding', (all) =>
      all.map((d) => [d.querySelector('strong')!.textContent, d.querySelector('.locations')?.textContent ?? '']),
    );
    expect(groups).toEqual([
      ['blank row', 'R4'],
      ['identifier risk', 'R3 C4 · R6 C4'],
      ['long row', 'R3 (5 fields)'],
      ['uneven row', 'R2 (3 fields) · R5 (2 fields)'],
    ]);
    const uneven = await page.$eval('#issues details.finding:last-child > p', (p) => p.textContent);
    expect(uneven).toBe('Expected 4 fields. No extra fields will be removed.');
    // The long record has its own choice, offered beside its finding; blank records their own.
    for (const id of ['keep-long', 'leave-out-long', 'repair-pad-blank']) expect(await page.isVisible(`#${id}`)).toBe(true);
    expect(await page.isDisabled('#repair-pad-blank')).toBe(true);
    await page.click('#issues details.finding:nth-child(3) summary');
    await page.click('#issues button:has-text("Show the two choices for records with extra fields")');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('keep-long');
    // A file without such records does not offer these choices.
    const clean = await open({ replies: { InitialDocument: [{ value: snapshot('clean') }] } });
    for (const id of ['keep-long', 'leave-out-long', 'repair-pad-blank']) expect(await clean.isHidden(`#${id}`)).toBe(true);
  });

  it('block until both the short and the long records have a choice, and the two long choices exclude each other', async () => {
    const page = await reviewWith('uneven', 'unevenBlocked');
    expect(await page.$$eval('#plan .blockers li', (li) => li.map((x) => x.textContent))).toEqual([
      'Choose to pad short rows or explicitly keep uneven row lengths.',
      'Choose to keep or leave out the records with more fields than expected.',
    ]);
    await page.check('#keep-long');
    await page.check('#leave-out-long');
    expect(await page.isChecked('#keep-long')).toBe(false);
    await page.check('#repair-pad');
    expect(await page.isEnabled('#repair-pad-blank')).toBe(true);
    await page.uncheck('#repair-pad');
    expect(await page.isDisabled('#repair-pad-blank')).toBe(true);
  });

  it('pad to the header\'s count, keep the blank record blank, and list what remains with its way out', async () => {
    const result = reviewResult('unevenPadKeep');
    const page = await reviewWith('uneven', 'unevenPadKeep', ['repair-pad', 'keep-long']);
    const review = (await bridge.calls(page)).find((c) => c.method === 'Review')!;
    expect(review.args[1]).toMatchObject({ padRows: true, keepLongRows: true, leaveOutLongRows: false, padBlankRows: false });
    expect(result.plan.changes.map((c) => `${c.count} ${c.kind}`)).toContain('2 pad-rows');
    // Nobody got a fifth field: the after table is as wide as the header, plus the kept long record.
    const widths = result.plan.after.map((r) => r.cells.length);
    expect(widths).toEqual([4, 4, 5, 1, 4, 4]);
    expect(await remaining(page)).toEqual([
      { title: 'blank row', count: '1', where: 'R4', way: 'Blank records are kept; nothing removes them.' },
      { title: 'identifier risk', count: '2', where: 'zip (2)', way: 'Import these columns as Text in the spreadsheet.' },
      { title: 'long row', count: '1', where: 'R3 (5 fields)', way: 'Show the two choices for records with extra fields' },
    ]);
    expect(pageErrors(page)).toEqual([]);
  });

  it('leave a long record out, opposite its before form, and say when nothing of a kind remains', async () => {
    const page = await reviewWith('uneven', 'unevenPadLeaveOut', ['repair-pad', 'repair-pad-blank', 'leave-out-long']);
    const after = await page.$$eval('#tables .table-side:nth-child(2) tbody tr', (rows) =>
      rows.map((tr) => `${tr.querySelector('th')!.firstChild!.textContent}:${tr.className}`),
    );
    expect(after).toEqual(['2:', '3:left-out', '4:', '5:', '6:']);
    expect(await page.textContent('#tables .left-out td')).toBe('left out of the copy');
    expect((await remaining(page)).map((r) => r.title)).toEqual(['blank row', 'identifier risk']);
  });
});

describe('what remains', () => {
  it('says that nothing remains when the fresh check of the copy finds nothing', async () => {
    const page = await reviewWith('clean', 'clean');
    expect(await page.textContent('#plan .remaining')).toBe(
      'What remains in the copyNothing remains: a fresh check of the repaired records finds nothing.',
    );
  });
});

describe('the output delimiter', () => {
  it('follows the source until the user picks one, and warns before review when cells hold the new one', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('semicolon') }],
        LoadFile: [{ value: snapshot('uncertain') }, { value: snapshot('semicolon') }],
      },
    });
    expect(await page.inputValue('#output-delimiter')).toBe(';');
    expect(await page.isHidden('#output-delimiter-warning')).toBe(true);
    await page.selectOption('#output-delimiter', ',');
    expect(await page.textContent('#output-delimiter-warning')).toBe(
      'Cells hold the comma itself (such as "15,43" in record 2). With a comma delimiter they are written in quotes, and a spreadsheet set up for semicolons shows each record in one column.',
    );
    await page.selectOption('#output-delimiter', ';');
    expect(await page.isHidden('#output-delimiter-warning')).toBe(true);
    // A TSV stays a TSV, unless the user chose a delimiter for the copy.
    const fresh = await open({ replies: { InitialDocument: [{ value: snapshot('uncertain') }] } });
    expect(await fresh.inputValue('#output-delimiter')).toBe('\t');
    await bridge.drop(page, ['/data/export.tsv']);
    await settled(page);
    expect(await page.inputValue('#output-delimiter')).toBe(';');
  });

  it('shows the bytes of the first records when the copy is written differently, and not when it is not', async () => {
    const changed = await reviewWith('semicolon', 'semicolonAsComma');
    expect(await changed.isVisible('#byte-sample')).toBe(true);
    const lines = await changed.$$eval('#byte-sample code', (c) => c.map((x) => x.textContent));
    expect(lines).toEqual([
      'item;price;noteCR LFLamp;15,43;okCR LFDesk;120,00;CR LF',
      'BOMitem,price,noteCR LFLamp,"15,43",okCR LFDesk,"120,00",CR LF',
    ]);
    const kept = await reviewWith('semicolon', 'semicolonKept');
    // Only the BOM differs from the source here.
    expect(await kept.$$eval('#byte-sample code', (c) => c.map((x) => x.textContent))).toEqual([
      'item;price;noteCR LFLamp;15,43;okCR LFDesk;120,00;CR LF',
      'BOMitem;price;noteCR LFLamp;15,43;okCR LFDesk;120,00;CR LF',
    ]);
    expect(engineDocument('semicolon').encoding).toBe('utf8');
  });
});

describe('texts that are true for the file at hand', () => {
  it('asks for the first review without claiming a change, and makes the blocked badge lead to the choice', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('uncertain') }] } });
    expect(await page.textContent('#review-hint')).toBe('Review is required before export.');
    expect(await page.textContent('#parse-status')).toBe('Confirm interpretation');
    expect(await page.isEnabled('#parse-status')).toBe(true);
    await page.click('#parse-status');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('input-delimiter');
    // "Review detection" shows the decoded text the detection read.
    expect(await page.isHidden('#raw')).toBe(true);
    await page.click('#review-detection');
    expect(await page.isVisible('#raw-text')).toBe(true);
    // A diagnosed file's badge is a plain status.
    const clean = await open({ replies: { InitialDocument: [{ value: snapshot('clean') }] } });
    expect(await clean.isDisabled('#parse-status')).toBe(true);
    expect(await clean.textContent('#summary > div:nth-child(3) small')).toBe('No line breaks inside cells');
  });
});
