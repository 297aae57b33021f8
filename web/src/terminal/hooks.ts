// Meeting points for the feature areas that ride on the terminal core: the
// grid, the chat room, the assistant, images, media and the usage feed.
// Every slot starts as a no-op so the core runs on its own; a feature sets its
// slot when it loads. Output slots are called for every chunk: they must do
// bounded work (no re-scan of a whole scrollback).
import type { ServerMessage } from './protocol';

// The main terminal view, for features that read its screen or draw over it.
export { terminal, sendResize, fitTerminal } from './terminal-view';
// Start-up work that can wait until the first prompt is on screen waits for this.
export { firstOutputDrawn } from './terminal-view';
// The page's detected terminal font, for features that draw text of their own.
export { detectedFont } from './terminal-view';
// A terminal of a feature (a tile) asks this for each key, as the main terminal does.
export { keyTakenFromTerminal } from './key-layers';

/** Sources already turned into media cards (addresses and local paths as found). */
export const addedMediaUrls = new Set<string>();

export interface AIAttachment {
  id: string;
  base64: string;
  url?: string;
  filepath?: string;
  filename?: string;
  size?: number;
}

/** An image shown as a card in the media panel. */
export interface ImageRecord {
  url: string;
  filename: string;
  filepath: string;
  size: number;
}

/** A card of the media panel other than an image. */
export interface MediaCardRecord {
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
  /** Chat room: one new message. */
  zazivIrazRenderMessage(message: unknown): void;
  /** Chat room: the topic line and the history of a room. */
  renderRoomHistory(topic: string, messages: unknown[]): void;
  /** Usage scrapers: output text of any session (the session tells one stream from another). */
  usageOutputFeed(data: string, sessionId?: string): void;
  /** Images: add an image card to the media panel. */
  addImageCard(record: ImageRecord): void;
  /** Images: the full-size image dialog. */
  openImageModal(url: string, label: string): void;
  /** Images: the saved pasted images by number (for [Image #n] links). */
  imageCache(): ReadonlyMap<number, { url?: string }>;
  /** Images: forget every image record (the media panel's "Clear"). */
  clearImages(): void;
  /** Media panel: true opens, false closes, absent toggles. */
  togglePanel(forceOpen?: boolean): void;
  /** Link and table overlays: set or flip the switch. */
  toggleOverlays(on?: boolean): void;
  /** Media panel: add a video, audio, document or log card. */
  addMediaCard(record: MediaCardRecord): void;
  /** Session logs: the viewer of a log card. */
  openLogViewer(info: MediaCardRecord): void;
  /** Media panel: redraw its count, empty note and filter after cards came or went. */
  refreshMediaPanel(): void;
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
    addImageCard: noop,
    openImageModal: noop,
    imageCache: () => new Map(),
    clearImages: noop,
    togglePanel: noop,
    toggleOverlays: noop,
    addMediaCard: noop,
    openLogViewer: noop,
    refreshMediaPanel: noop,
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
