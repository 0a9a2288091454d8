import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePage } from './context';
import { bridge, pageErrors, settled } from './harness';
import { engineDocument, snapshot } from './records';
import type { Snapshot } from '../../src/types';

const { open } = usePage();

const show = (value: Snapshot) => open({ replies: { InitialDocument: [{ value }] } });

const findings = (page: Page) =>
  page.$$eval('#issues details.finding', (groups) =>
    groups.map((g) => ({
      className: g.className,
      open: (g as HTMLDetailsElement).open,
      code: g.querySelector('summary strong')!.textContent,
      count: g.querySelector('.finding-count')!.textContent,
      message: g.querySelector('p:not(.locations)')!.textContent,
      locations: g.querySelector('p.locations')?.textContent ?? null,
    })),
  );

describe('the file bar and the summary', () => {
  it('describes the diagnosed file from the engine\'s document', async () => {
    const doc = engineDocument('mixed');
    const page = await show(snapshot('mixed'));
    expect(await page.textContent('#filename')).toBe('mixed.csv');
    // The header row is the table's head, not one of the records counted.
    expect(await page.textContent('#file-info')).toBe(
      `${(doc.bytes / 1024).toFixed(1)} KiB · ${doc.rowCount - 1} records below the header · ${doc.columns} expected fields`,
    );
    expect(doc.parsed && doc.encodingConfirmed && doc.delimiterConfirmed).toBe(true);
    expect(await page.textContent('#parse-status')).toBe('Diagnosed');
    expect(await page.getAttribute('#parse-status', 'class')).toBe('badge');

    const cards = await page.$$eval('#summary > div', (cards) =>
      cards.map((c) => [...c.children].map((x) => `${x.tagName}:${x.textContent}`)),
    );
    const total = Object.values(doc.counts).reduce((a, b) => a + b, 0);
    expect(cards).toEqual([
      ['SPAN:Encoding', 'STRONG:UTF-8', 'SMALL:Confirmed / detected'],
      ['SPAN:Delimiter', 'STRONG:Comma', 'SMALL:Confirmed / detected'],
      // mixed.csv has one record with a line break inside a cell.
      ['SPAN:Line endings', `STRONG:${doc.lineEnding}`, 'SMALL:Line breaks inside cells in 1 record'],
      [
        'SPAN:Findings',
        `STRONG:${total}`,
        `SMALL:${doc.counts['formula-risk'] ?? 0} formula · ${doc.counts['identifier-risk'] ?? 0} identifier risks`,
      ],
    ]);
    expect(await page.textContent('#preview-limit')).toBe(
      `First ${doc.rowCount - 1} records · Long preview cells are truncated; exports use the full text.`,
    );
    expect(pageErrors(page)).toEqual([]);
  });

  it('groups the findings by code in the order of the counts, errors open', async () => {
    const doc = engineDocument('mixed');
    const page = await show(snapshot('mixed'));
    const shown = await findings(page);
    expect(shown.map((g) => g.code)).toEqual(Object.keys(doc.counts).map((c) => c.replaceAll('-', ' ')));
    expect(shown.map((g) => g.count)).toEqual(Object.values(doc.counts).map(String));
    for (const group of shown) {
      expect(group.open).toBe(group.className.endsWith(' error'));
    }
    const formula = shown.find((g) => g.code === 'formula risk')!;
    expect(formula.className).toBe('finding warning');
    expect(formula.locations).toMatch(/^R\d+ C\d+/);
    // Shown with the first letter of each word in capitals, the sign closed.
    const look = await page.evaluate(() => {
      const summary = document.querySelector('#issues details.finding:not([open]) summary')!;
      return {
        transform: getComputedStyle(summary.querySelector('strong')!).textTransform,
        sign: getComputedStyle(summary, '::after').content,
      };
    });
    expect(look).toEqual({ transform: 'capitalize', sign: '"＋"' });
  });

  it.each([
    ['formulas12', 12, false],
    ['formulas13', 13, true],
  ])('%s lists %i locations, the first 12 shown', async (name, count, ellipsis) => {
    const page = await show(snapshot(name));
    const group = (await findings(page)).find((g) => g.code === 'formula risk')!;
    expect(group.count).toBe(String(count));
    const text = group.locations!;
    expect(text.endsWith(' …')).toBe(ellipsis);
    expect(text.replace(/ …$/, '').split(' · ')).toHaveLength(12);
  });

  it('gives a code whose findings all fell beyond the stored 200 the default warning', async () => {
    const doc = engineDocument('overflow');
    expect(doc.issues).toHaveLength(200);
    expect(doc.issues.some((i) => i.code === 'identifier-risk')).toBe(false);
    const page = await show(snapshot('overflow'));
    expect(await page.textContent('#issue-limit')).toBe('First 200 finding locations');
    const group = (await findings(page)).find((g) => g.code === 'identifier risk')!;
    expect(group).toEqual({
      className: 'finding warning',
      open: false,
      code: 'identifier risk',
      count: String(doc.counts['identifier-risk']),
      message:
        'Additional findings of this type exist beyond the preview location limit. See the count; review source data carefully.',
      locations: null,
    });
  });

  it('shows a clean file with the clean line and no excerpt', async () => {
    const doc = engineDocument('clean');
    expect(doc.counts).toEqual({});
    const page = await show(snapshot('clean'));
    expect(await page.textContent('#issues')).toBe(
      'No structural findings. Spreadsheet behavior still depends on import settings.',
    );
    expect(await page.isHidden('#raw')).toBe(true);
    expect(await page.textContent('#issue-limit')).toBe('');
  });

  it('offers the decoded excerpt for a file whose parsing failed, and keeps it open across renders', async () => {
    const doc = engineDocument('overLimit');
    expect(doc.parsed).toBe(false);
    const page = await show(snapshot('overLimit'));
    expect(await page.textContent('#parse-status')).toBe('Parsing blocked');
    expect(await page.getAttribute('#parse-status', 'class')).toBe('badge blocked');
    expect(await page.textContent('#file-info')).toContain(' parsed before failure · ');
    expect(await page.isVisible('#raw')).toBe(true);
    expect(await page.textContent('#raw summary')).toBe('Decoded source excerpt');
    expect(await page.evaluate(() => document.getElementById('raw-text')!.textContent)).toBe(doc.rawPreview);
    const parseError = (await findings(page)).find((g) => g.className.includes('error'))!;
    expect(parseError.open).toBe(true);

    await page.click('#raw summary');
    await bridge.queue(page, 'Diagnose', { value: snapshot('overLimit') });
    await page.click('#diagnose');
    await settled(page);
    expect(await page.evaluate(() => (document.getElementById('raw') as HTMLDetailsElement).open)).toBe(true);
  });

  it('shows the first part of a file past the size limit, with the limit as the reason it stops', async () => {
    const doc = engineDocument('overBytes');
    expect(doc.parsed).toBe(false);
    expect(doc.rowCount).toBe(3);
    const page = await show(snapshot('overBytes'));
    expect(await page.textContent('#parse-status')).toBe('Parsing blocked');
    expect(await page.textContent('#file-info')).toContain(' parsed before failure · ');
    const groups = await findings(page);
    const limit = groups.find((g) => g.code === 'size limit')!;
    expect(limit.message).toBe('The selected file exceeds the 1 GiB limit');
    expect(limit.className).toContain('error');
    expect(groups.map((g) => g.code)).toContain('formula risk');
    const cells = await page.$$eval('#tables tbody tr', (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent)));
    expect(cells).toEqual([
      ['1', 'a'],
      ['2', '=b'],
    ]);
  });

  it('asks to confirm an ambiguous delimiter', async () => {
    const doc = engineDocument('ambiguous');
    expect(doc.delimiterConfirmed).toBe(false);
    const page = await show(snapshot('ambiguous'));
    expect(await page.textContent('#parse-status')).toBe('Confirm interpretation');
    expect(await page.getAttribute('#parse-status', 'class')).toBe('badge blocked');
    expect(await page.textContent('#summary > div:nth-child(2) small')).toBe('Ambiguous — choose explicitly');
  });
});

