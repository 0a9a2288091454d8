// The brand icon: a small table on a navy tile with an amber check disc.
// Drawn as vector markup so the same drawing serves both sizes.
export function brandIcon(size: number): string {
  return (
    `<svg width="${size}" height="${size}" viewBox="0 0 64 64" ` +
    `aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg">` +
    `<rect x="8" y="8" width="48" height="48" rx="9" fill="#19283c"/>` +
    `<g stroke="#80bdf4" stroke-width="2.6" stroke-linecap="round" fill="none">` +
    `<path d="M15 21H49"/>` +
    `<path d="M15 32H49"/>` +
    `<path d="M25 15V49"/>` +
    `<path d="M38 15V32"/>` +
    `</g>` +
    `<circle cx="46" cy="46" r="14" fill="#e8b66e"/>` +
    `<path d="M39.5 46.5l4.6 4.6 8.6-9.4" stroke="#172235" stroke-width="3.6" ` +
    `stroke-linecap="round" stroke-linejoin="round" fill="none"/>` +
    `</svg>`
  );
}
