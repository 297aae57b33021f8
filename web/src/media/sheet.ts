// The spreadsheet dialog of a table found in the output.
import { showToast } from '../workspace/page-helpers';
import { sheetToCsv, sheetToHtml, sheetToTsv, type SheetData } from './tables';

export let currentSheetData: SheetData | null = null;
let built = false;

function button(id: string, title: string, text: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement('button');
  b.id = id;
  b.className = 'sheet-btn';
  b.title = title;
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

function build(modal: HTMLElement): void {
  built = true;
  const panel = document.createElement('div');
  panel.className = 'sheet-panel';
  const head = document.createElement('div');
  head.className = 'sheet-head';
  const title = document.createElement('div');
  title.id = 'sheet-title';
  title.className = 'sheet-title';
  const close = button('sheet-close', 'Close', '×', closeSheet);
  close.className = 'sheet-close';
  head.append(
    title,
    button('sheet-copy-html', 'Copy as HTML table', 'Copy', () => void copySheet()),
    button('sheet-download', 'Download as CSV', 'CSV', downloadSheet),
    close,
  );
  const body = document.createElement('div');
  body.id = 'sheet-body';
  body.className = 'sheet-body';
  const status = document.createElement('div');
  status.className = 'sheet-status';
  const left = document.createElement('span');
  left.id = 'sheet-status-left';
  const right = document.createElement('span');
  right.textContent = 'Copy or Download CSV';
  status.append(left, right);
  panel.append(head, body, status);
  modal.replaceChildren(panel);
  modal.addEventListener('click', (ev) => {
    if (ev.target === modal) closeSheet();
  });
}

export function openSheet(data: SheetData): void {
  const modal = document.getElementById('sheet-modal');
  if (!modal) return;
  if (!built) build(modal);
  currentSheetData = data;
  const cols = data.headers.length;
  const rows = data.rows.length;
  const title = document.getElementById('sheet-title')!;
  const bold = document.createElement('b');
  bold.textContent = 'Table';
  title.replaceChildren(bold, ` · ${cols} columns, ${rows} rows`);
  // Every cell text is escaped by sheetToHtml.
  document.getElementById('sheet-body')!.innerHTML = sheetToHtml(data);
  document.getElementById('sheet-status-left')!.textContent = `${rows} rows × ${cols} columns`;
  modal.classList.add('open');
}

export function closeSheet(): void {
  const modal = document.getElementById('sheet-modal');
  if (!modal) return;
  modal.classList.remove('open');
  document.getElementById('sheet-body')?.replaceChildren();
  currentSheetData = null;
}

export function isSheetOpen(): boolean {
  return document.getElementById('sheet-modal')?.classList.contains('open') ?? false;
}

async function copySheet(): Promise<void> {
  if (!currentSheetData) return;
  const html = sheetToHtml(currentSheetData);
  const text = sheetToTsv(currentSheetData);
  try {
    await navigator.clipboard.write([
      new ClipboardItem({
        'text/html': new Blob([html], { type: 'text/html' }),
        'text/plain': new Blob([text], { type: 'text/plain' }),
      }),
    ]);
    showToast('Table copied!');
    return;
  } catch {
    // the clipboard took neither form: try the text alone
  }
  try {
    await navigator.clipboard.writeText(text);
    showToast('Copied as text');
  } catch {
    // Not even the text went through: saying it was copied would be wrong.
    showToast('Copy failed');
  }
}

function downloadSheet(): void {
  if (!currentSheetData) return;
  const url = URL.createObjectURL(new Blob([sheetToCsv(currentSheetData)], { type: 'text/csv' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'table.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  showToast('CSV downloaded');
}
