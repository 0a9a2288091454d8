// The comparison that shows the change, and orientation in wide tables: one
// scroll position for both tables, sticky Record column and heads, the first
// change brought into view, stacked tables in narrow windows, marked heads and
// the header record's names under the field numbers.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { screenshot, settled } from './harness';
import { engineDocument, reviewResult, snapshot } from './records';

const { open } = usePage();

const SIZES = [
  [1380, 920],
  [980, 680],
] as const;

type Box = { x: number; y: number; width: number; height: number; right: number; bottom: number };

const box = (page: Page, selector: string): Promise<Box> =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
  });

async function reviewed(doc: string, plan: string, width = 1380, height = 920): Promise<Page> {
  const page = await open({
    width,
    height,
    replies: { InitialDocument: [{ value: snapshot(doc) }], Review: [{ value: reviewResult(plan) }] },
  });
  await page.click('#review');
  await settled(page);
  return page;
}

const regions = (page: Page) =>
  page.$$eval('#tables .table-scroll', (all) => all.map((r) => ({ left: r.scrollLeft, top: r.scrollTop })));

/** Scrolls the source table so that the given field number stands just right of the Record column. */
async function scrollToColumn(page: Page, column: number): Promise<void> {
  await page.$eval(
    '.table-scroll',
    (region, c) => {
      const head = region.querySelector<HTMLElement>(`thead th:nth-child(${c + 1})`)!.getBoundingClientRect();
      const record = region.querySelector<HTMLElement>('thead th.row-number')!.getBoundingClientRect();
      region.scrollLeft += head.left - record.right;
      region.scrollTop = 600;
    },
    column,
  );
}

describe('the before/after comparison', () => {
  it('scrolls both tables as one, whichever the user scrolls', async () => {
    const page = await reviewed('wide', 'wide');
    await page.$eval('#tables .table-side:first-child .table-scroll', (r) => r.scrollTo(2400, 300));
    await page.waitForFunction(() => document.querySelectorAll<HTMLElement>('.table-scroll')[1]!.scrollLeft === 2400);
    expect(await regions(page)).toEqual([
      { left: 2400, top: 300 },
      { left: 2400, top: 300 },
    ]);

    await page.$eval('#tables .table-side:last-child .table-scroll', (r) => r.scrollTo(800, 40));
    await page.waitForFunction(() => document.querySelectorAll<HTMLElement>('.table-scroll')[0]!.scrollLeft === 800);
    expect(await regions(page)).toEqual([
      { left: 800, top: 40 },
      { left: 800, top: 40 },
    ]);
    // The same position shows the same column in both: the widths are shared.
    const heads = await page.$$eval('#tables thead th:nth-child(40)', (th) => th.map((h) => h.getBoundingClientRect().width));
    expect(heads[0]).toBe(heads[1]);
  });

  it.each(SIZES)('brings the change in column 4 into view in both tables at %i x %i', async (width, height) => {
    const page = await reviewed('columnFour', 'columnFour', width, height);
    const after = '#tables .table-side:last-child .table-scroll';
    const region = await box(page, after);
    const record = await box(page, `${after} thead th.row-number`);
    const cell = await box(page, `${after} td.changed`);
    expect(cell.x).toBeGreaterThanOrEqual(record.right - 0.5);
    expect(cell.right).toBeLessThanOrEqual(region.right + 0.5);
    const [before, afterPosition] = await regions(page);
    expect(before).toEqual(afterPosition);
    // Only the fourth column's heads are marked, in both tables.
    expect(
      await page.$$eval('#tables thead th.changed-column', (th) => th.map((h) => h.querySelector('.column-number')!.textContent)),
    ).toEqual(['4', '4']);
    expect(await page.textContent('#review-hint')).toBe('Changed cells are highlighted in amber.');
  });

  it.each([
    [1380, 'side by side'],
    [1151, 'side by side'],
    [1150, 'stacked'],
    [980, 'stacked'],
  ])('at %i px the tables stand %s', async (width, layout) => {
    const page = await reviewed('mixed', 'mixedRepaired', width, 800);
    const before = await box(page, '#tables .table-side:first-child');
    const after = await box(page, '#tables .table-side:last-child');
    const tables = await box(page, '#tables');
    if (layout === 'stacked') {
      expect(after.y).toBeGreaterThan(before.bottom);
      expect(before.width).toBeCloseTo(tables.width, 0);
      expect(after.width).toBeCloseTo(tables.width, 0);
    } else {
      expect(after.y).toBe(before.y);
      expect(after.x).toBeGreaterThan(before.right);
    }
    expect(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)).toBe(false);
  });
});

