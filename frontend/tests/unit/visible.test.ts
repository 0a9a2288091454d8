import { describe, expect, it } from 'vitest';
import { visibleParts, visibleText } from '../../src/visible';

describe('visibleParts', () => {
  it.each([
    ['a right-to-left override', 'invoice\u202Eslx.csv', 'invoice\\u202Eslx.csv'],
    ['the other bidirectional controls', '\u061C\u200E\u200F\u202A\u2066\u2069', '\\u061C\\u200E\\u200F\\u202A\\u2066\\u2069'],
    ['line and paragraph separators', 'line\u2028para\u2029', 'line\\u2028para\\u2029'],
    ['zero-width characters', 'in\u200Bvo\u200Dice\u2060\u180E', 'in\\u200Bvo\\u200Dice\\u2060\\u180E'],
    ['a byte-order mark', '\uFEFFname.csv', '\\uFEFFname.csv'],
    ['controls, DEL and C1', 'a\u001B[2J\n\u007F\u0085', 'a\\u001B[2J\\u000A\\u007F\\u0085'],
  ])('shows %s by their codes', (_what, text, shown) => {
    expect(visibleText(text)).toBe(shown);
  });

  it('keeps ordinary text, right-to-left letters and emoji whole', () => {
    for (const text of ['Müller — 日本.csv', 'שלום.csv', 'a😀b.csv', '']) {
      expect(visibleParts(text)).toEqual([{ text, escaped: false }]);
    }
  });

  it('marks only the codes it made, not a name that spells one', () => {
    expect(visibleParts('a\\u202Eb\u202Ec')).toEqual([
      { text: 'a\\u202Eb', escaped: false },
      { text: '\\u202E', escaped: true },
      { text: 'c', escaped: false },
    ]);
  });
});
