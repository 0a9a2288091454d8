// Render timing of the largest preview the engine sends (100 records x 256
// columns) and a typical one (100 x 20). A benchmark: the figures are
// reported, never compared with a limit.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { artifactsDir } from './paths';
import { engineDocument, reviewResult, snapshot } from './records';

const { open } = usePage();

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

/**
 * Time from a dropped file's answer to the laid-out document, in milliseconds:
 * the page's own script (markup built and set) and the whole, with the
 * browser's style and layout.
 */
async function timeDocument(page: Page): Promise<{ script: number; total: number }> {
  return page.evaluate(
    () =>
      new Promise<{ script: number; total: number }>((resolve) => {
        const status = document.getElementById('status')!;
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (status.textContent !== 'Ready') return;
          observer.disconnect();
          const script = performance.now() - start;
          void document.body.offsetHeight; // include style and layout
          resolve({ script, total: performance.now() - start });
        });
        observer.observe(status, { childList: true, characterData: true, subtree: true });
        (window as any).__bridge.drop(['/bench/file.csv']);
      }),
  );
}

/** Time of one switch to the before/after comparison (two tables), laid out. */
async function timeComparison(page: Page): Promise<number> {
  return page.evaluate(() => {
    (document.getElementById('source-tab') as HTMLButtonElement).click();
    void document.body.offsetHeight;
    const start = performance.now();
    (document.getElementById('compare-tab') as HTMLButtonElement).click();
    void document.body.offsetHeight;
    return performance.now() - start;
  });
}

describe('render timing', () => {
  it.each([
    ['typical', '100 records x 20 columns', 50, 15],
    ['wide', '100 records x 256 columns', 1000, 5],
  ])('renders the %s preview (%s)', async (name, label, target, ROUNDS) => {
    const doc = engineDocument(name);
    expect(doc.preview).toHaveLength(100);
    const page = await open({ replies: { LoadFile: Array.from({ length: ROUNDS + 1 }, () => ({ value: snapshot(name) })) } });
    await timeDocument(page); // warm-up
    await settled(page);
    const documentTimes: number[] = [];
    const scriptTimes: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const { script, total } = await timeDocument(page);
      documentTimes.push(total);
      scriptTimes.push(script);
      await settled(page);
    }

    await bridge.queue(page, 'Review', { value: reviewResult(name) });
    await page.click('#review');
    await settled(page);
    const comparisonTimes: number[] = [];
    for (let i = 0; i < ROUNDS; i++) comparisonTimes.push(await timeComparison(page));

    const figures = {
      preview: label,
      target: `< ${target} ms`,
      documentMedianMs: Number(median(documentTimes).toFixed(1)),
      documentMaxMs: Number(Math.max(...documentTimes).toFixed(1)),
      documentScriptMedianMs: Number(median(scriptTimes).toFixed(1)),
      comparisonMedianMs: Number(median(comparisonTimes).toFixed(1)),
    };
    console.log(`render timing ${name}: ${JSON.stringify(figures)}`);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(path.join(artifactsDir, `render-timing-${name}.json`), JSON.stringify(figures, null, 2) + '\n');
    expect(await page.$$eval('#tables .table-side', (t) => t.length)).toBe(2);
  });
});
