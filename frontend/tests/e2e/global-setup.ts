// Runs the real engine (tabulix-cli) on the fixture files once, so the page is
// always tested against the records the engine sends today, never against
// hand-written JSON.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { cliPath, distDir, fixturesDir, recordsFile, workDir } from './paths';
import type { EngineRecords } from './records';

function generated(name: string, text: string | Buffer): string {
  const file = path.join(workDir, 'input', name);
  writeFileSync(file, text);
  return file;
}

// A file of `size` bytes, `text` and then a hole: sparse, so no disk is used.
function sparse(name: string, text: string, size: number): string {
  const file = generated(name, text);
  truncateSync(file, size);
  return file;
}

function table(rows: number, columns: number, name = 'col'): string {
  const lines: string[] = [];
  lines.push(Array.from({ length: columns }, (_, c) => `${name}${c + 1}`).join(','));
  for (let r = 1; r < rows; r++) {
    lines.push(Array.from({ length: columns }, (_, c) => `r${r}c${c + 1}`).join(','));
  }
  return lines.join('\r\n') + '\r\n';
}

function formulas(count: number): string {
  const lines = ['id,formula'];
  for (let i = 1; i <= count; i++) lines.push(`${i},=A${i}+1`);
  return lines.join('\n') + '\n';
}

// Formula risks first, so that the identifier risks at the end all fall
// beyond the 200 findings the engine stores.
function overflow(): string {
  const lines = ['a,b'];
  for (let i = 1; i <= 205; i++) lines.push(`=A${i},x`);
  for (let i = 0; i < 3; i++) lines.push('x,00123');
  return lines.join('\n') + '\n';
}

// Tab-separated with one comma in every record and two in one of them: the tab
// wins (6 columns, consistency 1.00) but leads the comma (2 columns, 0.96) by
// too little to be confirmed, and every cell is text under both (no number or
// date to tell the two tables apart).
function uncertainDelimiter(): string {
  const lines = ['id\tname\tcity\tnote\tamount\tcode'];
  for (let i = 1; i < 50; i++) lines.push(`R${i}\tName ${i}\tCity\t${i === 7 ? 'a, b, c' : 'a, b'}\tEUR ${i * 10}\tK${i}`);
  return lines.join('\n') + '\n';
}

// A small sales list whose only formula-risk cells stand in its fourth column.
function formulaInColumnFour(): string {
  return ['region,product,quantity,total', 'North,Lamp,3,=SUM(C2*4)', 'South,Desk,1,120', 'East,Chair,4,=C4*30'].join('\r\n') + '\r\n';
}

