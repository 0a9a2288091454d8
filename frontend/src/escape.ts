// Every text that comes from the service and is placed into markup goes
// through escapeHtml: file contents are hostile until shown as plain text.
const REPLACEMENTS: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(value: unknown): string {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => REPLACEMENTS[c] ?? c);
}
