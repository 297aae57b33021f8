// Pipe tables in terminal output, and the forms the spreadsheet view hands out.
import { escapeHtml2 } from '../workspace/page-helpers';

export interface SheetData {
  headers: string[];
  rows: string[][];
}

export interface FoundTable extends SheetData {
  /** Index (in the scanned list of lines) of the table's first line. */
  start: number;
  /** Number of lines the table covers. */
  length: number;
}

export function isTableRow(line: string): boolean {
  const t = line.trim();
  return t.length > 0 && t.startsWith('|') && t.endsWith('|');
}

const SEPARATOR_RE = /^\s*\|[\s\-:|]+\|\s*$/;

export function isSeparatorRow(line: string): boolean {
  return SEPARATOR_RE.test(line);
}

export function cellsOf(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

/** The tables among consecutive lines: a header, a separator, and data rows. */
export function findTables(lines: string[]): FoundTable[] {
  const found: FoundTable[] = [];
  let i = 0;
  while (i < lines.length) {
    if (!isTableRow(lines[i])) {
      i += 1;
      continue;
    }
    let j = i;
    while (j < lines.length && isTableRow(lines[j])) j += 1;
    const block = lines.slice(i, j);
    if (block.length >= 3 && isSeparatorRow(block[1])) {
      found.push({
        start: i,
        length: block.length,
        headers: cellsOf(block[0]),
        rows: block.slice(2).filter((l) => !isSeparatorRow(l)).map(cellsOf),
      });
    }
    i = j;
  }
  return found;
}

/** Tab-separated text: the header, then every data row with all its cells. */
export function sheetToTsv(data: SheetData): string {
  return [data.headers, ...data.rows].map((r) => `${r.join('\t')}\n`).join('');
}

const csvField = (text: string) => `"${text.replace(/"/g, '""')}"`;

export function sheetToCsv(data: SheetData): string {
  return [data.headers, ...data.rows].map((r) => `${r.map(csvField).join(',')}\n`).join('');
}

/** The table as HTML: a numbered column, the header's width, cells escaped. */
export function sheetToHtml(data: SheetData): string {
  const head = `<thead><tr><th>#</th>${data.headers.map((h) => `<th>${escapeHtml2(h)}</th>`).join('')}</tr></thead>`;
  const body = data.rows
    .map((row, n) => {
      const cells = data.headers.map((_, c) => `<td>${escapeHtml2(row[c] ?? '')}</td>`).join('');
      return `<tr><td class="sheet-rownum">${n + 1}</td>${cells}</tr>`;
    })
    .join('');
  return `<table class="sheet-table">${head}<tbody>${body}</tbody></table>`;
}
