// Where the browser tests find the page, the engine's records and the
// command-line engine.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const repoRoot = path.resolve(frontendDir, '..');
export const distDir = path.join(frontendDir, 'dist');
export const fixturesDir = path.join(frontendDir, 'tests', 'fixtures');
export const workDir = path.join(frontendDir, 'test-results', 'engine');
export const recordsFile = path.join(workDir, 'records.json');
export const artifactsDir = path.join(repoRoot, 'artifacts', 'page');

export function cliPath(): string {
  const fromEnv = process.env.TABULIX_CLI;
  if (fromEnv) return path.resolve(repoRoot, fromEnv);
  return path.join(repoRoot, 'build', 'release', 'cli', 'tabulix-cli');
}
