// `window.orvexline`: lets a script in the page (the developer console, a
// browser automation tool) type, read the screen, wait, and manage tabs
// without touching the page's controls.
import { activeTabId, closeTab, createTab, switchTab, tabs, transport, transportSend } from '../terminal/client';
import { hooks } from '../terminal/hooks';
import type { TabRecord } from '../terminal/protocol';
import { terminal } from '../terminal/terminal-view';
import { getLineText } from '../media/screen';

const TEXT_POLL_MS = 100;
const IDLE_POLL_MS = 50;

export interface OrvexAutomation {
  type(text: string): void;
  exec(command: string): void;
  getScreen(): string;
  getScrollback(): string;
  waitForText(pattern: RegExp | string, timeoutMs?: number): Promise<string>;
  waitForIdle(idleMs?: number, timeoutMs?: number): Promise<string>;
  newTab(title?: string): Promise<string>;
  switchTab(indexOrId: number | string): void;
  closeTab(indexOrId: number | string): void;
  getTabs(): TabRecord[];
  getActiveTab(): string | null;
  resize(cols: number, rows: number): void;
  isConnected(): boolean;
  readonly cols: number;
  readonly rows: number;
  togglePanel(open?: boolean): void;
  toggleOverlays(on?: boolean): void;
}

declare global {
  interface Window {
    orvexline?: OrvexAutomation;
  }
}

function getScreen(): string {
  const top = terminal.buffer.active.viewportY;
  const rows: string[] = [];
  for (let i = 0; i < terminal.rows; i += 1) rows.push(getLineText(top + i));
  return rows.join('\n');
}

function getScrollback(): string {
  const buffer = terminal.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i += 1) lines.push(getLineText(i));
  return lines.join('\n');
}

/** A number picks an entry of the tab list (nothing when out of range); anything else is a session id. */
function pickTab(indexOrId: number | string): string | null {
  if (typeof indexOrId === 'number') return tabs[indexOrId]?.id ?? null;
  return String(indexOrId);
}

function type(text: string): void {
  if (transport?.isConnected) transportSend({ type: 'input', data: String(text) });
}

function waitForText(pattern: RegExp | string, timeoutMs = 10000): Promise<string> {
  return new Promise((resolve, reject) => {
    const re = pattern instanceof RegExp ? pattern : new RegExp(String(pattern));
    const started = Date.now();
    const check = () => {
      const screen = getScreen();
      re.lastIndex = 0;
      if (re.test(screen)) return resolve(screen);
      if (Date.now() - started > timeoutMs) {
        return reject(new Error(`Timeout: "${String(pattern)}" not found after ${timeoutMs}ms`));
      }
      setTimeout(check, TEXT_POLL_MS);
    };
    check();
  });
}

function waitForIdle(idleMs = 500, timeoutMs = 10000): Promise<string> {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    let last = getScreen();
    let quietSince = started;
    const tick = () => {
      const now = Date.now();
      const screen = getScreen();
      if (screen !== last) {
        last = screen;
        quietSince = now;
      } else if (now - quietSince >= idleMs) {
        return resolve(screen);
      }
      if (now - started > timeoutMs) return reject(new Error('Timeout waiting for idle'));
      setTimeout(tick, IDLE_POLL_MS);
    };
    setTimeout(tick, IDLE_POLL_MS);
  });
}

function newTab(title?: string): Promise<string> {
  return new Promise((resolve) => {
    const stop = transport.addMessageListener((msg) => {
      if (msg.type !== 'tab-created' || typeof msg.sessionId !== 'string') return;
      stop();
      resolve(msg.sessionId);
    });
    createTab(title);
  });
}

export function installAutomation(): void {
  window.orvexline = {
    type,
    exec: (command) => type(`${command}\r`),
    getScreen,
    getScrollback,
    waitForText,
    waitForIdle,
    newTab,
    switchTab(indexOrId) {
      const id = pickTab(indexOrId);
      if (id !== null) switchTab(id);
    },
    closeTab(indexOrId) {
      const id = pickTab(indexOrId);
      if (id !== null) closeTab(id);
    },
    getTabs: () => tabs.map((t) => ({ ...t })),
    getActiveTab: () => activeTabId ?? null,
    resize(cols, rows) {
      terminal.resize(cols, rows);
    },
    isConnected: () => !!transport?.isConnected,
    get cols() {
      return terminal.cols;
    },
    get rows() {
      return terminal.rows;
    },
    togglePanel: (open) => hooks.togglePanel(open),
    toggleOverlays: (on) => hooks.toggleOverlays(on),
  };
}
