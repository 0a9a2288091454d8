import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The page's modules form layers: the views call the ways out and the
// workflow, never the other way round. A cycle makes a module's exports
// undefined while another is still being evaluated, which only shows at run
// time and depends on which module the bundle happens to start from.
const SOURCE = join(__dirname, '../../src');

function imports(file: string): string[] {
  const text = readFileSync(join(SOURCE, file), 'utf8');
  return [...text.matchAll(/^import\s+(?!type\b)[^'"]*['"]\.\/([\w-]+)['"]/gm)].map((m) => `${m[1]}.ts`);
}

function findCycle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    const at = path.indexOf(node);
    if (at >= 0) return [...path.slice(at), node];
    if (done.has(node)) return null;
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(node);
    return null;
  };
  for (const node of graph.keys()) {
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

describe('page modules', () => {
  it('import one another without a cycle', () => {
    const files = readdirSync(SOURCE).filter((f) => f.endsWith('.ts') && !f.endsWith('.d.ts'));
    const graph = new Map(files.map((f) => [f, imports(f).filter((i) => files.includes(i))]));
    expect(findCycle(graph)).toBeNull();
  });

  it('finds a cycle when there is one', () => {
    const graph = new Map([
      ['a.ts', ['b.ts']],
      ['b.ts', ['c.ts']],
      ['c.ts', ['a.ts']],
    ]);
    expect(findCycle(graph)).toEqual(['a.ts', 'b.ts', 'c.ts', 'a.ts']);
  });
});
