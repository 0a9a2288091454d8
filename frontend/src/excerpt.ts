// The decoded source excerpt with line numbers and the failing line marked.
import type { Document } from './types';

/** The source line a strict parsing error names ("Line 5, column 2: …"), or 0. */
export function failingLine(doc: Pick<Document, 'issues'>): number {
  const issue = doc.issues.find((i) => i.code === 'parse-error');
  const match = issue ? /^Line (\d+), column \d+:/.exec(issue.message) : null;
  return match ? Number(match[1]) : 0;
}

/** The excerpt cut into source lines, each keeping its own line break. */
export function excerptLines(text: string): string[] {
  const lines: string[] = text.match(/[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$/g) ?? [];
  // A final line break opens one more (empty) source line, where an error at
  // the end of the text is reported.
  if (text === '' || /[\r\n]$/.test(text)) lines.push('');
  return lines;
}

/**
 * Fills the excerpt block. The text goes in as text nodes, never as markup,
 * and the numbers are drawn by the style sheet from an attribute, so the
 * block's text is the excerpt exactly as decoded.
 */
export function renderExcerpt(block: HTMLElement, text: string, failing: number): void {
  const fragment = document.createDocumentFragment();
  excerptLines(text).forEach((line, i) => {
    const span = document.createElement('span');
    span.className = i + 1 === failing ? 'excerpt-line failing' : 'excerpt-line';
    span.dataset.line = String(i + 1);
    span.textContent = line;
    fragment.append(span);
  });
  block.replaceChildren(fragment);
}

/** Opens the excerpt and scrolls its failing line into view inside the block. */
export function showFailingLine(): void {
  const raw = document.getElementById('raw') as HTMLDetailsElement | null;
  const line = raw?.querySelector<HTMLElement>('.excerpt-line.failing');
  if (!raw || !line) return;
  raw.open = true;
  const block = line.parentElement!;
  block.scrollTop = Math.max(0, line.offsetTop - block.offsetTop - block.clientHeight / 3);
  raw.scrollIntoView({ block: 'nearest' });
}
