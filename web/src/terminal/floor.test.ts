import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The terminal core is the page's floor: the workspace and every feature area
// stand on it, so an import out of this folder would be an arrow pointing up.

const folder = dirname(fileURLToPath(import.meta.url));

/** What a source text imports from outside its own folder. */
function importsFromAbove(text: string): string[] {
  return [...text.matchAll(/\b(?:from|import)\s*\(?\s*['"](\.\.\/[^'"]*)['"]/g)].map((m) => m[1]);
}

describe('the terminal core', () => {
  it.each([
    ["import { a } from './a';", []],
    ["import { showToast } from '../workspace/page-helpers';", ['../workspace/page-helpers']],
    ["export { x } from \"../grid/grid\";", ['../grid/grid']],
    ["const m = await import('../arena/overlay');", ['../arena/overlay']],
  ])('reads the imports from above in %s', (text, expected) => {
    expect(importsFromAbove(text)).toEqual(expected);
  });

  it('imports nothing from the workspace or a feature area', () => {
    const upward = readdirSync(folder)
      .filter((name) => name.endsWith('.ts') && !name.endsWith('.test.ts'))
      .flatMap((name) => importsFromAbove(readFileSync(join(folder, name), 'utf8')).map((target) => `${name} → ${target}`));
    expect(upward).toEqual([]);
  });
});
