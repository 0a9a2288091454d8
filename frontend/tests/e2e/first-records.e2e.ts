// The records in view first: a table's first frame holds the records its
// region shows, the rest of the preview follows right after that frame is
// painted, and a newer render never mixes with the records of an older one.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { engineDocument, reviewResult, snapshot } from './records';

const { open } = usePage();

/** Each table's record numbers and cell texts, in order. */
const tables = (page: Page) =>
  page.$$eval('#tables .table-scroll', (regions) =>
    regions.map((region) =>
      [...region.querySelectorAll('tbody tr')].map((tr) => [
        tr.querySelector('th')!.firstChild!.textContent,
        ...[...tr.querySelectorAll('td')].map((td) => td.textContent),
      ]),
    ),
  );

const expected = (rows: { cells: string[] }[]) => rows.slice(1).map((row, i) => [String(i + 2), ...row.cells]);

describe('the records in view first', () => {
  it('paints the first screen of records, then the rest of the preview a frame later, in order', async () => {
    const doc = engineDocument('typical');
    const page = await open({ replies: { LoadFile: [{ value: snapshot('typical') }] } });
    const frames = await page.evaluate(
      () =>
        new Promise<{ rows: number; busy: boolean; inView: boolean }[]>((resolve) => {
          const tables = document.getElementById('tables')!;
          const seen: { rows: number; busy: boolean; inView: boolean }[] = [];
          const look = (chain = true) => {
            const region = tables.querySelector<HTMLElement>('.table-scroll')!;
            const rows = region.querySelectorAll('tbody tr');
            const last = rows[rows.length - 1]!.getBoundingClientRect();
            seen.push({
              rows: rows.length,
              busy: region.getAttribute('aria-busy') === 'true',
              // The first frame's records reach below the bottom of the region.
              inView: last.bottom > region.getBoundingClientRect().bottom,
            });
            if (!chain) return;
            if (!seen.at(-1)!.busy || seen.length > 8) resolve(seen);
            else requestAnimationFrame(() => look());
          };
          new MutationObserver((_, observer) => {
            observer.disconnect();
            look(false);
            requestAnimationFrame(() => look());
          }).observe(tables, { childList: true });
          (window as any).__bridge.drop(['/data/typical.csv']);
        }),
    );
    // As the markup is set and in the frame that paints it: the first 15 records, enough to fill the region.
    expect(frames.slice(0, 2)).toEqual([
      { rows: 15, busy: true, inView: true },
      { rows: 15, busy: true, inView: true },
    ]);
    // The rest is in by the next frames, long before anyone could scroll to it.
    expect(frames.length).toBeLessThanOrEqual(5);
    expect(frames.at(-1)!.rows).toBe(99);
    await settled(page);
    expect(await tables(page)).toEqual([expected(doc.preview)]);
  });

  it('keeps only the records of the newest render when another starts before the rest is in', async () => {
    const page = await open({ replies: { LoadFile: [{ value: snapshot('typical') }] } });
    await page.evaluate(() => (window as any).__bridge.drop(['/data/typical.csv']));
    await settled(page);
    await bridge.queue(page, 'Review', { value: reviewResult('typical') });
    await page.click('#review');
    await settled(page);
    // Source, then the comparison again, within one task: the source table's rest never arrives.
    await page.evaluate(() => {
      document.getElementById('source-tab')!.click();
      document.getElementById('compare-tab')!.click();
    });
    await settled(page);
    const plan = reviewResult('typical').plan;
    expect(await tables(page)).toEqual([expected(plan.before), expected(plan.after)]);
  });

  it('brings a first change beyond the first screen into view once its record is in', async () => {
    const result = reviewResult('typical');
    result.plan.after[60]!.cells[3] = 'changed';
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('typical') }], Review: [{ value: result }] },
    });
    await page.click('#review');
    await settled(page);
    const after = '#tables .table-side:last-child .table-scroll';
    await page.waitForFunction((selector) => document.querySelector(selector)!.scrollTop > 0, after);
    const [region, cell] = await page.$$eval(`${after}, ${after} td.changed`, (all) =>
      all.map((el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom };
      }),
    );
    expect(cell!.top).toBeGreaterThanOrEqual(region!.top);
    expect(cell!.bottom).toBeLessThanOrEqual(region!.bottom);
    expect(await page.textContent(`${after} td.changed`)).toBe('changed');
  });
});
