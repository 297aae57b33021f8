// The two terminal transports behind one message protocol: the native
// session commands of the desktop window, and the companion server's
// WebSocket. `createTransport` picks one when the page starts.
import { detectNative, errorText, getBridge, invoke } from './bridge';
import type { ClientMessage, DrainProbe, MessageHandler, MessageListener, ServerMessage, TabRecord, Transport } from './protocol';

export let IS_NATIVE = detectNative();

const WS_OPEN_TIMEOUT_MS = 4000;
// The page tells the server how many messages it has handled once this much
// has come since it last told, and after a quiet moment.
const ACK_EVERY_CHARS = 256 * 1024;
const ACK_QUIET_MS = 50;
const WS_TAB_LIST_WAIT_MS = 2000;
// A paste leaves in pieces of at most this many characters: the companion
// server refuses larger input messages, and a native write of one piece does
// not hold the command thread for long.
export const INPUT_PIECE_LENGTH = 64 * 1024;

/** Cuts text into pieces of at most `max` characters, never between the halves of a surrogate pair. */
export function inputPieces(data: string, max = INPUT_PIECE_LENGTH): string[] {
  if (data.length <= max) return [data];
  const pieces: string[] = [];
  let start = 0;
  while (start < data.length) {
    let end = Math.min(start + max, data.length);
    const last = data.charCodeAt(end - 1);
    if (end < data.length && end - start > 1 && last >= 0xd800 && last <= 0xdbff) end -= 1;
    pieces.push(data.slice(start, end));
    start = end;
  }
  return pieces;
}

/** Listener list plus the message slot; shared by both transports. */
abstract class TransportBase {
  _handlers: { message: MessageHandler | null; open: (() => void) | null; close: (() => void) | null } = {
    message: null,
    open: null,
    close: null,
  };
  private _listeners: MessageListener[] = [];

  onMessage(handler: MessageHandler | null): void {
    this._handlers.message = handler;
  }
  onOpen(handler: (() => void) | null): void {
    this._handlers.open = handler;
  }
  onClose(handler: (() => void) | null): void {
    this._handlers.close = handler;
  }

  addMessageListener(listener: MessageListener): () => void {
    this._listeners.push(listener);
    return () => {
      const i = this._listeners.indexOf(listener);
      if (i >= 0) this._listeners.splice(i, 1);
    };
  }

  protected hasReceiver(): boolean {
    return this._handlers.message !== null || this._listeners.length > 0;
  }

  /** Hands one message to the watchers, then to the message slot. */
  protected deliver(msg: ServerMessage): void {
    if (this._listeners.length) {
      for (const listener of this._listeners.slice()) {
        try {
          if (listener(msg) === true) return;
        } catch (err) {
          console.warn('[transport] message listener failed', err);
        }
      }
    }
    const handler = this._handlers.message;
    if (handler) handler(msg);
  }
}

interface SessionInfo {
  id: string;
  title: string;
  alive: boolean;
  cols: number;
  rows: number;
}

function toTabRecord(s: SessionInfo): TabRecord {
  return { id: s.id, title: s.title, alive: s.alive, cols: s.cols, rows: s.rows };
}

export class NativeTransport extends TransportBase implements Transport {
  _ready = false;
  _currentSession: string | null = null;
  // A new shell's first output (its prompt) can reach the page before the
  // answer that names the session; the page would drop it as output of an
  // unknown tab, or wipe it when the tab then opens. While a session is being
  // created, events wait, in their order, until "tab-created" is out.
  private _creating = 0;
  private _held: ServerMessage[] = [];
  // Sessions whose exit was reported. A tab list asked for before the exit
  // reached the registry would report them alive again.
  private _exited = new Set<string>();

  private deliverInOrder(msg: ServerMessage): void {
    if (this._creating > 0) this._held.push(msg);
    else this.deliver(msg);
  }

  private holdEvents(): void {
    this._creating += 1;
  }

  private releaseEvents(): void {
    this._creating -= 1;
    if (this._creating > 0) return;
    for (const msg of this._held.splice(0)) this.deliver(msg);
  }

