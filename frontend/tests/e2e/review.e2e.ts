import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, pageErrors, settled, type Reply } from './harness';
import { exportResult, reviewResult, snapshot } from './records';
import type { ReviewResult } from '../../src/types';

const { open } = usePage();

async function review(docName: string, result: ReviewResult | Reply, tick: string[] = []): Promise<Page> {
  const reply = 'plan' in result ? { value: result } : result;
  const page = await open({
    replies: { InitialDocument: [{ value: snapshot(docName) }], Review: [reply as Reply] },
  });
  for (const id of tick) await page.check(`#${id}`);
  await page.click('#review');
  await settled(page);
  return page;
}

const changeItems = (page: Page) =>
  page.$$eval('#plan .change-list li', (items) =>
    items.map((li) => [li.querySelector('strong')!.textContent, li.querySelector('span')!.textContent]),
  );

/** Cells of the After table as text, with the changed ones marked by a leading "*". */
const afterCells = (page: Page) =>
  page.$$eval('#tables .table-side:nth-child(2) tbody tr', (rows) =>
    rows.map((r) => [...r.querySelectorAll('td')].map((td) => (td.classList.contains('changed') ? '*' : '') + td.textContent)),
  );

describe('reviewing the chosen repairs', () => {
  it('lists the plan of a clean file and enables export', async () => {
    const result = reviewResult('clean');
    const page = await review('clean', result);
    expect(result.plan.canExport).toBe(true);
    expect(await page.textContent('#plan h3')).toBe('Exactly what will be applied');
    expect(await changeItems(page)).toEqual(
      result.plan.changes.map((c) => [`${c.count} ${c.kind.replaceAll('-', ' ')}`, c.description]),
    );
    expect((await changeItems(page)).map((c) => c[0])).toContain('1 serialization');
    expect(await page.textContent('#plan p.help')).toBe(
      'Export creates the selected file plus an adjacent JSON repair report. Existing files are refused.',
    );
    expect(await page.$$eval('#plan .blockers', (b) => b.length)).toBe(0);
    expect(await page.isEnabled('#export')).toBe(true);
    expect(await page.isEnabled('#compare-tab')).toBe(true);
    expect(await page.getAttribute('#compare-tab', 'aria-pressed')).toBe('true');
    expect(await page.getAttribute('#tables', 'class')).toBe('comparison');
    expect(await page.$$eval('#tables .table-scroll', (s) => s.map((x) => x.getAttribute('aria-label')))).toEqual([
      'Before preview',
      'After preview',
    ]);
    expect(await page.getAttribute('#step-review', 'class')).toBe('step active');
    expect(pageErrors(page)).toEqual([]);
  });

  it('shows the blockers of uneven records without a choice, and keeps export disabled', async () => {
    const result = reviewResult('mixedBlocked');
    expect(result.plan.blockers).toContain('Choose to pad short rows or explicitly keep uneven row lengths.');
    const page = await review('mixed', result);
    expect(await page.textContent('#plan .blockers strong')).toBe('Export blocked');
    expect(await page.$$eval('#plan .blockers li', (li) => li.map((x) => x.textContent))).toEqual(result.plan.blockers);
    expect(await page.$$eval('#plan p.help', (p) => p.length)).toBe(0);
    expect(await page.isDisabled('#export')).toBe(true);
    expect(await page.textContent('#export-status')).toBe('Resolve the review blockers before exporting.');
    // Nothing was repaired, so no cell is amber and the hint does not claim one.
    expect(await page.$$eval('#tables td.changed', (td) => td.length)).toBe(0);
    expect(await page.textContent('#review-hint')).toBe('No cell text changes; see the plan for how the copy is written.');
    // The comparison is there all the same.
    expect(await page.getAttribute('#tables', 'class')).toBe('comparison');
  });

  it('marks padded, renamed and prefixed cells in the After table only', async () => {
    const result = reviewResult('mixedRepaired');
    const kinds = result.plan.changes.map((c) => c.kind);
    expect(kinds).toEqual(expect.arrayContaining(['pad-rows', 'headers', 'formula-prefix', 'serialization']));
    const page = await review('mixed', result, ['repair-headers', 'repair-pad', 'repair-formulas']);
    expect(await page.$$eval('#tables .table-side:nth-child(1) td.changed', (td) => td.length)).toBe(0);

    const after = await afterCells(page);
    const plan = result.plan;
    // Header repair: the empty third name and the repeated fourth one, marked in the column heads.
    const heads = await page.$$eval('#tables .table-side:nth-child(2) thead .column-name', (n) =>
      n.map((x) => (x.classList.contains('changed') ? '*' : '') + x.textContent),
    );
    expect(heads).toEqual([plan.after[0]!.cells[0], plan.after[0]!.cells[1], `*${plan.after[0]!.cells[2]}`, `*${plan.after[0]!.cells[3]}`]);
    // Formula prefix.
    expect(after.flat()).toContain("*'=1+2");
    // Pad: the short record gained an empty, marked cell instead of a missing one.
    const padded = plan.before.findIndex((row) => row.cells.length < plan.after[0]!.cells.length) - 1;
    expect(after[padded]!.at(-1)).toBe('*empty');

    // A renamed header takes the changed colours, not the header ones.
    const colours = await page.$eval('#tables .table-side:nth-child(2) thead .column-name.changed', (el) => {
      const style = getComputedStyle(el);
      return [style.color, style.boxShadow];
    });
    expect(colours[0]).toBe('rgb(241, 210, 157)');
    expect(colours[1]).toContain('rgb(220, 178, 109)');
  });

  it('shows hostile blocker, kind and description texts literally', async () => {
    const result = reviewResult('mixedBlocked');
    result.plan.blockers = ['<img src=x onerror="window.__pwned=3">', ...result.plan.blockers];
    result.plan.changes[0] = { kind: 'x<b>-y', count: 2, description: '<script>window.__pwned=4</script> & more' };
    const page = await review('mixed', result);
    expect(await page.$$eval('#plan li', (li) => li.map((x) => x.textContent))).toContain(
      '<img src=x onerror="window.__pwned=3">',
    );
    expect((await changeItems(page))[0]).toEqual(['2 x<b> y', '<script>window.__pwned=4</script> & more']);
    expect(await page.$$eval('#plan img, #plan script, #plan b', (x) => x.length)).toBe(0);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });

  it('keeps everything when the service refuses a stale revision', async () => {
    const page = await review('clean', reviewResult('clean'));
    await page.selectOption('#output-delimiter', ';');
    await bridge.queue(page, 'Review', { error: 'Source interpretation changed. Diagnose and review again' });
    await page.click('#review');
    await settled(page);
    expect(await page.textContent('#notice')).toBe('Source interpretation changed. Diagnose and review again');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect(await page.isHidden('#plan')).toBe(true);
    expect(await page.isDisabled('#export')).toBe(true);
    expect(await page.textContent('#review-hint')).toBe('Options changed. Review again before export.');
  });
});

