// Start of the page: build the markup, attach the handlers, subscribe to
// drops, then ask the service for a file it may already hold.
import './fonts.css';
import './style.css';
import { attachActions } from './actions';
import {
  cancelRequested,
  runBusy,
  serviceBridge,
  shellTheme,
  startingName,
  subscribeToFileDrops,
} from './bridge';
import { exportReviewedCopy, requestReview } from './review';
import { skeletonMarkup } from './skeleton';
import { showNotice } from './notice';
import { byId, state } from './state';
import { afterNextPaint, prepareTables, showComparison, showSourceTable, syncComparisonScroll } from './tables';
import { fileInfoLine } from './diagnosis';
import {
  applySnapshot,
  attachChangeHandlers,
  chooseSource,
  handleFileDrop,
  openFromDialog,
  rediagnose,
} from './workflow';

function start(): void {
  // In the window the shell reads the desktop's light or dark preference from
  // GTK; in a browser the style sheet follows prefers-color-scheme alone.
  const theme = shellTheme();
  if (theme) document.documentElement.dataset.theme = theme;
  byId('app').innerHTML = skeletonMarkup();
  // The progress line stands beside the page, not in it: its Cancel button
  // must stay usable while the page is inert.
  byId('app').after(byId('progress'));

  byId('open').addEventListener('click', () => void openFromDialog());
  byId('open-empty').addEventListener('click', () => void openFromDialog());
  byId('diagnose').addEventListener('click', () => void rediagnose());
  attachChangeHandlers();
  byId('source-tab').addEventListener('click', showSourceTable);
  byId('compare-tab').addEventListener('click', showComparison);
  syncComparisonScroll(byId('tables'));
  byId('review').addEventListener('click', () => void requestReview());
  byId('export').addEventListener('click', () => void exportReviewedCopy());

  attachActions(byId('app'), { chooseSource });
  document.addEventListener('keydown', openOnShortcut);

  subscribeToFileDrops(handleFileDrop);
  // While the page is idle, before the first file arrives: what its render
  // would otherwise set up on its own time, in the window tens of
  // milliseconds each: the data font's measurement (a canvas and a font
  // lookup), the locale's number formats, and the fonts, weights and
  // controls of the loaded document's panels.
  afterNextPaint(() => {
    prepareTables();
    fileInfoLine({ bytes: 1024, rowCount: 2, parsed: true, columns: 1, header: true });
    layOutUnseen(byId('loaded'));
  });

  // A file named at start may still be loading. When the shell names it, its
  // loading state shows from the first frame; otherwise the empty screen
  // gives way to it after the progress delay, until the answer arrives.
  const empty = byId('empty');
  const starting = byId('starting');
  const name = startingName();
  if (name !== '') {
    byId('starting-text').textContent = `Loading ${name}…`;
    empty.hidden = true;
    starting.hidden = false;
  }
  void runBusy(
    async () => {
      try {
        const snapshot = await serviceBridge.InitialDocument();
        if (snapshot && snapshot.document) applySnapshot(snapshot, true);
        // The file named on the command line could not be opened: say why
        // (as news when the user cancelled its load).
        if (snapshot && snapshot.startupError) showNotice(snapshot.startupError, !cancelRequested());
      } finally {
        starting.hidden = true;
        if (!state.currentDocument) empty.hidden = false;
      }
    },
    '',
    () => {
      empty.hidden = true;
      starting.hidden = false;
    },
  );
}

/**
 * Lays a hidden part of the page out once, out of sight, and hides it again,
 * within one task, so nothing of it is ever drawn: the fonts, weights and
 * controls it shows are then set up before it is first shown.
 */
function layOutUnseen(part: HTMLElement): void {
  if (!part.hidden) return;
  const { style } = part;
  style.visibility = 'hidden';
  style.position = 'absolute';
  style.insetInline = '0';
  part.hidden = false;
  void part.offsetHeight;
  part.hidden = true;
  style.removeProperty('visibility');
  style.removeProperty('position');
  style.removeProperty('inset-inline');
}

/** Ctrl+O opens the file dialog, as the open buttons do. */
function openOnShortcut(event: KeyboardEvent): void {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'o') return;
  event.preventDefault(); // never the browser's own open
  if (!event.repeat) void openFromDialog();
}

start();