  async connect(): Promise<void> {
    const bridge = getBridge();
    try {
      await bridge!.event.listen<{ sessionId: string; data: string }>('pty-output', (e) => {
        const p = e.payload;
        this.deliverInOrder({ type: 'output', sessionId: p.sessionId, data: p.data });
      });
    } catch (err) {
      console.warn('[transport] could not listen to pty-output', err);
    }
    try {
      await bridge!.event.listen<{ sessionId: string }>('pty-exit', (e) => {
        const sessionId = e.payload.sessionId;
        this._exited.add(sessionId);
        // The session registry only learns of the exit through this call;
        // without it the next tab list would still report the session alive.
        // Commands run in call order, so any later list sees it dead.
        invoke('mark_session_dead', { sessionId }).catch(() => {});
        this.deliverInOrder({ type: 'exit', sessionId, exitCode: 0 });
      });
    } catch (err) {
      console.warn('[transport] could not listen to pty-exit', err);
    }
    this._ready = true;
    if (this._handlers.open) this._handlers.open();
  }

  get isConnected(): boolean {
    return this._ready;
  }

  async getTabs(): Promise<TabRecord[]> {
    const list = await invoke<SessionInfo[]>('list_sessions', {});
    return (Array.isArray(list) ? list : []).map((s) => {
      const tab = toTabRecord(s);
      if (this._exited.has(tab.id)) tab.alive = false;
      return tab;
    });
  }

  setActiveSession(id: string | null): void {
    this._currentSession = id;
  }

  setDrainProbe(_probe: DrainProbe): void {
    // The window shell's events carry no count back; nothing to tell it.
  }

  send(msg: ClientMessage): void {
    void this.handle(msg);
  }

  /** The same as `send`, but settles when the message's replies were delivered. */
  async handle(msg: ClientMessage): Promise<void> {
    switch (msg.type) {
      case 'create-tab':
        return this.createTab(msg);
      case 'attach':
        return this.attach(msg);
      case 'input': {
        const sessionId = (msg.sessionId as string) || this._currentSession;
        if (!sessionId || typeof msg.data !== 'string') return;
        // Every piece is asked for at once, in order: the commands run in call
        // order, so input sent after this one cannot come between its pieces.
        const writes = inputPieces(msg.data).map((data) => invoke('write_input', { sessionId, data }).catch(() => {}));
        await Promise.all(writes);
        return;
      }
      case 'resize': {
        const sessionId = (msg.sessionId as string) || this._currentSession;
        if (!sessionId) return;
        await invoke('resize_session', { sessionId, cols: msg.cols, rows: msg.rows }).catch(() => {});
        return;
      }
      case 'close-tab': {
        const sessionId = msg.sessionId as string;
        try {
          await invoke('close_session', { sessionId });
        } catch {
          return;
        }
        this._exited.delete(sessionId);
        this.deliver({ type: 'tab-closed', sessionId });
        await this.deliverTabList();
        return;
      }
      case 'rename-tab': {
        try {
          await invoke('rename_session', { sessionId: msg.sessionId, title: msg.title });
        } catch {
          return;
        }
        await this.deliverTabList();
        return;
      }
      case 'list-tabs':
        await this.deliverTabList();
        return;
      case 'save-image':
        this.deliver(nativeSavedImage(msg, Date.now()));
        return;
      default:
        // subscribe-all and friends: output of every session reaches the page anyway.
        return;
    }
  }

  private async deliverTabList(): Promise<TabRecord[] | null> {
    let tabs: TabRecord[];
    try {
      tabs = await this.getTabs();
    } catch {
      return null;
    }
    this.deliver({ type: 'tab-list', tabs });
    return tabs;
  }

  private async createTab(msg: ClientMessage): Promise<void> {
    const cols = (msg.cols as number) || 80;
    const rows = (msg.rows as number) || 24;
    const title = (msg.title as string) || null;
    let info: SessionInfo;
    this.holdEvents();
    try {
      try {
        info = await invoke<SessionInfo>('create_session', { cols, rows, title });
      } catch (err) {
        this.deliver({ type: 'error', message: `Failed to create session: ${errorText(err)}` });
        return;
      }
      if (!this.hasReceiver()) return;
      this.deliver({ type: 'tab-created', sessionId: info.id, title: info.title });
    } finally {
      this.releaseEvents();
    }
    await this.deliverTabList();
    this.deliver({ type: 'attached', sessionId: info.id, title: info.title, alive: true });
  }