describe('exporting the reviewed copy', () => {
  it('names both written files, marks step 4 and keeps the review for another export', async () => {
    const done = exportResult('clean');
    const page = await review('clean', reviewResult('clean', 'c'.repeat(32)));
    await bridge.queue(page, 'Export', { value: done });
    await page.click('#export');
    await settled(page);
    expect(await page.evaluate(() => document.getElementById('notice')!.firstChild!.textContent)).toBe(
      `Saved ${done.filename} and ${done.reportFilename}. Original unchanged. Nothing remains.`,
    );
    expect(done.filename).toBe('clean-repaired.csv');
    expect(done.reportFilename).toBe('clean-repaired.csv.report.json');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice');
    expect(await page.getAttribute('#step-export', 'class')).toBe('step active');
    expect(await page.isEnabled('#export')).toBe(true);
    const exports = (await bridge.calls(page)).filter((c) => c.method === 'Export');
    expect(exports).toEqual([{ method: 'Export', args: ['c'.repeat(32)] }]);

    // Reviewing again without any change keeps the step 4 marker.
    await bridge.queue(page, 'Review', { value: reviewResult('clean') });
    await page.click('#review');
    await settled(page);
    expect(await page.getAttribute('#step-export', 'class')).toBe('step active');
  });

  it('says a cancelled save dialog created nothing, and changes no marker', async () => {
    const page = await review('clean', reviewResult('clean'));
    await bridge.queue(page, 'Export', { value: { cancelled: true, filename: '', reportFilename: '', remaining: null } });
    await page.click('#export');
    await settled(page);
    expect(await page.textContent('#notice')).toBe('Export cancelled. No files were created.');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice');
    expect(await page.getAttribute('#step-export', 'class')).toBe('step');
    expect(await page.getAttribute('#step-review', 'class')).toBe('step active');
    expect(await page.isEnabled('#export')).toBe(true);
  });

  it('shows a refused export as an error and changes nothing else', async () => {
    const page = await review('clean', reviewResult('clean'));
    await bridge.queue(page, 'Export', { error: 'Review the current export options before saving' });
    await page.click('#export');
    await settled(page);
    expect(await page.textContent('#notice')).toBe('Review the current export options before saving');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect(await page.getAttribute('#step-export', 'class')).toBe('step');
    expect(await page.isEnabled('#export')).toBe(true);
  });
});
