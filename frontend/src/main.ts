// Start of the page: build the markup, attach the handlers, subscribe to
// drops, then ask the service for a file it may already hold.
import './fonts.css';
import './style.css';
import { runBusy, serviceBridge, subscribeToFileDrops } from './bridge';
import { exportReviewedCopy, requestReview } from './review';
import { skeletonMarkup } from './skeleton';
import { showNotice } from './notice';
import { byId } from './state';
import { showComparison, showSourceTable } from './tables';
import {
  applySnapshot,
  attachChangeHandlers,
  handleFileDrop,
  openFromDialog,
  rediagnose,
} from './workflow';

function start(): void {
  byId('app').innerHTML = skeletonMarkup();

  byId('open').addEventListener('click', () => void openFromDialog());
  byId('open-empty').addEventListener('click', () => void openFromDialog());
  byId('diagnose').addEventListener('click', () => void rediagnose());
  attachChangeHandlers();
  byId('source-tab').addEventListener('click', showSourceTable);
  byId('compare-tab').addEventListener('click', showComparison);
  byId('review').addEventListener('click', () => void requestReview());
  byId('export').addEventListener('click', () => void exportReviewedCopy());

  subscribeToFileDrops(handleFileDrop);

  void runBusy(async () => {
    const snapshot = await serviceBridge.InitialDocument();
    if (snapshot && snapshot.document) applySnapshot(snapshot);
    // The file named on the command line could not be opened: say why.
    if (snapshot && snapshot.startupError) showNotice(snapshot.startupError, true);
  });
}

start();
