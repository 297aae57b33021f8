// The local assistant: builds the panel in "ai-panel" and takes its hooks.
import { setHook } from '../terminal/hooks';
import { readStored } from '../terminal/local-store';
import { bindChat, queueAIAttachment, resetAIConversation, restoreAIChat } from './chat';
import { startDictation } from './dictation';
import { machineInfo } from './machine';
import { bindPanel, buildPanel, checkAIStatus, openAI, toggleAI, updateContextCounter } from './panel';
import { startSetupGuide } from './setup';
import { $, ai } from './state';

const STATUS_EVERY_MS = 30000;
const REOPEN_DELAY_MS = 300;
const RESTORE_DELAY_MS = 500;

export function startAssistant(): void {
  const panel = $('ai-panel');
  if (!panel) return;
  buildPanel(panel);
  bindPanel(resetAIConversation);
  bindChat();
  startSetupGuide();
  startDictation();
  setHook('toggleAssistant', toggleAI);
  setHook('queueAIAttachment', queueAIAttachment);
  void machineInfo().then(updateContextCounter);
  // The first background check comes 30 s after load: opening the panel checks at once.
  setInterval(() => void checkAIStatus(), STATUS_EVERY_MS);
  if (readStored('qv-ai-open') === '1') setTimeout(openAI, REOPEN_DELAY_MS);
  const storedAtLoad = ai.conversation.length;
  setTimeout(() => restoreAIChat(storedAtLoad), RESTORE_DELAY_MS);
}

startAssistant();
