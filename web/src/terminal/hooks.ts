// Meeting points for the feature areas that ride on the terminal core: the
// grid, the chat room, the assistant, image attachments and the usage feed.
// Every slot starts as a no-op so the core runs on its own; a feature sets its
// slot when it loads. Output slots are called for every chunk: they must do
// bounded work (no re-scan of a whole scrollback).
import type { ServerMessage } from './protocol';

export interface AIAttachment {
  id: string;
  base64: string;
  url?: string;
  filepath?: string;
  filename?: string;
  size?: number;
}

export interface Hooks {
  /** Grid tiles: output of any session; `replace` for a scrollback replay. */
  swarmFeedOutput(sessionId: string, data: string, replace: boolean): void;
  /** Grid tiles: a session's process ended. */
  swarmMarkExited(sessionId: string, exitCode: number): void;
  /** Grid: rebuild the tiles after the tab list changed (only while shown). */
  swarmRenderAll(): void;
  /** Grid: fit every tile's terminal to its tile (after window resizes). */
  gridFitTiles(): void;
  /** Whether the grid is on screen. */
  gridIsShown(): boolean;
  /** Assistant panel: open or close (the Mod+K shortcut). */
  toggleAssistant(): void;
  /** Images: an "image-saved" reply (numbering, media card, assistant attachment). */
  imageSaved(msg: ServerMessage): void;
  /** Assistant: queue an image as an attachment for the next question. */
  queueAIAttachment(attachment: AIAttachment): void;
  /** Chat room: one new message. */
  zazivIrazRenderMessage(message: unknown): void;
  /** Chat room: the topic line and the history of a room. */
  renderRoomHistory(topic: string, messages: unknown[]): void;
  /** Usage scrapers: output text of any session (the session tells one stream from another). */
  usageOutputFeed(data: string, sessionId?: string): void;
}

declare global {
  interface Window {
    __usageIngestPtyOutput?: (data: string, sessionId?: string) => void;
  }
}

const noop = () => {};

function defaults(): Hooks {
  return {
    swarmFeedOutput: noop,
    swarmMarkExited: noop,
    swarmRenderAll: noop,
    gridFitTiles: noop,
    gridIsShown: () => false,
    toggleAssistant: noop,
    imageSaved: noop,
    queueAIAttachment: noop,
    zazivIrazRenderMessage: noop,
    renderRoomHistory: noop,
    // The usage feature publishes its ingest function on the window.
    usageOutputFeed: (data, sessionId) => {
      const ingest = typeof window !== 'undefined' ? window.__usageIngestPtyOutput : undefined;
      if (typeof ingest === 'function') ingest(data, sessionId);
    },
  };
}

export const hooks: Hooks = defaults();
const initial: Hooks = { ...hooks };

/** Whether no feature has taken this slot yet. */
export function isDefaultHook(name: keyof Hooks): boolean {
  return hooks[name] === initial[name];
}

export function setHook<K extends keyof Hooks>(name: K, fn: Hooks[K]): void {
  hooks[name] = fn;
}

/** Puts every slot back to its no-op (tests). */
export function resetHooks(): void {
  Object.assign(hooks, initial);
}
