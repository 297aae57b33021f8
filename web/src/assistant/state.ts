// The assistant's page state: one instance, shared by the panel, the chat and the guide.
import type { AIAttachment } from '../terminal/hooks';
import { readStored } from '../terminal/local-store';
import { DEFAULT_CONTEXT_SIZE, type ChatMessage } from './context';
import { HISTORY_KEY, parseHistory } from './history';
import { PLACEHOLDER_PROMPT } from './prompt';

export interface ModelRecord {
  name: string;
  size?: number;
  details?: { parameter_size?: string };
  params?: string;
}

export const ai = {
  panelOpen: false,
  models: [] as ModelRecord[],
  selectedModel: (readStored('qv-ai-model') || 'gemma4:e2b') as string | null,
  thinkEnabled: readStored('qv-ai-think') === '1',
  contextSize: DEFAULT_CONTEXT_SIZE,
  conversation: parseHistory(readStored(HISTORY_KEY)) as ChatMessage[],
  pending: [] as AIAttachment[],
  systemPrompt: PLACEHOLDER_PROMPT,
};

export const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
