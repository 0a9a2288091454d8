// Bytes that are none of the Unicode forms: the page offers each code page
// that reads them with its reading of the same lines, proposes the likeliest
// (never Windows-1252 merely because detection tried it), and a choice is
// the user's own click, diagnosed like any source choice.
import { describe, expect, it } from 'vitest';
import { usePage } from './context';
import { bridge, screenshot, settled } from './harness';
import { snapshot } from './records';

const { open } = usePage();

const readings = (page: import('playwright-core').Page) =>
  page.$$eval('#encoding-candidates button.reading', (buttons) =>
    buttons.map((b) => ({
      name: b.querySelector('.reading-name b')?.textContent,
      notes: b.querySelector('.reading-name em')?.textContent,
      lines: [...b.querySelectorAll('.sample-line')].map((l) => l.textContent),
    })),
  );

describe('encoding candidates', () => {
  it('shows each code page reading the Russian file, Windows-1251 first, and diagnoses the one picked', async () => {
    const page = await open({
      width: 1380,
      height: 920,
      replies: {
        InitialDocument: [{ value: snapshot('cyrillic') }],
        Diagnose: [{ value: snapshot('cyrillicChosen') }],
      },
    });
    const shown = await readings(page);
    expect(shown[0]).toEqual({
      name: 'Windows-1251',
      notes: 'Cyrillic · likeliest',
      lines: [
        'Тип счета;Номер;Владелец',
        'Расчётный;40817810099910004312;Иванов Пётр Сергеевич',
        'Сберегательный;42307810500000123456;Смирнова Анна Ивановна',
      ],
    });
    // Windows-1252 is offered as what it reads, not as the one to confirm.
    const w1252 = shown.find((r) => r.name === 'Windows-1252');
    expect(w1252?.notes).toBe('Western European · shown now');
    expect(w1252?.lines[0]).toBe('Òèï ñ÷åòà;Íîìåð;Âëàäåëåö');
    expect(await page.$$eval('button.way-out', (b) => b.map((x) => x.textContent))).toContain('Use Windows-1251');
    expect(await page.$$eval('button.way-out', (b) => b.map((x) => x.textContent))).not.toContain('Use Windows-1252');
    await screenshot(page, 'encoding-candidates.png');

    const calls = (await bridge.calls(page)).length;
    await page.click('#encoding-candidates button.reading:has-text("Тип счета")');
    await settled(page);
    expect((await bridge.calls(page)).slice(calls)).toEqual([
      { method: 'Diagnose', args: [{ encoding: 'windows1251', delimiter: 'auto', header: true, quoteMode: 'strict' }] },
    ]);
    expect(await page.inputValue('#input-encoding')).toBe('windows1251');
    // Chosen and read: the card says so, the candidates step aside, the table reads Russian.
    expect(await page.textContent('#summary > div:first-child strong')).toBe('Windows-1251');
    expect(await page.textContent('#summary > div:first-child small')).toBe('Confirmed / detected');
    expect(await page.$('#encoding-candidates')).toBeNull();
    expect(await page.textContent('#tables')).toContain('Иванов Пётр Сергеевич');
    await screenshot(page, 'encoding-chosen.png');
  });

  it('names the likeliest page beside a refusal and lets the user take it', async () => {
    const page = await open({ replies: { InitialDocument: [{ value: snapshot('czech') }], Diagnose: [{ value: snapshot('czech') }] } });
    const shown = await readings(page);
    expect(shown[0]?.name).toBe('Windows-1250');
    expect(shown[0]?.lines[1]).toBe('Jiří Dvořák,Brno,Příliš žluťoučký kůň');
    expect(shown.map((r) => r.name)).not.toContain('Windows-1252');  // it refuses the bytes
    const finding = '.finding:has(strong)';
    expect(await page.textContent(finding)).toContain('most likely as Windows-1250 (Central European)');
    await page.click(`${finding} button.way-out:text-is("Use Windows-1250")`);
    await settled(page);
    expect((await bridge.calls(page)).at(-1)).toEqual({
      method: 'Diagnose',
      args: [{ encoding: 'windows1250', delimiter: 'auto', header: true, quoteMode: 'strict' }],
    });
  });
});
