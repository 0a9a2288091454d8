import { describe, expect, it } from 'vitest';
import { usePage } from './context';
import { pageErrors, screenshot } from './harness';
import { engineDocument, snapshot } from './records';

const { open } = usePage();

// accounts.csv: a header row, identifier columns (customer_id, card_number,
// zip) and a 15-digit card number Excel shows in scientific form, negative
// numbers that are plain numbers (lon, balance), phone numbers with a leading
// sign and a lone dash, an empty and a repeated header name.
describe('findings that name their fields, and the marked source table', () => {
  it('names the fields of each finding group from the engine counts, before the positions', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('accounts') }] } });
    const groups = await page.$$eval('#issues details.finding', (all) =>
      all.map((g) => [
        g.querySelector('summary strong')!.textContent,
        g.querySelector('p.columns')?.textContent ?? null,
        g.querySelector('p.columns + p.locations') !== null,
      ]),
    );
    expect(groups).toEqual([
      ['duplicate header', '"email" in C7 and C9', true],
      ['empty header', 'Field 8', true],
      ['formula risk', 'phone (2) · Email (1)', true],
      ['identifier risk', 'customer_id (6) · card_number (5) · zip (4)', true],
      ['number risk', 'card_number (1)', true],
    ]);
    expect(pageErrors(page)).toEqual([]);
  });

  it('marks exactly the preview cells the engine found, with a legend beside the caption', async () => {
    const doc = engineDocument('accounts');
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('accounts') }] } });
    const marked = await page.$$eval('#tables tbody tr', (rows) =>
      rows.flatMap((tr) => {
        const record = tr.querySelector('th')!.firstChild!.textContent;
        return [...tr.querySelectorAll('td')].flatMap((td, c) => (td.classList.contains('risk') ? [`R${record} C${c + 1}`] : []));
      }),
    );
    const expected = [...new Set(doc.previewFindings!.map((f) => `R${f.row} C${f.column}`))];
    expect(marked).toEqual(expected);
    expect(marked).toHaveLength(19);
    // Plain negative numbers (lon, balance) are not marked.
    expect(marked.some((m) => m.endsWith(' C4') || m.endsWith(' C5'))).toBe(false);
    expect(await page.textContent('.table-caption .risk-legend')).toBe(
      'Marked cells may change in a spreadsheet: formula, identifier, date or number risk',
    );
    const edge = await page.$eval('td.risk', (td) => getComputedStyle(td).boxShadow);
    expect(edge).toContain('inset');

    await page.$$eval('#issues details.finding', (all) => all.forEach((d) => ((d as HTMLDetailsElement).open = true)));
    await page.$eval('.panel.diagnosis', (el) => el.scrollIntoView({ block: 'start' }));
    await screenshot(page, 'findings-columns-1380x920.png');
    await page.$eval('.panel.preview', (el) => el.scrollIntoView({ block: 'start' }));
    await screenshot(page, 'findings-marked-table-1380x920.png');
    expect(pageErrors(page)).toEqual([]);
  });

  it('names each outcome of a date risk and marks the converted gene symbols', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('genes') }] } });
    const group = async (code: string) =>
      page.$eval(`#issues details.finding:has(strong:text-is("${code}"))`, (g) =>
        [...g.querySelectorAll(':scope > p:not(.columns):not(.locations)')].map((p) => p.textContent),
      );
    expect(await group('date risk')).toEqual([
      'Excel opens this cell as a date; LibreOffice keeps it as text.',
      'Excel and LibreOffice open this cell as a date; Excel shows and saves it in its own date format.',
    ]);
    expect(await group('number risk')).toEqual([
      'Excel and LibreOffice open this code as a number in E-notation, such as 2.31E+19; its text is lost.',
    ]);
    const marked = await page.$$eval('#tables tbody tr', (rows) =>
      rows.flatMap((tr, r) =>
        [...tr.querySelectorAll('td')].flatMap((td, c) => (td.classList.contains('risk') ? [`R${r + 1} C${c + 1}`] : [])),
      ),
    );
    // Body rows are the records after the header: SEPT2, MARCH1 and the clone
    // code, and the four ISO dates of a column that also holds text.
    expect(marked).toEqual(['R1 C2', 'R2 C1', 'R2 C2', 'R3 C1', 'R4 C1', 'R4 C2', 'R5 C2']);
    await page.$$eval('#issues details.finding', (all) => all.forEach((d) => ((d as HTMLDetailsElement).open = true)));
    await page.$eval('.panel.diagnosis', (el) => el.scrollIntoView({ block: 'start' }));
    await screenshot(page, 'findings-gene-list-1380x920.png');
    expect(pageErrors(page)).toEqual([]);
  });
});
