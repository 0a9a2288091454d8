// The page's workflow state, held for the life of the page.
import type { Document, ReviewResult } from './types';

export interface PageState {
  currentDocument: Document | null;
  currentRevision: string;
  reviewResult: ReviewResult | null;
  isBusy: boolean;
  tableView: 'source' | 'comparison';
  /** The user picked the output delimiter; until then it follows the source's. */
  outputDelimiterChosen: boolean;
}

export const state: PageState = {
  currentDocument: null,
  currentRevision: '',
  reviewResult: null,
  isBusy: false,
  tableView: 'source',
  outputDelimiterChosen: false,
};

/** The element with the given id; the skeleton builds every id the page uses. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`The page element ${id} is missing`);
  return element as T;
}
