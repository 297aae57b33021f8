// The grid's shape: how many columns and rows a layout gives for a number of
// tabs, and how many tabs a fixed layout asks for.

export const LAYOUTS = [
  { value: 'auto', label: 'auto' },
  { value: '2', label: '2×2' },
  { value: '3', label: '3×3' },
  { value: '4', label: '4×4' },
  { value: '5', label: '5×5' },
  { value: '9', label: '9×9' },
];

function side(layout: string): number {
  const n = Number.parseInt(layout, 10);
  return Number.isFinite(n) && n > 0 ? n : 2;
}

export function gridShape(layout: string, tabCount: number): { cols: number; rows: number } {
  const n = Math.max(1, tabCount);
  if (layout === 'auto') {
    const cols = Math.ceil(Math.sqrt(n));
    return { cols, rows: Math.max(1, Math.ceil(n / cols)) };
  }
  const l = side(layout);
  return { cols: l, rows: l };
}

/** Tabs a fixed layout holds; "auto" asks for none. */
export function layoutCapacity(layout: string): number | null {
  if (layout === 'auto') return null;
  const l = side(layout);
  return l * l;
}

/** Empty cells after the tiles, up to columns × rows. */
export function placeholderCount(layout: string, tabCount: number): number {
  const { cols, rows } = gridShape(layout, tabCount);
  return Math.max(0, cols * rows - tabCount);
}
