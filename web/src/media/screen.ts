// Reading the main terminal's screen as text, row by row.
import type { IBufferCell } from '@xterm/xterm';
import { terminal } from '../terminal/hooks';

let cell: IBufferCell | undefined;

export interface RowText {
  text: string;
  /** Terminal column (0-based) of each character of `text`. */
  columns: number[];
}

/** One buffer row: each cell's characters, a blank for an empty cell. */
export function rowText(bufferRow: number): RowText {
  const line = terminal.buffer.active.getLine(bufferRow);
  if (!line) return { text: '', columns: [] };
  let text = '';
  const columns: number[] = [];
  for (let x = 0; x < line.length; x += 1) {
    cell = line.getCell(x, cell);
    const chars = cell?.getChars() || ' ';
    text += chars;
    for (let k = 0; k < chars.length; k += 1) columns.push(x);
  }
  return { text, columns };
}

export function getLineText(bufferRow: number): string {
  return rowText(bufferRow).text;
}

/** Buffer row of the viewport's top line. */
export function viewportTop(): number {
  return terminal.buffer.active.viewportY;
}

export function isAlternateScreen(): boolean {
  return terminal.buffer.active.type === 'alternate';
}

declare global {
  interface Window {
    getLineText?: (bufferRow: number) => string;
  }
}
