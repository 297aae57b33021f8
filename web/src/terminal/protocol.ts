// The terminal message protocol between the page and a transport.

export interface TabRecord {
  id: string;
  title: string;
  alive: boolean;
  cols?: number;
  rows?: number;
}

/** A message from the page to a transport ("create-tab", "input", ...). */
export interface ClientMessage {
  type: string;
  [field: string]: unknown;
}

/**
 * The companion server's first message on every connection; `instance` names
 * the server process. The WebSocket transport takes it; the page never sees it.
 */
export interface ServerHello {
  type: 'server-hello';
  instance: string;
}

/** A message from a transport to the page ("output", "tab-list", ...). */
export interface ServerMessage {
  type: string;
  sessionId?: string;
  data?: string;
  title?: string;
  alive?: boolean;
  tabs?: unknown;
  message?: unknown;
  [field: string]: unknown;
}

export type MessageHandler = (msg: ServerMessage) => void;

/**
 * A one-shot or passing watcher of incoming messages. Returning true consumes
 * the message: it goes no further (neither to later listeners nor to the
 * message slot).
 */
export type MessageListener = (msg: ServerMessage) => boolean | void;

export interface Transport {
  _handlers: { message: MessageHandler | null; open: (() => void) | null; close: (() => void) | null };
  onMessage(handler: MessageHandler | null): void;
  onOpen(handler: (() => void) | null): void;
  onClose(handler: (() => void) | null): void;
  connect(): void | Promise<void>;
  readonly isConnected: boolean;
  getTabs(): Promise<TabRecord[] | null>;
  send(msg: ClientMessage): void;
  setActiveSession(id: string | null): void;
  /** Registers a watcher that sees each message before the message slot; returns its removal. */
  addMessageListener(listener: MessageListener): () => void;
  /**
   * Tells the transport how to learn that what the page was handed is drawn:
   * `probe(done)` calls `done` once everything written so far is through.
   */
  setDrainProbe(probe: DrainProbe): void;
}

export type DrainProbe = (done: () => void) => void;