function runCli(args: string[]): unknown {
  const cli = cliPath();
  const run = spawnSync(cli, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  // 0 and 1 are answers (1: error findings or blockers); anything else is a failure.
  if (run.error || (run.status !== 0 && run.status !== 1)) {
    throw new Error(`tabulix-cli ${args.join(' ')} failed (${run.status}): ${run.error?.message ?? run.stderr}`);
  }
  return JSON.parse(run.stdout);
}

export default function setup(): void {
  if (!existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`The page is not built: run "npm run build" in ${path.dirname(distDir)}`);
  }
  if (!existsSync(cliPath())) {
    throw new Error(`tabulix-cli not found at ${cliPath()}: build it first or set TABULIX_CLI`);
  }
  rmSync(workDir, { recursive: true, force: true });
  mkdirSync(path.join(workDir, 'input'), { recursive: true });
  mkdirSync(path.join(workDir, 'output'), { recursive: true });

  const fixture = (name: string) => path.join(fixturesDir, name);
  const files: Record<string, string> = {
    clean: fixture('clean.csv'),
    mixed: fixture('mixed.csv'),
    accounts: fixture('accounts.csv'),
    // A quote left open: strict quoting cannot read that record, and reads on.
    broken: fixture('broken.csv'),
    // A record past the field limit: parsing stops there.
    overLimit: generated('over-limit.csv', `id,comment\n1,a\nx${','.repeat(16384)}\n3,b\n`),
    // One byte past the 1 GiB limit: its first part, the table before the
    // zero bytes, is diagnosed.
    overBytes: sparse('over-bytes.csv', 'id,comment\n1,a\n2,=b\n', 1024 ** 3 + 1),
    ambiguous: fixture('ambiguous.txt'),
    empty: fixture('empty.csv'),
    formulas12: generated('formulas-12.csv', formulas(12)),
    formulas13: generated('formulas-13.csv', formulas(13)),
    overflow: generated('overflow.csv', overflow()),
    wide: generated('wide-256.csv', table(120, 256)),
    typical: generated('typical-20.csv', table(120, 20)),
    wide60: generated('survey-60.csv', table(80, 60, 'question_')),
    columnFour: generated('sales.csv', formulaInColumnFour()),
    windows1252: generated('prices-1252.csv', Buffer.from('item,price\r\ncaf\xe9,2\r\nna\xefve,3\r\n', 'latin1')),
    // Russian in Windows-1251, which Windows-1252 reads too, as Òèï ñ÷åòà.
    cyrillic: fixture('accounts-1251.csv'),
    // Czech and Polish in Windows-1250, which Windows-1252 refuses.
    czech: fixture('names-1250.csv'),
    uncertain: generated('export.tsv', uncertainDelimiter()),
    // Records of 4, 3, 5, 0 (a blank line) and 2 fields under a 4-field header.
    uneven: generated('uneven.csv', 'id,name,city,zip\n1,Ann,Oslo\n2,Bob,Rome,00101,x\n\n3,Cy\n4,Di,Riga,0042\n'),
    // Gene symbols a spreadsheet turns into dates or numbers, and sample days
    // of which one is not a date, so that both outcomes of a date risk show.
    genes: generated('genes.csv', 'gene,sampled\r\nTP53,2021-03-04\r\nSEPT2,2021-03-05\r\nMARCH1,unknown\r\n2310009E13,2021-03-08\r\nSEPTIN7,2021-03-09\r\n'),
    // A semicolon file with decimal commas.
    semicolon: generated('prices-semicolon.csv', 'item;price;note\r\nLamp;15,43;ok\r\nDesk;120,00;\r\n'),
  };

  const documents: EngineRecords['documents'] = {};
  for (const [name, file] of Object.entries(files)) {
    documents[name] = runCli(['diagnose', '--json', file]) as EngineRecords['documents'][string];
  }
  // Records of uneven length leave the comma unconfirmed: it is chosen, as a user would.
  documents.uneven = runCli(['diagnose', '--delimiter', 'comma', '--json', files.uneven!]) as EngineRecords['documents'][string];
  documents.cyrillicChosen = runCli(['diagnose', '--encoding', 'windows1251', '--json', files.cyrillic!]) as EngineRecords['documents'][string];
  documents.mixedNoHeader = runCli(['diagnose', '--no-header', '--json', files.mixed!]) as EngineRecords['documents'][string];

  const review = (args: string[], file: string) =>
    runCli(['review', ...args, '--json', file]) as EngineRecords['plans'][string];
  const plans: EngineRecords['plans'] = {
    // The page's default export options are the command's defaults: UTF-8 BOM, the source's delimiter, CR LF.
    clean: review([], files.clean!),
    mixedBlocked: review([], files.mixed!),
    mixedKeep: review(['--keep-uneven'], files.mixed!),
    mixedRepaired: review(['--headers', '--pad-rows', '--formula-protection'], files.mixed!),
    mixedWorkbook: review(['--headers', '--pad-rows', '--formula-protection', '--output-format', 'xlsx'], files.mixed!),
    wide: review(['--pad-rows'], files.wide!),
    typical: review([], files.typical!),
    columnFour: review(['--formula-protection'], files.columnFour!),
    windows1252: review([], files.windows1252!),
    uncertain: review([], files.uncertain!),
    broken: review([], files.broken!),
    overLimit: review([], files.overLimit!),
    mixedHeadersNoHeader: review(['--no-header', '--headers', '--pad-rows'], files.mixed!),
    unevenBlocked: review(['--delimiter', 'comma', '--output-delimiter', 'comma'], files.uneven!),
    unevenPadKeep: review(['--delimiter', 'comma', '--pad-rows', '--keep-long-rows', '--output-delimiter', 'comma'], files.uneven!),
    unevenPadLeaveOut: review(['--delimiter', 'comma', '--pad-rows', '--pad-blank-rows', '--leave-out-long-rows', '--output-delimiter', 'comma'], files.uneven!),
    semicolonAsComma: review(['--output-delimiter', 'comma'], files.semicolon!),
    semicolonKept: review(['--output-delimiter', 'semicolon'], files.semicolon!),
  };

  const output = path.join(workDir, 'output', 'clean-repaired.csv');
  const exported = runCli(['export', '--json', files.clean!, output]);

  const records: EngineRecords = {
    cli: cliPath(),
    version: execFileSync(cliPath(), ['--help'], { encoding: 'utf8' }).split('\n')[0] ?? '',
    documents,
    plans,
    exports: { clean: exported as EngineRecords['exports'][string] },
  };
  writeFileSync(recordsFile, JSON.stringify(records));
}
