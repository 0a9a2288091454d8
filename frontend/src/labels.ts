// The names the page gives the service's encoding and delimiter values, shared
// by the summary, the ways out and the export panel.

const ENCODING_LABELS: Record<string, string> = {
  utf8: 'UTF-8',
  utf8bom: 'UTF-8 BOM',
  utf16le: 'UTF-16 LE',
  utf16be: 'UTF-16 BE',
  windows1252: 'Windows-1252',
  windows1250: 'Windows-1250',
  windows1251: 'Windows-1251',
  macroman: 'Mac Roman',
  shiftjis: 'Shift-JIS',
  gb18030: 'GB18030',
};

/** What each code page is for, as the candidates name it. */
const CODE_PAGE_USES: Record<string, string> = {
  windows1252: 'Western European',
  windows1250: 'Central European',
  windows1251: 'Cyrillic',
  macroman: 'Western European, Mac',
  shiftjis: 'Japanese',
  gb18030: 'Chinese',
};

export function codePageUse(encoding: string): string {
  return Object.hasOwn(CODE_PAGE_USES, encoding) ? CODE_PAGE_USES[encoding]! : '';
}

const DELIMITER_LABELS: Record<string, string> = {
  ',': 'Comma',
  ';': 'Semicolon',
  '\t': 'Tab',
  '|': 'Pipe',
};

export function encodingLabel(encoding: string): string {
  return Object.hasOwn(ENCODING_LABELS, encoding) ? ENCODING_LABELS[encoding]! : 'Unknown';
}

export function delimiterLabel(delimiter: string): string {
  return Object.hasOwn(DELIMITER_LABELS, delimiter) ? DELIMITER_LABELS[delimiter]! : 'Unknown';
}
