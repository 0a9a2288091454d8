// One browser and one static server per test file.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openPage, startServer, type PageOptions } from './harness';

export function usePage(): { open: (options?: PageOptions) => Promise<Page> } {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof startServer>> | undefined;
  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    open: (options) => {
      if (!browser || !server) throw new Error('browser not started');
      return openPage(browser, server.url, options);
    },
  };
}