describe('wide tables', () => {
  it.each(SIZES)('keeps the Record column and the heads in view at column 44, %i x %i', async (width, height) => {
    const page = await open({ width, height, replies: { InitialDocument: [{ value: snapshot('wide60') }] } });
    await page.$eval('.panel.preview', (el) => el.scrollIntoView({ block: 'end' }));
    await scrollToColumn(page, 44);
    const region = await box(page, '.table-scroll');
    const record = await box(page, '.table-scroll thead th.row-number');
    const rowHead = await box(page, '.table-scroll tbody tr:nth-child(30) th');
    const head44 = await box(page, '.table-scroll thead th:nth-child(45)');
    expect(Math.abs(record.x - (region.x + 1))).toBeLessThan(1.5);
    expect(Math.abs(rowHead.x - (region.x + 1))).toBeLessThan(1.5);
    expect(Math.abs(head44.y - (region.y + 1))).toBeLessThan(1.5);
    expect(Math.abs(head44.x - record.right)).toBeLessThan(1.5);
    // The sticky cells lie above the cells scrolled beneath them.
    const hit = (x: number, y: number) =>
      page.evaluate(([a, b]) => document.elementFromPoint(a!, b!)?.closest('th')?.getAttribute('scope'), [x, y]);
    expect(await hit(record.x + 5, record.bottom + 8)).toBe('row');
    expect(await hit(head44.x + 5, head44.y + 5)).toBe('col');
    expect(await page.textContent('.table-scroll thead th:nth-child(45)')).toBe('44question_44');
    await screenshot(page, `wide-60-column-44-${width}x${height}.png`);
  });

  it('shows the header names under the field numbers, cut to the column, whole in the title, literally', async () => {
    const doc = engineDocument('mixed');
    doc.preview[0]!.cells[1] = '<b>Customer name of the account holder, as registered at the branch that opened the account</b>';
    const page = await open({ replies: { InitialDocument: [{ value: { revision: 'r', document: doc } }] } });
    const heads = await page.$$eval('#tables thead th[scope="col"]:not(.row-number)', (th) =>
      th.map((h) => ({
        number: h.querySelector('.column-number')?.textContent,
        name: h.querySelector('.column-name')?.textContent ?? null,
        title: h.querySelector('.column-name')?.getAttribute('title') ?? null,
      })),
    );
    expect(heads.map((h) => h.number)).toEqual(['1', '2', '3', '4']);
    // The third header is empty: its head says so, as a body cell would.
    expect(heads.map((h) => h.name)).toEqual(['id', doc.preview[0]!.cells[1], 'empty', 'name']);
    expect(heads[1]!.title).toBe(doc.preview[0]!.cells[1]);
    expect(await page.$$eval('#tables thead b', (b) => b.length)).toBe(0);
    const name = await page.$eval('#tables thead th:nth-child(3) .column-name', (el) => ({
      scroll: el.scrollWidth,
      client: el.clientWidth,
      overflow: getComputedStyle(el).textOverflow,
    }));
    expect(name.scroll).toBeGreaterThan(name.client);
    expect(name.overflow).toBe('ellipsis');
    // Without a header record the heads hold the numbers only.
    const plain = await open({ replies: { InitialDocument: [{ value: snapshot('mixedNoHeader') }] } });
    expect(await plain.$$eval('#tables .column-name', (n) => n.length)).toBe(0);
  });

  it('writes the reviewed 4-column file at both sizes', async () => {
    for (const [width, height] of SIZES) {
      const page = await reviewed('columnFour', 'columnFour', width, height);
      await page.mouse.move(0, 0);
      await page.$eval('.panel.preview', (el) => el.scrollIntoView({ block: 'end' }));
      await screenshot(page, `review-column-4-${width}x${height}.png`);
    }
  });
});
