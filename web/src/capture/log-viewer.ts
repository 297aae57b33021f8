// The session-log viewer: the log's text, and its path for the terminal, the
// clipboard, the file manager and the default program.
import { detectNative, errorText, invoke } from '../terminal/bridge';
import { setHook, type MediaCardRecord } from '../terminal/hooks';
import { terminal } from '../terminal/terminal-view';
import { copyToClipboard, showToast } from '../workspace/page-helpers';
import { atPath } from './formats';
import { el } from './panel';

const stripMarkup = (text: string) => text.replace(/[<>&]/g, '');

export function closeLogViewer(): void {
  document.getElementById('log-viewer-modal')?.remove();
}

export function openLogViewer(info: MediaCardRecord): void {
  closeLogViewer();
  const path = info.filepath || info.src;
  const button = (label: string, title: string, action: () => void) => {
    const b = el('button', { className: 'log-btn', textContent: label, title });
    b.addEventListener('click', action);
    return b;
  };
  const native = (command: string) => async () => {
    if (!detectNative()) {
      showToast('Desktop only');
      return;
    }
    try {
      await invoke(command, { path });
    } catch (err) {
      showToast(`Failed: ${errorText(err)}`);
    }
  };
  const body = el('pre', { className: 'log-body', textContent: 'Loading…' });
  const panel = el(
    'div',
    { className: 'log-panel' },
    el(
      'div',
      { className: 'log-header' },
      el(
        'div',
        { className: 'log-heading' },
        el('div', { className: 'log-title', textContent: stripMarkup(info.title || 'Session log') }),
        el('div', { className: 'log-path', textContent: stripMarkup(path) }),
      ),
      el(
        'div',
        { className: 'log-actions' },
        button('Insert @path', 'Insert path into terminal', () => {
          const transport = window.transport;
          if (path && transport?.isConnected) {
            transport.send({ type: 'input', data: atPath(path) });
            terminal.focus();
            closeLogViewer();
          }
        }),
        button('Copy path', 'Copy path to clipboard', () => void copyToClipboard(path)),
        button('Finder', 'Reveal in Finder', native('reveal_in_finder')),
        button('Open', 'Open with default app (e.g. TextEdit)', native('open_with_default')),
        button('Close', 'Close', closeLogViewer),
      ),
    ),
    body,
  );
  const modal = el('div', { className: 'log-viewer-modal', id: 'log-viewer-modal' }, panel);
  modal.dataset.keyLayer = 'dialog';
  modal.addEventListener('click', (ev) => {
    if (ev.target === modal) closeLogViewer();
  });
  document.body.append(modal);
  fetch(info.src)
    .then((response) => {
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return response.text();
    })
    .then(
      (text) => {
        body.textContent = text;
      },
      (err) => {
        body.textContent = `Failed to load: ${errorText(err)}`;
      },
    );
}

export function startLogViewer(): void {
  setHook('openLogViewer', openLogViewer);
}
