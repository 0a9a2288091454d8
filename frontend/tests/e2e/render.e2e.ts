// Render timing of the largest preview the engine sends (100 records x 256
// columns) and a typical one (100 x 20), and the size of the shipped script
// and style. A benchmark: the figures are written for `make bench` to report
// next to their targets, never compared with a limit here.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { artifactsDir, distDir } from './paths';
import { engineDocument, reviewResult, snapshot } from './records';

const { open } = usePage();

interface Figure {
  medianMs: number;
  minMs: number;
  maxMs: number;
}

const round = (ms: number) => Number(ms.toFixed(1));

function figure(values: number[]): Figure {
  const sorted = [...values].sort((a, b) => a - b);
  return { medianMs: round(sorted[Math.floor(sorted.length / 2)]!), minMs: round(sorted[0]!), maxMs: round(sorted.at(-1)!) };
}

/**
 * Time from a dropped file's answer to the laid-out document, in milliseconds:
 * the page's own script (markup built and set), the whole with the browser's
 * style and layout, and until the next frame has been painted.
 */
async function timeDocument(page: Page): Promise<{ script: number; layout: number; painted: number }> {
  return page.evaluate(
    () =>
      new Promise<{ script: number; layout: number; painted: number }>((resolve) => {
        const status = document.getElementById('status')!;
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (status.textContent !== 'Ready') return;
          observer.disconnect();
          const script = performance.now() - start;
          void document.body.offsetHeight; // include style and layout
          const layout = performance.now() - start;
          requestAnimationFrame(() => setTimeout(() => resolve({ script, layout, painted: performance.now() - start })));
        });
        observer.observe(status, { childList: true, characterData: true, subtree: true });
        (window as any).__bridge.drop(['/bench/file.csv']);
      }),
  );
}

/**
 * Time of one switch of the table view by its tab until the whole table is
 * painted: the last records are in (no region aria-busy) and the frame that
 * lays them out has been drawn.
 */
async function timeSwitch(page: Page, from: string, to: string): Promise<number> {
  await page.evaluate((a) => (document.getElementById(a) as HTMLButtonElement).click(), from);
  await settled(page);
  return page.evaluate(
    (b) =>
      new Promise<number>((resolve) => {
        requestAnimationFrame(() =>
          setTimeout(() => {
            const start = performance.now();
            (document.getElementById(b) as HTMLButtonElement).click();
            const whole = (): void => {
              requestAnimationFrame(() => {
                if (document.querySelector('#tables [aria-busy]')) whole();
                else setTimeout(() => resolve(performance.now() - start));
              });
            };
            whole();
          }),
        );
      }),
    to,
  );
}

/**
 * Time of a plain table of the same cells, unstyled (no class, no width, one
 * text per cell), built from the same records and put in the same place,
 * until painted: what the page's own table is measured against.
 */
async function timePlainTable(page: Page, rows: string[][]): Promise<number> {
  await page.evaluate(() => document.getElementById('compare-tab')!.click());
  await settled(page);
  return page.evaluate(
    (records) =>
      new Promise<number>((resolve) => {
        requestAnimationFrame(() =>
          setTimeout(() => {
            const start = performance.now();
            const text = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
            const markup = ['<table>'];
            for (const cells of records) {
              markup.push('<tr>');
              for (const cell of cells) markup.push(`<td>${text(cell)}</td>`);
              markup.push('</tr>');
            }
            markup.push('</table>');
            document.getElementById('tables')!.innerHTML = markup.join('');
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
          }),
        );
      }),
    rows,
  );
}

const TARGETS: Record<string, { document: number }> = { typical: { document: 25 }, wide: { document: 250 } };

describe('render timing', () => {
  it.each([
    ['typical', '100 records x 20 columns', 21],
    ['wide', '100 records x 256 columns', 7],
  ])('renders the %s preview (%s)', async (name, label, ROUNDS) => {
    const doc = engineDocument(name);
    expect(doc.preview).toHaveLength(100);
    const page = await open({ replies: { LoadFile: Array.from({ length: ROUNDS + 1 }, () => ({ value: snapshot(name) })) } });
    await timeDocument(page); // warm-up
    await settled(page);
    const script: number[] = [];
    const layout: number[] = [];
    const painted: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const t = await timeDocument(page);
      script.push(t.script);
      layout.push(t.layout);
      painted.push(t.painted);
      await settled(page);
    }

    await bridge.queue(page, 'Review', { value: reviewResult(name) });
    await page.click('#review');
    await settled(page);
    const source: number[] = [];
    const comparison: number[] = [];
    const plain: number[] = [];
    const ratios: number[] = [];
    const cells = doc.preview.map((row) => row.cells);
    // The source table and the plain one by turns, each after the comparison,
    // which either replaces; the first of a round alternates.
    for (let i = 0; i < ROUNDS; i++) {
      let ours: number;
      let theirs: number;
      if (i % 2 === 0) {
        ours = await timeSwitch(page, 'compare-tab', 'source-tab');
        theirs = await timePlainTable(page, cells);
      } else {
        theirs = await timePlainTable(page, cells);
        ours = await timeSwitch(page, 'compare-tab', 'source-tab');
      }
      source.push(ours);
      plain.push(theirs);
      ratios.push(ours / theirs);
      comparison.push(await timeSwitch(page, 'source-tab', 'compare-tab'));
    }

    const sourceTable = figure(source);
    const comparisonTable = figure(comparison);
    const plainTable = figure(plain);
    const figures = {
      preview: label,
      rounds: ROUNDS,
      documentTargetMs: TARGETS[name]!.document,
      document: figure(layout),
      documentScript: figure(script),
      documentPainted: figure(painted),
      sourceTable,
      comparison: comparisonTable,
      comparisonRatio: Number((comparisonTable.medianMs / sourceTable.medianMs).toFixed(2)),
      comparisonTargetRatio: 2,
      plainTable,
      // The median of each round's source table over its plain table.
      plainRatio: Number([...ratios].sort((a, b) => a - b)[Math.floor(ratios.length / 2)]!.toFixed(2)),
      plainTargetRatio: 1.2,
    };
    console.log(`render timing ${name}: ${JSON.stringify(figures)}`);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(path.join(artifactsDir, `render-timing-${name}.json`), JSON.stringify(figures, null, 2) + '\n');
    expect(await page.$$eval('#tables .table-side', (t) => t.length)).toBe(2);
  }, 300_000);

  it('reports the size of the shipped script and style', () => {
    const assets = path.join(distDir, 'assets');
    const files = readdirSync(assets).filter((f) => f.endsWith('.js') || f.endsWith('.css'));
    const sizes = files.map((file) => {
      const bytes = readFileSync(path.join(assets, file));
      return { file, kind: file.endsWith('.js') ? 'script' : 'style', bytes: bytes.length, gzipBytes: gzipSync(bytes).length };
    });
    expect(sizes.map((s) => s.kind).sort()).toEqual(['script', 'style']);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(path.join(artifactsDir, 'asset-sizes.json'), JSON.stringify(sizes, null, 2) + '\n');
  });
});
