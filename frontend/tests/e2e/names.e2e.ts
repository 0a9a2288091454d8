// A name holding characters that hide or reorder text is shown with them
// made visible: in the title, in the progress line that names the file, and
// in the notice that names the written files.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, settled } from './harness';
import { exportResult, reviewResult, snapshot } from './records';

const { open } = usePage();

// "invoice" RLO "slx.csv" reads "invoicexls.csv"-like once reordered.
const SPOOFED = 'invoice\u202Eslx.csv';

/** The element's text and the codes shown marked in it. */
const shown = (page: Page, selector: string) =>
  page.$eval(selector, (el) => ({
    text: el.textContent,
    marked: [...el.querySelectorAll('.hidden-character')].map((s) => s.textContent),
  }));

describe('names with hidden characters', () => {
  it('shows them by their codes in the title', async () => {
    const loaded = snapshot('clean');
    loaded.document!.name = SPOOFED;
    const page = await open({ replies: { InitialDocument: [{ value: loaded }] } });
    expect(await shown(page, '#filename')).toEqual({ text: 'invoice\\u202Eslx.csv', marked: ['\\u202E'] });
    // Nothing the page shows there holds the override itself.
    expect(await page.textContent('#filename')).not.toContain('\u202E');
  });

  it('shows them in the notice of the written files', async () => {
    const done = exportResult('clean');
    done.filename = 'a\u2028b\u200B.csv';
    done.reportFilename = 'a\u2028b\u200B.csv.report.json';
    const page = await open({
      replies: {
        InitialDocument: [{ value: snapshot('clean') }],
        Review: [{ value: reviewResult('clean', 'c'.repeat(32)) }],
        Export: [{ value: done }],
      },
    });
    await page.click('#review');
    await settled(page);
    await page.click('#export');
    await settled(page);
    const notice = await page.$eval('#notice', (el) =>
      [...el.childNodes].filter((n) => n.nodeName !== 'BUTTON').map((n) => n.textContent).join(''),
    );
    expect(notice).toBe(
      'Saved a\\u2028b\\u200B.csv and a\\u2028b\\u200B.csv.report.json. Original unchanged. ' +
        'Nothing remains.',
    );
    expect((await shown(page, '#notice')).marked).toEqual(['\\u2028', '\\u200B', '\\u2028', '\\u200B']);
  });

  it('shows them in the progress line of a dropped file', async () => {
    const page = await open({
      fakeClock: true,
      replies: { InitialDocument: [{ value: snapshot('clean') }], LoadFile: [{ value: snapshot('clean'), hold: true }] },
    });
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await bridge.drop(page, [`/home/ann/\uFEFF${SPOOFED}`]);
    await page.clock.runFor(200);
    expect(await page.textContent('#progress-text')).toBe('Loading \\uFEFFinvoice\\u202Eslx.csv…');
    await bridge.release(page);
    await page.clock.resume();
    await settled(page);
  });
});
