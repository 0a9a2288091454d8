import { describe, expect, it } from 'vitest';
import { readExportOptions, readParseOptions, readRepairs } from '../../src/workflow';

// Stand-ins for the controls: only the properties the readers use.
function controls(values: Record<string, { value?: string; selectedIndex?: number; checked?: boolean }>) {
  return (id: string) => {
    const control = values[id];
    if (!control) throw new Error(`no control ${id}`);
    return control as unknown as HTMLElement;
  };
}

describe('readExportOptions', () => {
  it.each([
    // The option values are never read for the line ending, only the position.
    [0, 'lf', '\r\n'],
    [1, 'crlf', '\n'],
    [2, 'crlf', '\n'],
  ])('position %i (value %j) sends %j', (selectedIndex, value, lineEnding) => {
    const lookup = controls({
      'output-format': { value: 'csv' },
      'output-encoding': { value: 'utf8' },
      'output-delimiter': { value: '\t' },
      'output-ending': { value, selectedIndex },
    });
    expect(readExportOptions(lookup)).toEqual({ encoding: 'utf8', delimiter: '\t', lineEnding, format: 'csv' });
  });

  it('sends a workbook without the options of delimited text, whatever they show', () => {
    const lookup = controls({
      'output-format': { value: 'xlsx' },
      'output-encoding': { value: 'utf8' },
      'output-delimiter': { value: '\t' },
      'output-ending': { value: 'lf', selectedIndex: 1 },
    });
    expect(readExportOptions(lookup)).toEqual({ encoding: '', delimiter: '', lineEnding: '', format: 'xlsx' });
  });
});

describe('readParseOptions and readRepairs', () => {
  it('read each control into its key', () => {
    const lookup = controls({
      'input-encoding': { value: 'windows1252' },
      'input-delimiter': { value: ';' },
      'has-header': { checked: false },
      'quote-mode': { value: 'literal' },
      'repair-headers': { checked: true },
      'repair-pad': { checked: false },
      'keep-uneven': { checked: true },
      'repair-formulas': { checked: false },
      'repair-pad-blank': { checked: true },
      'keep-long': { checked: false },
      'leave-out-long': { checked: true },
      'keep-malformed': { checked: false },
      'leave-out-malformed': { checked: true },
      'skip-preamble': { checked: true },
    });
    expect(readParseOptions(lookup)).toEqual({
      encoding: 'windows1252',
      delimiter: ';',
      header: false,
      quoteMode: 'literal',
    });
    expect(readRepairs(lookup)).toEqual({
      headers: true,
      padRows: false,
      keepUneven: true,
      formulaProtection: false,
      padBlankRows: true,
      keepLongRows: false,
      leaveOutLongRows: true,
      keepMalformed: false,
      leaveOutMalformed: true,
      skipPreamble: true,
    });
  });
});
