import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { settled, screenshot } from './harness';
import { engineDocument, reviewResult, snapshot } from './records';
import type { Snapshot } from '../../src/types';

const { open } = usePage();

const show = (value: Snapshot, width = 1380, height = 920) =>
  open({ width, height, replies: { InitialDocument: [{ value }] } });

const box = (page: Page, selector: string) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
  });

const pageScrollsSideways = (page: Page) =>
  page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);

describe('wide and narrow windows', () => {
  it.each([
    [1151, 255, true],
    [1150, 220, false],
  ])('at %i px the left column is %i px wide (guarantee shown: %s)', async (width, column, guarantee) => {
    const page = await show(snapshot('mixed'), width, 800);
    expect((await box(page, '.workspace > aside')).width).toBe(column);
    expect(await page.isVisible('.guarantee')).toBe(guarantee);
    expect(await pageScrollsSideways(page)).toBe(false);
  });
});

describe('tables', () => {
  it('scrolls a wide table inside its region while the page does not scroll sideways', async () => {
    const page = await show(snapshot('wide'));
    const region = await page.$eval('.table-scroll', (el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    expect(region.scroll).toBeGreaterThan(region.client * 10);
    expect(await pageScrollsSideways(page)).toBe(false);
    // The region stays within the preview panel.
    const panel = await box(page, '.panel.preview');
    expect((await box(page, '.table-scroll')).right).toBeLessThanOrEqual(panel.right);

    await page.$eval('.table-scroll', (el) => el.scrollBy(5000, 0));
    expect(await pageScrollsSideways(page)).toBe(false);
  });

  it('keeps the column headers at the top of the region while the body scrolls', async () => {
    const page = await show(snapshot('wide'));
    const top = (await box(page, '.table-scroll')).y;
    await page.$eval('.table-scroll', (el) => el.scrollBy(0, 1200));
    expect(await page.$eval('.table-scroll', (el) => el.scrollTop)).toBeGreaterThan(1000);
    const header = await box(page, '.table-scroll thead th:nth-child(3)');
    expect(Math.abs(header.y - (top + 1))).toBeLessThan(1.5);
    // The header lies above the body cells it covers.
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('thead') !== null,
      [header.x + 5, header.y + 5],
    );
    expect(hit).toBe(true);
    expect((await box(page, '.table-scroll')).height).toBeLessThanOrEqual(395);
  });

  it('keeps cells within their width limits, a long cell wrapping inside its text block', async () => {
    // In a table wider than its region no column is stretched, so the limits show as they are.
    const wide = engineDocument('wide');
    wide.preview[2]!.cells[1] = 'x'.repeat(1500);
    const page = await show({ revision: 'r', document: wide });
    const widths = await page.$$eval('#tables tbody tr:nth-child(2) td', (cells) =>
      cells.map((td) => td.getBoundingClientRect().width),
    );
    expect(Math.max(...widths)).toBeLessThanOrEqual(340);
    expect(Math.min(...widths)).toBeGreaterThanOrEqual(64);
    const long = await box(page, '#tables tbody tr:nth-child(2) td:nth-child(3) span');
    expect(long.width).toBeLessThanOrEqual(300);
    expect(long.height).toBeGreaterThan(100);
    expect((await box(page, '#tables tbody th')).width).toBeGreaterThanOrEqual(52);

    // A table narrower than its region fills it; the text block still wraps within 300px.
    const mixed = engineDocument('mixed');
    mixed.preview[2]!.cells[1] = 'y'.repeat(1500);
    const few = await show({ revision: 'r', document: mixed });
    expect((await box(few, '#tables tbody tr:nth-child(2) td:nth-child(3) span')).width).toBeLessThanOrEqual(300);
    const table = await box(few, '#tables table');
    expect(table.width).toBeCloseTo((await few.$eval('.table-scroll', (el) => el.clientWidth)), 0);
  });

  it('wraps a very long file name and notice inside their boxes', async () => {
    const doc = engineDocument('clean');
    doc.name = 'n'.repeat(400) + '.csv';
    const page = await open({
      width: 1100,
      height: 800,
      replies: { InitialDocument: [{ value: { revision: 'r', document: doc } }], Diagnose: [{ error: 'e'.repeat(600) }] },
    });
    await page.click('#diagnose');
    await settled(page);
    const name = await box(page, '#filename');
    expect(name.right).toBeLessThanOrEqual((await box(page, '.filebar')).right);
    expect(name.height).toBeGreaterThan(60);
    expect((await box(page, '#notice')).right).toBeLessThanOrEqual(1100 - 30 + 0.5);
    expect(await pageScrollsSideways(page)).toBe(false);
  });
});

describe('buttons', () => {
  it('draws a disabled export button without hover change or pointer', async () => {
    const page = await show(snapshot('clean'));
    const look = () =>
      page.$eval('#export', (b) => {
        const s = getComputedStyle(b);
        return { background: s.backgroundColor, cursor: s.cursor, opacity: s.opacity };
      });
    await page.mouse.move(5, 5);
    const rest = await look();
    const target = await box(page, '#export');
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2);
    await page.waitForTimeout(250); // past the background transition
    expect(await look()).toEqual(rest);
    expect(rest).toEqual({ background: 'rgb(223, 173, 104)', cursor: 'default', opacity: '0.45' });
  });

  it('lightens an enabled primary button on hover', async () => {
    const page = await open({
      replies: { InitialDocument: [{ value: snapshot('clean') }], Review: [{ value: reviewResult('clean') }] },
    });
    await page.click('#review');
    await settled(page);
    await page.hover('#export');
    await page.waitForTimeout(250);
    const look = await page.$eval('#export', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).cursor]);
    expect(look).toEqual(['rgb(239, 194, 135)', 'pointer']);
  });
});

describe('screenshots', () => {
  it('writes the empty state, a diagnosed file, a review comparison and the narrow layout', async () => {
    const empty = await open();
    await screenshot(empty, 'empty-state-1380x920.png');

    const diagnosed = await show(snapshot('mixed'));
    await screenshot(diagnosed, 'diagnosed-1380x920.png');
    await diagnosed.$eval('.exportbar', (el) => el.scrollIntoView({ block: 'end' }));
    await screenshot(diagnosed, 'diagnosed-table-1380x920.png');

    const reviewed = await open({
      replies: { InitialDocument: [{ value: snapshot('mixed') }], Review: [{ value: reviewResult('mixedRepaired') }] },
    });
    await reviewed.check('#repair-headers');
    await reviewed.check('#repair-pad');
    await reviewed.check('#repair-formulas');
    await reviewed.click('#review');
    await settled(reviewed);
    await reviewed.mouse.move(0, 0);
    await reviewed.$eval('.panel.preview', (el) => el.scrollIntoView({ block: 'end' }));
    // Bring the changed columns into view in both tables.
    await reviewed.$$eval('.table-scroll', (regions) => regions.forEach((r) => (r.scrollLeft = 250)));
    await screenshot(reviewed, 'review-comparison-1380x920.png');

    const narrow = await show(snapshot('mixed'), 1100, 800);
    await screenshot(narrow, 'narrow-1100x800.png');
  });
});
