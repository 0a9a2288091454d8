// The names the page gives the service's encoding and delimiter values, shared
// by the summary, the ways out and the export panel.

const ENCODING_LABELS: Record<string, string> = {
  utf8: 'UTF-8',
  utf8bom: 'UTF-8 BOM',
  utf16le: 'UTF-16 LE',
  utf16be: 'UTF-16 BE',
  windows1252: 'Windows-1252',
};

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
