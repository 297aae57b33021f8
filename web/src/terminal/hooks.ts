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

/** An image as the image cards show it. */
export interface ImageRecord {
  url: string;
  filename: string;
  filepath: string;
  size: number;
}

/** A card of the media panel other than an image. */
export interface MediaCard {
  type: 'youtube' | 'video' | 'audio' | 'pdf' | 'log';
  src: string;
  title: string;
  filepath?: string;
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
  /** Images: show an image as a card in the media panel. */
  addImageCard(record: ImageRecord): void;
  /** Images: the full-size dialog. */
  openImageModal(url: string, label: string): void;
  /** Media panel: add a card for a video, audio file, document or session log. */
  addMediaCard(card: MediaCard): void;
  /** Media panel: open (true), close (false) or toggle (absent). */
  togglePanel(forceOpen?: boolean): void;
  /** Session logs: open the viewer of a log card. */
  openLogViewer(info: MediaCard): void;
  /** Chat room: one new message. */
  zazivIrazRenderMessage(message: unknown): void;
  /** Chat room: the topic line and the history of a room. */
  renderRoomHistory(topic: string, messages: unknown[]): void;
  /** Usage scrapers: output text of any session. */
  usageOutputFeed(data: string): void;
}

declare global {
  interface Window {
    __usageIngestPtyOutput?: (data: string) => void;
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
    addImageCard: noop,
    openImageModal: noop,
    addMediaCard: noop,
    togglePanel: noop,
    openLogViewer: noop,
    zazivIrazRenderMessage: noop,
    renderRoomHistory: noop,
    // The usage feature publishes its ingest function on the window.
    usageOutputFeed: (data) => {
      const ingest = typeof window !== 'undefined' ? window.__usageIngestPtyOutput : undefined;
      if (typeof ingest === 'function') ingest(data);
    },
  };
}

export const hooks: Hooks = defaults();

/** Sources that already have a card in the media panel, so each gives one. */
export const addedMediaUrls = new Set<string>();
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
