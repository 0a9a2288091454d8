// Review of the chosen repairs and export of the reviewed copy.
import { blockerActions } from './actions';
import { runBusy, serviceBridge } from './bridge';
import { escapeHtml } from './escape';
import { showNotice } from './notice';
import { state, byId } from './state';
import { renderTables, revealFirstChange } from './tables';
import type { Plan } from './types';
import { readExportOptions, readRepairs } from './workflow';

export function planMarkup(plan: Plan): string {
  const changes = plan.changes
    .map(
      (change) =>
        `<li><strong>${escapeHtml(`${change.count} ${change.kind.replaceAll('-', ' ')}`)}</strong>` +
        `<span>${escapeHtml(change.description)}</span></li>`,
    )
    .join('');
  const tail =
    plan.blockers.length > 0
      ? `<div class="blockers"><strong>Export blocked</strong><ul>${plan.blockers
          .map((blocker) => `<li>${escapeHtml(blocker)}</li>`)
          .join('')}</ul>${blockerActions(plan.blockers, state.currentDocument)}</div>`
      : '<p class="help">Export creates the selected file plus an adjacent JSON repair report. Existing files are refused.</p>';
  return `<h3>Exactly what will be applied</h3><ul class="change-list">${changes}</ul>${tail}`;
}

export function renderPlan(plan: Plan): void {
  byId('plan').innerHTML = planMarkup(plan);
}

export function requestReview(): Promise<void> {
  return runBusy(async () => {
    if (!state.currentDocument) return;
    showNotice('');
    const result = await serviceBridge.Review(state.currentRevision, readRepairs(), readExportOptions());
    state.reviewResult = result;
    state.tableView = 'comparison';
    const plan = result.plan;
    byId('plan').hidden = false;
    renderPlan(plan);
    byId<HTMLButtonElement>('export').disabled = plan.canExport !== true;
    byId<HTMLButtonElement>('compare-tab').disabled = false;
    byId('review-hint').textContent = 'Changed cells are highlighted in amber.';
    byId('export-status').textContent = plan.canExport
      ? 'Reviewed. Original rows and cell text are preserved except for your selected content changes.'
      : 'Resolve the review blockers before exporting.';
    byId('step-review').classList.add('active');
    renderTables();
    revealFirstChange();
    revealPlan();
  }, 'Reviewing…');
}

/** Brings the plan's heading into view unless it already is: the review's answer starts there. */
function revealPlan(): void {
  const heading = byId('plan').querySelector('h3');
  if (!heading) return;
  const box = heading.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) heading.scrollIntoView({ block: 'start' });
}

/** Opens the file manager on the copy just written. */
export function showInFolder(): Promise<void> {
  return runBusy(async () => {
    await serviceBridge.ShowInFolder();
  });
}

export function exportReviewedCopy(): Promise<void> {
  return runBusy(async () => {
    const review = state.reviewResult;
    if (!review) return;
    const result = await serviceBridge.Export(review.token);
    if (result.cancelled) {
      showNotice('Export cancelled. No files were created.');
      return;
    }
    const where = result.folder ? ` in ${result.folder}` : '';
    showNotice(
      `Saved ${result.filename} and ${result.reportFilename}${where}. Original unchanged. Remaining findings are recorded in the report.`,
      false,
      { id: 'show-in-folder', label: 'Show in folder', run: () => void showInFolder() },
    );
    byId('step-export').classList.add('active');
  }, 'Writing the copy…');
}
