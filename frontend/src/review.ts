// Review of the chosen repairs and export of the reviewed copy.
import { blockerActions } from './actions';
import { failureMessage, runBusy, serviceBridge } from './bridge';
import { findingTitle, groupFindings } from './diagnosis';
import { escapeHtml } from './escape';
import { showNotice } from './notice';
import { state, byId } from './state';
import { alignAfter, changedCells, renderTables, revealFirstChange } from './tables';
import type { Plan } from './types';
import { readExportOptions, readRepairs } from './workflow';

// The repairs that answer a finding the copy still has, where one exists.
const REMAINING_WAYS_OUT: Record<string, [string, string]> = {
  'formula-risk': ['repair-formulas', 'Show the formula repair'],
  'uneven-row': ['repair-pad keep-uneven', 'Show the two repairs for uneven rows'],
  'long-row': ['keep-long leave-out-long', 'Show the two choices for records with extra fields'],
  'empty-header': ['repair-headers', 'Show the header repair'],
  'duplicate-header': ['repair-headers', 'Show the header repair'],
};

// What the user can do about a finding no repair answers.
const REMAINING_ADVICE: Record<string, string> = {
  'identifier-risk': 'Import these columns as Text in the spreadsheet.',
  'blank-row': 'Blank records are kept; nothing removes them.',
};

/**
 * What a fresh check of the repaired copy still finds, by finding with its
 * count, its fields and its way out, or the sentence that nothing remains.
 */
export function remainingMarkup(plan: Plan, header: boolean): string {
  const counts = plan.report?.remaining;
  if (!counts) return '';
  const codes = Object.keys(counts);
  if (codes.length === 0) {
    return '<div class="remaining"><h4>What remains in the copy</h4><p class="clean">Nothing remains: a fresh check of the repaired records finds nothing.</p></div>';
  }
  const names = header ? plan.after[0]?.cells : undefined;
  const groups = groupFindings(counts, plan.remainingIssues ?? [], { fieldCounts: plan.remainingFieldCounts, names });
  const items = groups
    .map((group) => {
      const where = group.columns.length > 0 ? group.columns.join(' · ') : group.locations.slice(0, 6).join(' · ');
      const way = REMAINING_WAYS_OUT[group.code];
      const advice = REMAINING_ADVICE[group.code];
      const action = way
        ? `<button type="button" class="way-out" data-action="show-repairs" data-value="${way[0]}">${escapeHtml(way[1])}</button>`
        : advice
          ? `<small>${escapeHtml(advice)}</small>`
          : '';
      return (
        `<li data-code="${escapeHtml(group.code)}"><strong>${escapeHtml(findingTitle(group.code, group.message))}</strong>` +
        `<span class="finding-count">${escapeHtml((counts[group.code] ?? 0).toLocaleString())}</span>` +
        `${where ? `<span class="where">${escapeHtml(where)}</span>` : ''}${action}</li>`
      );
    })
    .join('');
  return `<div class="remaining"><h4>What remains in the copy</h4><ul class="remaining-list">${items}</ul></div>`;
}

/** The notice's closing words after an export: what the copy still holds, or that nothing does. */
export function remainingSentence(counts: Record<string, number> | null | undefined): string {
  if (!counts) return '';
  const parts = Object.entries(counts).map(([code, n]) => `${findingTitle(code, '')} ${n.toLocaleString()}`);
  return parts.length === 0 ? 'Nothing remains.' : `Remaining in the copy: ${parts.join(', ')}.`;
}

export function planMarkup(plan: Plan): string {
  const changes = plan.changes
    .map(
      (change) =>
        `<li><strong>${escapeHtml(`${change.count.toLocaleString()} ${change.kind.replaceAll('-', ' ')}`)}</strong>` +
        `<span>${escapeHtml(change.description)}</span></li>`,
    )
    .join('');
  const tail =
    plan.blockers.length > 0
      ? `<div class="blockers"><strong>Export blocked</strong><ul>${plan.blockers
          .map((blocker) => `<li>${escapeHtml(blocker)}</li>`)
          .join('')}</ul>${blockerActions(plan.blockers, state.currentDocument)}</div>`
      : '<p class="help">Export creates the selected file plus an adjacent JSON repair report. Existing files are refused.</p>';
  const remaining = remainingMarkup(plan, state.currentDocument?.header === true);
  return `<h3>Exactly what will be applied</h3><ul class="change-list">${changes}</ul>${remaining}${tail}`;
}

function anyCellChanged(plan: Plan): boolean {
  return changedCells(plan.before, alignAfter(plan.before, plan.after)).some((row) => row.some(Boolean));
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
    byId('review-hint').textContent = anyCellChanged(plan)
      ? 'Changed cells are highlighted in amber.'
      : 'No cell text changes; see the plan for how the copy is written.';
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

/**
 * Opens the file manager on the copy just written. A failure stands beside
 * the notice that says where the copy is, never in its place.
 */
export function showInFolder(): Promise<void> {
  return runBusy(async () => {
    const notice = byId('notice');
    notice.querySelector('.notice-failure')?.remove();
    try {
      await serviceBridge.ShowInFolder();
    } catch (failure) {
      const line = document.createElement('span');
      line.className = 'notice-failure';
      line.setAttribute('role', 'alert');
      line.textContent = failureMessage(failure);
      notice.append(line);
    }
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
    const remains = remainingSentence(result.remaining ?? review.plan.report?.remaining);
    showNotice(
      `Saved ${result.filename} and ${result.reportFilename}${where}. Original unchanged.${remains ? ` ${remains}` : ''}`,
      false,
      { id: 'show-in-folder', label: 'Show in folder', run: () => void showInFolder() },
    );
    byId('step-export').classList.add('active');
  }, 'Writing the copy…');
}
