// The page's spine: the transport, the tab list and tab bar, connecting and
// reconnecting, and the dispatcher of every transport message.
import { detectNative } from './bridge';
import { hooks } from './hooks';
import { readStored, removeStored, saveJSON, writeStored } from './local-store';
import { showToast } from './notice';
import type { ClientMessage, ServerMessage, TabRecord, Transport } from './protocol';
import { createTransport, NativeTransport } from './transport';
import {
  firstUserTab,
  isProbeTitle,
  mergeTabList,
  neighbourAfterClose,
  parseStoredTabs,
  reconnectDelay,
  takesAttachedAnswer,
  type Tab,
} from './tabs-model';
import { bindTerminalActions, createMainTerminal, fitTerminal, terminal, whenOutputParsed, writeOutput } from './terminal-view';

declare global {
  interface Window {
    transport?: Transport;
    _transportSend?: (msg: ClientMessage) => void;
  }
}

const RETRY_NOTE =
  '[Local sidecar not responding. Retrying every 2s. If this persists: check ~/.orvex/sidecar.log, or relaunch the app.]';

const SERVER_CHANGED_TEXT = 'Server changed — not connected';

export let transport: Transport;
export let tabs: Tab[] = [];
export let activeTabId: string | null = null;
let closeCount = 0;
// The chat room's own window: it speaks to the server but shows no terminal,
// so it opens, attaches and stores no tab.
let detached = false;
// After the view was reset for an attach, the companion server replays the
// session's scrollback before "attached"; live output of that session that
// arrives before it is already part of the replay.
let replayPendingFor: string | null = null;
// The tab the page last asked the transport to show; older "attached" answers
// must not take the view back from it.
let lastAskedToShow: string | null = null;
// The one planned reconnect. A try the user starts takes its place, so every
// loss plans exactly one next try and tries never run in parallel chains.
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
// The page's own "create-tab" requests not answered yet, and how many of them
// it asked before the attach it asked last. Answers come in the order asked,
// so a new tab that arrives before that attach's answer was overtaken by the
// user moving to another tab: it joins the bar without taking the view.
let createsInFlight = 0;
let createsBeforeAttach = 0;
// Last tabs already being replaced: a second close (a double click on the
// close button) must not open yet another tab.
const closingSoon = new Set<string>();
// The attaches asked and not answered yet, oldest first. A quiet one only
// points the connection back at the tab on screen after the server attached
// it to a session created for someone else: the screen already holds that
// tab, so the replay that answers it is not drawn again.
const attachesInFlight: { id: string; quiet: boolean }[] = [];
// An attach that is never answered (the session went meanwhile) must not keep its place for good.
const ATTACHES_KEPT = 16;

export function transportSend(msg: ClientMessage): void {
  transport.send(msg);
}

function connected(): boolean {
  return transport.isConnected;
}

/** Probe tabs stay out of sight unless the user asked to see them. */
function probesVisible(): boolean {
  return readStored('qv-probe-visibility') === 'visible';
}

// A refused write loses nothing for good: the next tab list rebuilds the state.
function saveTabState(): void {
  if (detached) return;
  saveJSON('qv-tabs', tabs);
  if (activeTabId === null) removeStored('qv-active');
  else writeStored('qv-active', activeTabId);
}

function loadTabState(): void {
  tabs = parseStoredTabs(readStored('qv-tabs'));
  activeTabId = readStored('qv-active');
}

function findTab(id: unknown): Tab | undefined {
  return tabs.find((t) => t.id === id);
}

function setStatus(state: 'connected' | 'disconnected', text: string): void {
  const dot = document.getElementById('status-dot');
  const label = document.getElementById('status-text');
  if (dot) dot.className = `dot ${state}`;
  if (label) label.textContent = text;
  // Narrow windows show the dot alone; the text stays as its tooltip.
  if (label?.parentElement) label.parentElement.title = text;
}

// ---- Tab bar -------------------------------------------------------------------