describe('the source table', () => {
  it('shows a document without records as a head row, one column and the no-rows line', async () => {
    const page = await show(snapshot('empty'));
    expect(await page.$$eval('#tables thead th', (th) => th.map((x) => x.textContent))).toEqual(['Record', '1']);
    expect(await page.$$eval('#tables tbody tr', (tr) => tr.length)).toBe(0);
    expect(await page.textContent('#tables .no-rows')).toBe('No complete records available.');
    expect(await page.textContent('#preview-limit')).toMatch(/^First 0 records/);
    expect(await page.getAttribute('#tables .table-scroll', 'aria-label')).toBe('Source preview');
  });

  it('shows hostile cell texts literally, with empty and missing cells marked', async () => {
    const doc = engineDocument('mixed');
    // The file name and a finding message are service texts too.
    doc.name = '<img src=x onerror="window.__pwned=9">.csv';
    doc.issues[0]!.message = '<b onmouseover="window.__pwned=8">bold</b>';
    const page = await show({ revision: 'r', document: doc });
    const cells = await page.$$eval('#tables tbody tr', (rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].map((td) => (td.className ? `${td.className}:` : '') + td.textContent)),
    );
    // The header record is the column head, not a body row.
    const texts = doc.preview.slice(1).map((row) => row.cells);
    expect(cells[0]).toEqual(texts[0]!.map((t, c) => (doc.previewFindings!.some((f) => f.row === 2 && f.column === c + 1) ? 'risk:' : '') + (t === '' ? 'empty' : t)));
    expect(await page.$$eval('#tables thead .column-name', (n) => n.map((x) => x.textContent))).toEqual(['id', 'name', 'empty', 'name']);
    expect(cells.flat()).toContain('<img src=x onerror="window.__pwned=1">');
    expect(cells.flat()).toContain('<script>window.__pwned=2</script>');
    expect(cells.flat()).toContain('&amp; it\'s');
    // The short record is filled with "missing" up to the widest record.
    const short = doc.preview.findIndex((row) => row.cells.length < doc.maxColumns!) - 1;
    expect(cells[short]!.at(-1)).toBe('missing:missing');
    expect(await page.$$eval('#tables img, #tables script, #issues b, .filebar img', (x) => x.length)).toBe(0);
    expect(await page.textContent('#filename')).toBe(doc.name);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
    // Each row header gives the record's number (the findings' R-number) and, beside it, its source line.
    expect(await page.textContent('#tables tbody tr:nth-child(2) th')).toBe(`3line ${doc.preview[2]!.line}`);
    const [number, note] = await page.$eval('#tables tbody tr:nth-child(2) th', (th) => {
      const a = th.getBoundingClientRect();
      const b = th.querySelector('small')!.getBoundingClientRect();
      return [a, b].map((r) => ({ top: r.top, bottom: r.bottom, left: r.left }));
    });
    expect(note!.bottom).toBeLessThanOrEqual(number!.bottom);
    expect(note!.top).toBeGreaterThanOrEqual(number!.top);
    expect(pageErrors(page)).toEqual([]);
  });

  it('shows a cell of several lines on separate lines', async () => {
    const page = await show(snapshot('mixed'));
    const lines = await page.$$eval('#tables td', (cells) =>
      cells.filter((td) => td.textContent!.includes('\n')).map((td) => (td as HTMLElement).innerText.split('\n')),
    );
    expect(lines).toEqual([['two', 'lines']]);
  });

  it('shows the header record once, as the column head, only with the header option, and guards the header repair', async () => {
    const withHeader = await show(snapshot('mixed'));
    const rows = engineDocument('mixed').preview.length;
    expect(await withHeader.$$eval('#tables tbody tr', (r) => r.length)).toBe(rows - 1);
    expect(await withHeader.$$eval('#tables tbody th', (th) => th.map((x) => x.firstChild!.textContent))).toEqual(
      Array.from({ length: rows - 1 }, (_, i) => String(i + 2)),
    );
    await withHeader.check('#repair-headers');

    const doc = engineDocument('mixedNoHeader');
    expect(doc.header).toBe(false);
    await bridge.queue(withHeader, 'Diagnose', { value: { revision: 'r2', document: doc } });
    await withHeader.uncheck('#has-header');
    await withHeader.click('#diagnose');
    await settled(withHeader);
    expect(await withHeader.$$eval('#tables tbody tr', (r) => r.length)).toBe(doc.preview.length);
    expect(await withHeader.$$eval('#tables thead .column-name', (r) => r.length)).toBe(0);
    expect(await withHeader.isDisabled('#repair-headers')).toBe(true);
    expect(await withHeader.isChecked('#repair-headers')).toBe(false);

    await bridge.queue(withHeader, 'Diagnose', { value: snapshot('mixed') });
    await withHeader.check('#has-header');
    await withHeader.click('#diagnose');
    await settled(withHeader);
    expect(await withHeader.isEnabled('#repair-headers')).toBe(true);
  });
});