  private async attach(msg: ClientMessage): Promise<void> {
    if (!this.hasReceiver()) return;
    let tabs: TabRecord[];
    try {
      tabs = await this.getTabs();
    } catch {
      return;
    }
    const found = tabs.find((t) => t.id === msg.sessionId);
    if (found) {
      this.deliver({ type: 'attached', sessionId: found.id, title: found.title, alive: found.alive });
    } else {
      await this.createTab({ type: 'create-tab', cols: msg.cols, rows: msg.rows });
      try {
        tabs = await this.getTabs();
      } catch {
        return;
      }
    }
    this.deliver({ type: 'tab-list', tabs });
  }
}

/** The native window keeps no image store: the image comes back as a data address. */
export function nativeSavedImage(msg: ClientMessage, nowMs: number): ServerMessage {
  const data = typeof msg.data === 'string' ? msg.data : '';
  const mimeType = (msg.mimeType as string) || 'image/png';
  const slash = mimeType.indexOf('/');
  const ext = (slash >= 0 ? mimeType.slice(slash + 1) : '') || 'png';
  const filename = `paste-${nowMs}.${ext}`;
  return {
    type: 'image-saved',
    requestId: msg.requestId,
    filename,
    filepath: filename,
    url: `data:${mimeType};base64,${data}`,
    size: Math.ceil(data.length * 0.75),
  };
}

export function webSocketAddress(loc: { protocol: string; host: string }): string {
  return `${loc.protocol === 'https:' ? 'wss:' : 'ws:'}//${loc.host}`;
}

const RESUBSCRIBE_PAUSE_MS = 500;

export class WsTransport extends TransportBase implements Transport {
  _ws: WebSocket | null = null;
  // "subscribe-all" is one switch per connection on the server, while the
  // grid, contests and the usage feature each want it: count the holders,
  // switch on the first and off after the last, and switch it on again on a
  // new connection while anyone still holds it.
  private _subscribers = 0;
  private _resubscribeTimer: ReturnType<typeof setTimeout> | null = null;
  // The server process the page first met. After a reconnect nothing is sent
  // (no keystroke, no resize) until the server greets with this same instance:
  // whatever took the port after the server ended must not get the user's typing.
  private _instance: string | null = null;
  private _proven: WebSocket | null = null;
  private _serverChanged = false;
  private _received = 0;
  private _charsSinceAck = 0;
  private _ackTimer: ReturnType<typeof setTimeout> | null = null;
  private _drainProbe: DrainProbe = (done) => done();

  /** True after a reconnect found another server in the old one's place. */
  get serverChanged(): boolean {
    return this._serverChanged;
  }