export function renderTabs(): void {
  const bar = document.getElementById('tab-bar');
  const newBtn = document.getElementById('btn-new-tab');
  if (!bar) return;
  for (const el of Array.from(bar.querySelectorAll('.tab'))) el.remove();
  const showProbes = probesVisible();
  const arena = document.body.classList.contains('arena-active');
  for (const tab of tabs) {
    if (isProbeTitle(tab.title) && !showProbes) continue;
    if (arena && tab.title.startsWith('Arena · ')) continue;
    const el = document.createElement('button');
    el.className = tab.id === activeTabId ? 'tab active' : 'tab';
    el.dataset.sessionId = tab.id;
    const title = document.createElement('span');
    title.className = 'tab-title';
    title.textContent = tab.title || 'Shell';
    el.appendChild(title);
    if (!tab.alive) {
      const dead = document.createElement('span');
      dead.className = 'tab-dead';
      dead.title = 'Process exited';
      el.appendChild(dead);
    }
    // A button of its own, so the keyboard reaches it and Enter or Space closes the tab.
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'tab-close';
    close.textContent = '×';
    close.title = 'Close tab';
    close.setAttribute('aria-label', 'Close tab');
    close.addEventListener('click', (ev) => {
      ev.stopPropagation();
      closeTab(tab.id);
    });
    el.appendChild(close);
    el.addEventListener('click', () => switchTab(tab.id));
    el.addEventListener('dblclick', (ev) => {
      // A double click on the close button is two closes, not a rename.
      if ((ev.target as Element).closest('.tab-close')) return;
      const name = prompt('Tab name:', tab.title);
      if (name !== null && name.trim() !== '') renameTab(tab.id, name.trim());
    });
    bar.insertBefore(el, newBtn);
  }
}

/** Makes a session the active tab; the keyboard goes to it, also when it was active already. */
export function switchTab(id: string): void {
  if (id === activeTabId) {
    terminal.focus();
    return;
  }
  activeTabId = id;
  saveTabState();
  renderTabs();
  if (connected()) resetAndAttach(id);
  else terminal.reset();
  terminal.focus();
}

export function createTab(title?: string): void {
  if (!connected()) {
    showToast('Not connected — reconnecting...');
    reconnectNow();
    return;
  }
  sendCreate(terminal.cols, terminal.rows, title || `Shell ${tabs.length + 1}`);
}

function sendCreate(cols: number, rows: number, title: string): void {
  createsInFlight += 1;
  transportSend({ type: 'create-tab', cols, rows, title });
}

/** Counts off one answered (or failed) create of the page's own. */
function createAnswered(): void {
  if (createsInFlight > 0) createsInFlight -= 1;
  if (createsBeforeAttach > 0) createsBeforeAttach -= 1;
}

export function closeTab(id: string): void {
  const userTabs = tabs.filter((t) => !isProbeTitle(t.title));
  if (userTabs.length <= 1) {
    if (closingSoon.has(id)) return;
    closingSoon.add(id);
    createTab();
    setTimeout(() => {
      closingSoon.delete(id);
      if (connected()) transportSend({ type: 'close-tab', sessionId: id });
    }, 100);
    return;
  }
  if (connected()) transportSend({ type: 'close-tab', sessionId: id });
  const next = id === activeTabId ? neighbourAfterClose(tabs, id) : null;
  tabs = tabs.filter((t) => t.id !== id);
  if (next) switchTab(next);
  saveTabState();
  renderTabs();
}

export function renameTab(id: string, title: string): void {
  if (connected()) transportSend({ type: 'rename-tab', sessionId: id, title });
  const tab = findTab(id);
  if (tab) tab.title = title;
  saveTabState();
  renderTabs();
}

function closeOtherTabs(): void {
  const others = tabs.filter((t) => t.id !== activeTabId && !isProbeTitle(t.title));
  if (others.length === 0) {
    showToast('only one tab open');
    return;
  }
  if (!confirm(`Close ${others.length} other tab(s)? The current tab stays open.`)) return;
  for (const t of others) transportSend({ type: 'close-tab', sessionId: t.id });
}

/** Resets the main terminal and asks to attach `id`, which replays its screen. */
function resetAndAttach(id: string, cols = terminal.cols, rows = terminal.rows): void {
  terminal.reset();
  lastAskedToShow = id;
  attachAsked(id, false);
  createsBeforeAttach = createsInFlight;
  replayPendingFor = transport instanceof NativeTransport ? null : id;
  // An attach that never gets its answer must not silence the tab for good.
  setTimeout(() => {
    if (replayPendingFor === id) replayPendingFor = null;
  }, 3000);
  transportSend({ type: 'attach', sessionId: id, cols, rows });
}

/** Points the connection back at the tab on screen without redrawing it. */
function reattachQuietly(id: string): void {
  attachAsked(id, true);
  transportSend({ type: 'attach', sessionId: id, cols: terminal.cols, rows: terminal.rows });
}

function attachAsked(id: string, quiet: boolean): void {
  attachesInFlight.push({ id, quiet });
  if (attachesInFlight.length > ATTACHES_KEPT) attachesInFlight.shift();
}

/** Whether the next answer to an attach of `id` is a quiet one's. */
function answersQuietAttach(id: string): boolean {
  return attachesInFlight.find((a) => a.id === id)?.quiet === true;
}

/** Whether the page asked to show a tab other than `id` and its answer is yet to come. */
function awaitsShowingAnother(id: string): boolean {
  return lastAskedToShow !== null && lastAskedToShow !== id && attachesInFlight.some((a) => a.id === lastAskedToShow && !a.quiet);
}

