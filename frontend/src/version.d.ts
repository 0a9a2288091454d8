// The program's version, put in by the page's build (vite.config.ts).
declare const __TABULIX_VERSION__: string;