  connect(): void {
    const previous = this._ws;
    const ws = new WebSocket(webSocketAddress(location));
    this._ws = ws;
    this._proven = null;
    this._received = 0;
    this._charsSinceAck = 0;
    if (this._ackTimer !== null) clearTimeout(this._ackTimer);
    this._ackTimer = null;
    // A socket replaced before it closed would otherwise stay open unseen.
    if (previous && previous.readyState !== WebSocket.CLOSED) {
      try {
        previous.close();
      } catch {
        // already closing
      }
    }
    // The open and the server's greeting must both come in time.
    let openTimer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
      openTimer = null;
      if (this._proven !== ws) ws.close();
    }, WS_OPEN_TIMEOUT_MS);
    const clearOpenTimer = () => {
      if (openTimer !== null) clearTimeout(openTimer);
      openTimer = null;
    };
    const greeted = (msg: ServerMessage): boolean => {
      const instance = msg.type === 'server-hello' && typeof msg.instance === 'string' && msg.instance !== '' ? msg.instance : null;
      if (instance === null || (this._instance !== null && instance !== this._instance)) {
        this._serverChanged = true;
        ws.close();
        return false;
      }
      this._instance = instance;
      this._serverChanged = false;
      this._proven = ws;
      clearOpenTimer();
      if (this._subscribers > 0) ws.send(JSON.stringify({ type: 'subscribe-all' }));
      if (this._handlers.open) this._handlers.open();
      return true;
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (this._ws !== ws || typeof ev.data !== 'string') return;
      let msg: unknown;
      try {
        msg = JSON.parse(ev.data);
      } catch {
        msg = null;
      }
      const message = msg && typeof msg === 'object' && !Array.isArray(msg) ? (msg as ServerMessage) : null;
      if (this._proven !== ws) {
        this._received += 1;
        // The first count tells the server that this page counts.
        if (greeted(message ?? { type: '' })) ws.send(JSON.stringify({ type: 'ack', handled: this._received }));
        return;
      }
      try {
        if (!message) return;
        this.resubscribeAfterDrop(message);
        this.deliver(message);
      } finally {
        this.countHandled(ws, ev.data.length);
      }
    };
    ws.onclose = () => {
      clearOpenTimer();
      if (this._proven === ws) this._proven = null;
      // A socket replaced by a newer connect() no longer speaks for the page.
      if (this._ws === ws && this._handlers.close) this._handlers.close();
    };
    ws.onerror = () => {
      clearOpenTimer();
      try {
        ws.close();
      } catch {
        // already closing
      }
    };
  }

  get isConnected(): boolean {
    return !!this._ws && this._proven === this._ws && this._ws.readyState === WebSocket.OPEN;
  }

  getTabs(): Promise<TabRecord[] | null> {
    if (!this.isConnected) return Promise.resolve(null);
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout>;
      const remove = this.addMessageListener((msg) => {
        if (msg.type !== 'tab-list' || !Array.isArray(msg.tabs)) return false;
        remove();
        clearTimeout(timer);
        resolve(msg.tabs as TabRecord[]);
        return true;
      });
      timer = setTimeout(() => {
        remove();
        resolve(null);
      }, WS_TAB_LIST_WAIT_MS);
      this.send({ type: 'list-tabs' });
    });
  }

  send(msg: ClientMessage): void {
    if (msg.type === 'subscribe-all') {
      this._subscribers += 1;
      if (this._subscribers > 1) return;
    } else if (msg.type === 'unsubscribe-all') {
      if (this._subscribers === 0) return;
      this._subscribers -= 1;
      if (this._subscribers > 0) return;
    }
    if (!this.isConnected) return;
    if (msg.type === 'input' && typeof msg.data === 'string' && msg.data.length > INPUT_PIECE_LENGTH) {
      for (const data of inputPieces(msg.data)) this._ws!.send(JSON.stringify({ ...msg, data }));
      return;
    }
    this._ws!.send(JSON.stringify(msg));
  }

  setActiveSession(_id: string | null): void {
    // The server knows the attached session from "attach".
  }

  setDrainProbe(probe: DrainProbe): void {
    this._drainProbe = probe;
  }

  // The web engine may read from the socket much faster than the terminal
  // draws, and a terminal handed too much throws output away. The server
  // holds a shell back by what the page says it has drawn: each message counts.
  private countHandled(ws: WebSocket, chars: number): void {
    this._received += 1;
    this._charsSinceAck += chars;
    if (this._charsSinceAck >= ACK_EVERY_CHARS) this.acknowledge(ws);
    else this._ackTimer ??= setTimeout(() => this.acknowledge(ws), ACK_QUIET_MS);
  }

  private acknowledge(ws: WebSocket): void {
    if (this._ackTimer !== null) clearTimeout(this._ackTimer);
    this._ackTimer = null;
    this._charsSinceAck = 0;
    const handled = this._received;
    this._drainProbe((): void => {
      if (this._ws === ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: 'ack', handled }));
    });
  }

  // The server stops the other tabs' output to a page that falls behind. Its
  // notice comes after everything sent before it, so the page has caught up
  // once it reads it: subscribe again, and the scrollback fills the gap.
  // A page cut from the live stream has more output than it can draw: it
  // subscribes again only after a pause, so that it draws what it holds before
  // the scrollback of every tab comes, instead of being cut again at once.
  private resubscribeAfterDrop(msg: ServerMessage): void {
    if (msg.type !== 'subscription-dropped' || this._resubscribeTimer !== null) return;
    this._resubscribeTimer = setTimeout(() => {
      this._resubscribeTimer = null;
      if (this._subscribers === 0 || !this.isConnected) return;
      this._ws!.send(JSON.stringify({ type: 'subscribe-all' }));
    }, RESUBSCRIBE_PAUSE_MS);
  }
}

/** True when the page is served over HTTP(S) from the loopback names. */
export function isLocalHttp(loc: { protocol: string; hostname: string }): boolean {
  return (loc.protocol === 'http:' || loc.protocol === 'https:') && (loc.hostname === 'localhost' || loc.hostname === '127.0.0.1');
}

export function createTransport(): Transport {
  IS_NATIVE = detectNative();
  if (IS_NATIVE && !isLocalHttp(location)) return new NativeTransport();
  return new WsTransport();
}