function attachAnswered(id: string): void {
  const i = attachesInFlight.findIndex((a) => a.id === id);
  if (i >= 0) attachesInFlight.splice(i, 1);
}

function fitAndResizeSoon(): void {
  setTimeout(() => {
    fitTerminal();
    if (connected()) transportSend({ type: 'resize', cols: terminal.cols, rows: terminal.rows });
  }, 50);
}

// ---- Dispatcher ----------------------------------------------------------------

export function handleMessage(msg: ServerMessage): void {
  switch (msg.type) {
    case 'output': {
      const { sessionId, data } = msg;
      if (typeof data !== 'string') return;
      if (!sessionId || (sessionId === activeTabId && sessionId !== replayPendingFor)) writeOutput(data);
      if (sessionId) hooks.swarmFeedOutput(sessionId, data, false);
      hooks.usageOutputFeed(data, sessionId);
      return;
    }
    case 'scrollback': {
      const { sessionId, data } = msg;
      if (typeof data !== 'string') return;
      if (sessionId && sessionId === activeTabId && !answersQuietAttach(sessionId)) writeOutput(data);
      if (sessionId) hooks.swarmFeedOutput(sessionId, data, true);
      hooks.usageOutputFeed(data, sessionId);
      return;
    }
    case 'attached': {
      const id = msg.sessionId;
      if (typeof id !== 'string') return;
      if (id === replayPendingFor) replayPendingFor = null;
      attachAnswered(id);
      // Every create asked before this attach has had its answer by now.
      if (id === lastAskedToShow) createsBeforeAttach = 0;
      // A probe's session is attached only because the probe created it.
      const tab = findTab(id);
      if (isProbeTitle(tab ? tab.title : msg.title) && id !== activeTabId) return;
      if (!takesAttachedAnswer(id, activeTabId, lastAskedToShow)) return;
      if (id === activeTabId && awaitsShowingAnother(id)) {
        // A new tab took the view while an earlier switch (the fallback after the
        // active tab closed) was still on its way: its answer would point the
        // connection and the view back at that tab, so this one is asked for after it.
        resetAndAttach(id);
        return;
      }
      activeTabId = id;
      transport.setActiveSession(id);
      saveTabState();
      renderTabs();
      fitAndResizeSoon();
      return;
    }
    case 'tab-created':
      onTabCreated(msg);
      return;
    case 'tab-focus': {
      const tab = findTab(msg.sessionId);
      if (tab && tab.id !== activeTabId) {
        switchTab(tab.id);
        showToast(`MCP focused: ${tab.title}`);
      }
      return;
    }
    case 'tab-list': {
      if (!Array.isArray(msg.tabs)) return;
      tabs = mergeTabList(tabs, msg.tabs as TabRecord[]);
      if (activeTabId !== null && !findTab(activeTabId)) {
        const first = firstUserTab(tabs);
        if (first) switchTab(first.id);
      }
      saveTabState();
      renderTabs();
      if (hooks.gridIsShown()) hooks.swarmRenderAll();
      return;
    }
    case 'tab-closed': {
      const wasActive = msg.sessionId === activeTabId;
      // An attach of a closed session gets no answer of its own.
      for (let i = attachesInFlight.length - 1; i >= 0; i -= 1) if (attachesInFlight[i].id === msg.sessionId) attachesInFlight.splice(i, 1);
      tabs = tabs.filter((t) => t.id !== msg.sessionId);
      if (wasActive) {
        const first = firstUserTab(tabs);
        if (first) switchTab(first.id);
      }
      saveTabState();
      renderTabs();
      return;
    }
    case 'exit': {
      const tab = findTab(msg.sessionId);
      if (tab) tab.alive = false;
      if (msg.sessionId === activeTabId) writeOutput('\r\n[Process exited]\r\n');
      if (typeof msg.sessionId === 'string') hooks.swarmMarkExited(msg.sessionId, Number(msg.exitCode) || 0);
      saveTabState();
      renderTabs();
      return;
    }
    case 'error':
      if (typeof msg.message === 'string' && msg.message.startsWith('Failed to create session')) createAnswered();
      showToast(typeof msg.message === 'string' && msg.message ? msg.message : 'Error', { failure: true });
      return;
    case 'room-message':
      if (msg.message) hooks.zazivIrazRenderMessage(msg.message);
      return;
    case 'room-history':
      hooks.renderRoomHistory(
        typeof msg.topic === 'string' ? msg.topic : '',
        Array.isArray(msg.messages) ? (msg.messages as unknown[]) : [],
      );
      return;
    case 'image-saved':
      hooks.imageSaved(msg);
      return;
    default:
      return;
  }
}

