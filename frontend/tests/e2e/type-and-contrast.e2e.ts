// The page as read on any desktop: the bundled interface font, text that
// meets WCAG AA contrast in every state, labelled controls that neither cut
// nor wrap their text at the window's first and smallest sizes, and the
// notices of a failed start and of a written export.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, pageErrors, screenshot, settled } from './harness';
import { exportResult, reviewResult, snapshot } from './records';

const { open } = usePage();

const SIZES = [
  [1380, 920],
  [980, 680],
] as const;

/** The page in each state that shows text of its own: empty, diagnosed with
 *  findings open, reviewed with a comparison, blocked, and with a notice. */
async function states(width: number, height: number): Promise<Array<[string, Page]>> {
  const empty = await open({ width, height });
  const diagnosed = await open({ width, height, replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
  await diagnosed.$$eval('#issues details.finding', (all) => all.forEach((d) => ((d as HTMLDetailsElement).open = true)));
  await diagnosed.$eval('#raw', (d) => ((d as HTMLDetailsElement).open = true));
  const reviewed = await open({
    width,
    height,
    replies: {
      InitialDocument: [{ value: snapshot('mixed') }],
      Review: [{ value: reviewResult('mixedRepaired') }],
      Export: [{ value: { ...exportResult('clean'), folder: '/home/ana/exports' } }],
    },
  });
  for (const id of ['repair-headers', 'repair-pad', 'repair-formulas']) await reviewed.check(`#${id}`);
  await reviewed.click('#review');
  await settled(reviewed);
  await reviewed.click('#export');
  await settled(reviewed);
  const blocked = await open({
    width,
    height,
    replies: {
      InitialDocument: [{ value: snapshot('mixed') }],
      Review: [{ value: reviewResult('mixedBlocked') }],
      Diagnose: [{ error: 'Cannot decode the file as UTF-8: invalid byte at offset 7' }],
    },
  });
  await blocked.click('#review');
  await settled(blocked);
  await blocked.click('#diagnose');
  await settled(blocked);
  return [
    ['empty', empty],
    ['diagnosed', diagnosed],
    ['reviewed and exported', reviewed],
    ['blocked, with an error notice', blocked],
  ];
}

/** Every visible text run with its colour against what lies behind it. */
function contrastFailures(page: Page) {
  return page.evaluate(() => {
    const parse = (c: string) => {
      const m = c.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const p = m[1]!.split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0]!, p[1]!, p[2]!, p[3] ?? 1];
    };
    const over = (top: number[], bottom: number[]) => {
      const a = top[3]!;
      return [0, 1, 2].map((i) => top[i]! * a + bottom[i]! * (1 - a)).concat(1);
    };
    const luminance = (rgb: number[]) => {
      const [r, g, b] = rgb.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
    };
    const background = (el: Element | null): number[] => {
      const layers: number[][] = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c[3]! > 0) layers.push(c);
        if (c[3] === 1) break;
      }
      // The window's own background, the page's in either theme.
      let result = parse(getComputedStyle(document.documentElement).backgroundColor);
      for (const layer of layers.reverse()) result = over(layer, result);
      return result;
    };
    const failures: string[] = [];
    const seen = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement!;
      if (!node.textContent!.trim() || el.getClientRects().length === 0) continue;
      // Disabled controls are exempt; the busy dimming is momentary.
      if (el.closest('[disabled], [aria-disabled="true"]')) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden') continue;
      const bg = background(el);
      const fg = over(parse(style.color), bg);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi! + 0.05) / (lo! + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      const key = `${el.tagName}.${el.className} ${style.color}`;
      if (ratio < needed && !seen.has(key)) {
        seen.add(key);
        failures.push(`${key} on rgb(${bg.slice(0, 3).map(Math.round)}): ${ratio.toFixed(2)} < ${needed} ("${node.textContent!.trim().slice(0, 30)}")`);
      }
    }
    return failures;
  });
}

/** Labelled controls whose text is cut off or runs onto a second line. */
function clippedControls(page: Page) {
  return page.evaluate(() => {
    const problems: string[] = [];
    const visible = (el: Element) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const name = (el: Element) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.textContent ?? '').trim().slice(0, 40)}"`;
    // The most lines any one text run of the element takes.
    const lines = (el: Element) => {
      let most = 0;
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        most = Math.max(most, tops.size);
      }
      return most;
    };
    const selector = [
      'button',
      'label',
      '.workflow .step',
      '.badge',
      '.summary span',
      '.summary strong',
      '.panel-heading h2',
      '.finding summary',
      '.tabs button',
    ].join(',');
    for (const el of document.querySelectorAll(selector)) {
      if (!visible(el)) continue;
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible') {
        problems.push(`${name(el)} is cut off (${el.scrollWidth} > ${el.clientWidth})`);
      }
      // A label of a checkbox or repair holds a title and its explanation on
      // lines of their own; every other control shows one line.
      const multi = el.matches('label.repair, label.repair *') || el.querySelector('small, p, br');
      if (!multi && lines(el) > 1) problems.push(`${name(el)} wraps onto ${lines(el)} lines`);
    }
    const canvas = document.createElement('canvas').getContext('2d')!;
    for (const select of document.querySelectorAll('select')) {
      if (!visible(select)) continue;
      const style = getComputedStyle(select);
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      // Room for the text: the box less its padding and the drawn arrow.
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      for (const option of select.options) {
        const width = canvas.measureText(option.text).width;
        if (width > room + 0.5) problems.push(`select#${select.id} cuts "${option.text}" (${width.toFixed(0)} > ${room.toFixed(0)})`);
      }
    }
    return problems;
  });
}

