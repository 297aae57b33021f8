import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The arena reads from its entry down: a file never reaches itself again
// through what it imports, so each one can be read, tested and changed
// knowing only what stands below it.

const folder = dirname(fileURLToPath(import.meta.url));

type Graph = Map<string, string[]>;

/** The files of a folder (tests left out) and the files of the same folder each one imports, type-only imports included. */
function importGraph(files: Record<string, string>): Graph {
  const graph: Graph = new Map();
  const names = new Set(Object.keys(files));
  for (const [name, text] of Object.entries(files)) {
    const targets = [...text.matchAll(/\b(?:from|import)\s*\(?\s*'\.\/([\w-]+)'/g)].map((m) => `${m[1]}.ts`).filter((t) => names.has(t));
    graph.set(name, [...new Set(targets)]);
  }
  return graph;
}

/** Every circle of imports, each once, as the files along it starting from the first by name. */
function importCircles(graph: Graph): string[][] {
  const circles = new Map<string, string[]>();
  const walk = (start: string, at: string, path: string[]) => {
    for (const next of graph.get(at) ?? []) {
      if (next === start) {
        const key = [...path].sort().join(' ');
        if (!circles.has(key)) circles.set(key, path);
      } else if (!path.includes(next) && next > start) walk(start, next, [...path, next]);
    }
  };
  for (const start of [...graph.keys()].sort()) walk(start, start, [start]);
  return [...circles.values()];
}

function arenaFiles(): Record<string, string> {
  const files: Record<string, string> = {};
  for (const name of readdirSync(folder)) if (name.endsWith('.ts') && !name.endsWith('.test.ts')) files[name] = readFileSync(join(folder, name), 'utf8');
  return files;
}

describe('arena imports', () => {
  it.each([
    ['a chain', { 'a.ts': "import { b } from './b';", 'b.ts': "import { c } from './c';", 'c.ts': '' }, []],
    ['two files that import each other', { 'a.ts': "import { b } from './b';", 'b.ts': "import type { A } from './a';" }, [['a.ts', 'b.ts']]],
    ['a re-export closing a circle of three', { 'a.ts': "import { b } from './b';", 'b.ts': "export { c } from './c';", 'c.ts': "import { a } from './a';" }, [['a.ts', 'b.ts', 'c.ts']]],
    ['an import from another folder', { 'a.ts': "import { x } from '../b';", 'b.ts': "import { a } from './a';" }, []],
  ])('finds the circles in %s', (_name, files, expected) => {
    expect(importCircles(importGraph(files as Record<string, string>))).toEqual(expected);
  });

  it('have no circle', () => {
    const graph = importGraph(arenaFiles());
    expect(graph.size).toBeGreaterThan(20);
    expect(importCircles(graph).map((circle) => circle.join(' → '))).toEqual([]);
  });
});