function onTabCreated(msg: ServerMessage): void {
  const id = msg.sessionId;
  if (typeof id !== 'string') return;
  const title = typeof msg.title === 'string' ? msg.title : '';
  if (!findTab(id)) tabs.push({ id, title, alive: true });
  if (isProbeTitle(title)) {
    // The usage probe's hidden session never takes the view or the keyboard.
    // The companion server attaches the creating connection to a new
    // session, so point it back at the tab the user is looking at; that tab
    // never left the screen, so it is not drawn again.
    if (activeTabId && activeTabId !== id && !(transport instanceof NativeTransport) && connected()) {
      reattachQuietly(activeTabId);
    }
    saveTabState();
    renderTabs();
    return;
  }
  if (msg.external && activeTabId) {
    saveTabState();
    renderTabs();
    showToast(`MCP opened tab: ${title}`);
    return;
  }
  const overtaken = createsBeforeAttach > 0 && lastAskedToShow !== null && lastAskedToShow !== id;
  if (!msg.external) createAnswered();
  if (overtaken) {
    saveTabState();
    renderTabs();
    return;
  }
  activeTabId = id;
  transport.setActiveSession(id);
  terminal.reset();
  saveTabState();
  renderTabs();
  fitAndResizeSoon();
  showToast(`New tab: ${title}`);
  terminal.focus();
}

// ---- Connection ----------------------------------------------------------------

async function onOpen(): Promise<void> {
  setStatus('connected', 'Connected');
  if (detached) return;
  // Answers to what the page asked on an earlier connection never come.
  createsInFlight = 0;
  createsBeforeAttach = 0;
  attachesInFlight.length = 0;
  loadTabState();
  fitTerminal();
  const cols = terminal.cols;
  const rows = terminal.rows;
  if (detectNative()) {
    let live: TabRecord[] | null = null;
    try {
      live = await transport.getTabs();
    } catch {
      live = null;
    }
    if (live) {
      tabs = live.map((t) => ({ ...t }));
      const stored = findTab(activeTabId);
      const target = stored && !isProbeTitle(stored.title) ? stored : firstUserTab(tabs);
      if (target) {
        activeTabId = target.id;
        saveTabState();
        renderTabs();
        resetAndAttach(target.id, cols, rows);
        return;
      }
      activeTabId = null;
      saveTabState();
      renderTabs();
    }
  }
  const active = findTab(activeTabId);
  if (active && !isProbeTitle(active.title)) {
    resetAndAttach(active.id, cols, rows);
    transportSend({ type: 'list-tabs' });
  } else {
    sendCreate(cols, rows, 'Shell');
  }
}

function onClose(): void {
  setStatus('disconnected', 'Disconnected');
  closeCount += 1;
  // Another program answers where the server was: nothing goes to it, and
  // only the server the page first met is taken back.
  if ((transport as { serverChanged?: boolean }).serverChanged) {
    setStatus('disconnected', SERVER_CHANGED_TEXT);
  } else if (closeCount === 2) {
    setStatus('disconnected', 'Sidecar unreachable — retrying…');
    writeOutput(`\r\n${RETRY_NOTE}\r\n`);
  }
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(reconnectNow, reconnectDelay(closeCount, detectNative()));
}

function reconnectNow(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  void transport.connect();
}

function cycleTab(step: number): void {
  const shown = tabs.filter((t) => !isProbeTitle(t.title) || probesVisible());
  if (shown.length < 2) return;
  const i = shown.findIndex((t) => t.id === activeTabId);
  const next = shown[(i + step + shown.length) % shown.length];
  switchTab(next.id);
}

function switchToIndex(index: number): void {
  const tab = tabs[index];
  if (!tab) return;
  if (isProbeTitle(tab.title) && !probesVisible()) return;
  switchTab(tab.id);
}

/** Builds the workspace and opens the first connection. */
export function startWorkspace(options: { detached?: boolean; font?: { family: string; size: number } } = {}): void {
  detached = options.detached === true;
  const container = document.getElementById('terminal-container');
  if (!container) throw new Error('terminal-container missing');
  transport = createTransport();
  window.transport = transport;
  window._transportSend = transportSend;
  createMainTerminal(container, options.font, !detached);
  transport.setDrainProbe(whenOutputParsed);
  bindTerminalActions({
    isConnected: connected,
    send: transportSend,
    newTab: () => createTab(),
    closeActiveTab: () => {
      if (activeTabId) closeTab(activeTabId);
    },
    cycleTab,
    switchToIndex,
    toggleAssistant: () => hooks.toggleAssistant(),
    fitGridTiles: () => hooks.gridFitTiles(),
  });
  document.getElementById('btn-new-tab')?.addEventListener('click', () => createTab());
  document.getElementById('btn-close-all-tabs')?.addEventListener('click', closeOtherTabs);
  transport.onMessage(handleMessage);
  transport.onOpen(() => void onOpen());
  transport.onClose(onClose);
  void transport.connect();
}