describe('type and contrast', () => {
  it('draws the interface in the bundled font, served from the page itself', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('600 14px "Source Sans 3 Variable"'))).toBe(true);
    const fonts = await page.evaluate(() =>
      performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.woff2')),
    );
    expect(fonts.length).toBeGreaterThan(0);
    for (const url of fonts) expect(new URL(url).origin).toBe(new URL(page.url()).origin);
    expect(await page.$eval('body', (b) => getComputedStyle(b).fontFamily)).toMatch(/^"Source Sans 3 Variable"/);
    expect(pageErrors(page)).toEqual([]);
  });

  it.each(SIZES)('meets WCAG AA contrast for every text at %ix%i, in the dark and the light theme', async (width, height) => {
    const failures: string[] = [];
    for (const [what, page] of await states(width, height)) {
      for (const scheme of ['dark', 'light'] as const) {
        // Colours as they stand, not halfway through the buttons' transition
        // (a page in the background may not run its transitions at all).
        await page.evaluate(() => document.querySelectorAll<HTMLElement>('*').forEach((e) => (e.style.transition = 'none')));
        await page.emulateMedia({ colorScheme: scheme });
        for (const failure of await contrastFailures(page)) failures.push(`${what}, ${scheme}: ${failure}`);
      }
    }
    expect(failures).toEqual([]);
  });

  it('follows the desktop: the preferred scheme in a browser, the shell\'s choice where it gives one', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('mixed') }] } });
    const surface = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await surface()).toBe('rgb(13, 19, 29)');
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await surface();
    expect(light).not.toBe('rgb(13, 19, 29)');
    // The window's shell says which theme the GTK setting asks for; it wins over the media query.
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    expect(await surface()).toBe('rgb(13, 19, 29)');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    expect(await surface()).toBe(light);
  });

  it.each(SIZES)('neither cuts nor wraps a labelled control at %ix%i', async (width, height) => {
    const problems: string[] = [];
    for (const [what, page] of await states(width, height)) {
      await page.evaluate(() => document.fonts.ready);
      for (const problem of await clippedControls(page)) problems.push(`${what}: ${problem}`);
      await screenshot(page, `type-${what.split(/[ ,]+/)[0]}-${width}x${height}.png`);
    }
    expect(problems).toEqual([]);
  });
});

describe('notices of the desktop', () => {
  it('shows why the file named at start is not open', async () => {
    const sentence = 'Cannot open README.md: Open a .csv, .tsv or .txt delimited text file';
    const page = await open({ replies: { InitialDocument: [{ value: { revision: '', document: null, startupError: sentence } }] } });
    expect(await page.textContent('#notice')).toBe(sentence);
    expect(await page.getAttribute('#notice', 'class')).toBe('notice error');
    expect(await page.isVisible('#empty')).toBe(true);
  });

  it('names the folder of a written export and offers to show it', async () => {
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        Review: [{ value: reviewResult('clean') }],
        Export: [{ value: { ...exportResult('clean'), folder: '/home/ana/exports' } }],
        ShowInFolder: [{ value: null }],
      },
    });
    await page.click('#review');
    await settled(page);
    await page.click('#export');
    await settled(page);
    const result = exportResult('clean');
    expect(await page.evaluate(() => document.getElementById('notice')!.firstChild!.textContent)).toBe(
      `Saved ${result.filename} and ${result.reportFilename} in /home/ana/exports. Original unchanged. Nothing remains.`,
    );
    expect(await page.textContent('#show-in-folder')).toBe('Show in folder');
    await page.click('#show-in-folder');
    await settled(page);
    expect((await bridge.calls(page)).map((c) => c.method)).toEqual(['InitialDocument', 'Review', 'Export', 'ShowInFolder']);
    expect((await bridge.calls(page)).at(-1)!.args).toEqual([]);

    // A file manager that cannot be started: its sentence stands beside the
    // notice, which still says where the copy is; a second try replaces it.
    await bridge.queue(page, 'ShowInFolder', { error: 'No file manager could be started' });
    await page.click('#show-in-folder');
    await settled(page);
    expect(await page.evaluate(() => document.getElementById('notice')!.firstChild!.textContent)).toContain('in /home/ana/exports.');
    expect(await page.textContent('#notice .notice-failure')).toBe('No file manager could be started');
    expect(await page.getAttribute('#notice', 'class')).toBe('notice');
    await bridge.queue(page, 'ShowInFolder', { error: 'No file manager could be started' });
    await page.click('#show-in-folder');
    await settled(page);
    expect(await page.$$eval('#notice .notice-failure', (n) => n.length)).toBe(1);
  });
});
