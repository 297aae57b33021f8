// Small page-wide helpers: the notice, page style sheets, text escaping, sizes
// and the clipboard.

import { showToast, type NoticeOptions } from '../terminal/notice';

export { showToast };

declare global {
  interface Window {
    showToast?: (msg: string, options?: NoticeOptions) => void;
  }
}

/** The page's style element with this id, made (at the end of the head) on first use. */
export function pageStyle(id: string): HTMLStyleElement {
  const existing = document.getElementById(id);
  if (existing instanceof HTMLStyleElement) return existing;
  const style = document.createElement('style');
  style.id = id;
  document.head.appendChild(style);
  return style;
}

export function escapeHtml2(text: unknown): string {
  return String(text ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function escapeHtmlText(text: unknown): string {
  return escapeHtml2(text);
}

export function escapeHtmlAttr(text: unknown): string {
  return escapeHtml2(text).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function formatCompactSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '';
  return formatSize(bytes);
}

export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast('Copied!');
  } catch {
    // The clipboard can refuse (no focus, no permission): nothing to report.
  }
}
