// Names and sentences that come from the user's files are shown with every
// character that would hide, reorder or break what the page shows made
// visible: a right-to-left override turns "invoice‮slx.csv" into what looks
// like "invoicexls.csv". Each such character is shown as its code, U+202E
// as \u202E, in a marked span, so that it cannot be mistaken for the text of
// a name that spells the same letters.

/**
 * C0 and C1 controls and DEL; the bidirectional marks, embeddings,
 * overrides and isolates; the line and paragraph separators; the zero-width
 * space, non-joiner and joiner, the word joiner and the invisible operators,
 * the Mongolian vowel separator and the byte-order mark. The command line
 * escapes the same characters (cli/terminal.cpp).
 */
const HIDDEN =
  /[\u0000-\u001F\u007F-\u009F\u061C\u180E\u200B-\u200F\u2028\u2029\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]/g;

export interface VisiblePart {
  text: string;
  /** The code of a hidden character, shown marked; plain text otherwise. */
  escaped: boolean;
}

/** The code by which a hidden character is shown: \u202E. */
function codeOf(character: string): string {
  return `\\u${character.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
}

/** The text cut into plain runs and the codes of the hidden characters between them. */
export function visibleParts(text: string): VisiblePart[] {
  const parts: VisiblePart[] = [];
  let last = 0;
  for (const match of text.matchAll(HIDDEN)) {
    const at = match.index ?? 0;
    if (at > last) parts.push({ text: text.slice(last, at), escaped: false });
    parts.push({ text: codeOf(match[0]), escaped: true });
    last = at + match[0].length;
  }
  if (last < text.length || parts.length === 0) parts.push({ text: text.slice(last), escaped: false });
  return parts;
}

/** The text with each hidden character as its code, for a place that holds plain text only. */
export function visibleText(text: string): string {
  return visibleParts(text)
    .map((part) => part.text)
    .join('');
}

/** Puts the text into the element as plain text, each hidden character as its marked code. */
export function setVisibleText(element: HTMLElement, text: string): void {
  const nodes = visibleParts(text).map((part) => {
    if (!part.escaped) return document.createTextNode(part.text);
    const code = document.createElement('span');
    code.className = 'hidden-character';
    code.textContent = part.text;
    code.title = 'An invisible character in the name, shown by its code';
    return code;
  });
  element.replaceChildren(...nodes);
}
