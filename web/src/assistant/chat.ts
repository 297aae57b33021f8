// The chat loop: the question with the terminal's screen and attached images,
// the streamed answer (tool calls, thinking, text, errors), the conversation
// kept across loads, and the run buttons' output follow-up.
import type { AIAttachment } from '../terminal/hooks';
import { terminal } from '../terminal/terminal-view';
import { writeStored } from '../terminal/local-store';
import { formatCompactSize, showToast } from '../workspace/page-helpers';
import { OllamaUnavailable, ollamaFetch } from './endpoint';
import { HISTORY_KEY, shownQuestion, storeHistory } from './history';
import { openAI, updateContextCounter, WELCOME_HTML } from './panel';
import { AI_TOOLS } from './prompt';
import { cleanLlmArtifacts, isDangerousCommand, renderMarkdown, typedForm } from './render';
import { $, ai } from './state';
import { createLineSplitter, failureText, finalAnswer, isNetworkFailure, parseLine, readChatObject, type ToolCall } from './stream';

export const OLLAMA_DOWNLOAD_URL = 'https://ollama.com/download';
const FOLLOW_UP_DELAY_MS = 2500;
const CONFIRM_WINDOW_MS = 5000;
const FOLLOW_UP_CHARS = 1500;

declare global {
  interface Window {
    _transportSend?: (msg: { type: string; [k: string]: unknown }) => void;
    sendImageToServer?: (file: Blob, options?: { attachToAI?: boolean }) => void;
  }
}

/** The visible rows of the main terminal, trailing blanks removed. */
export function getTerminalContext(): string {
  const buffer = terminal?.buffer?.active;
  if (!buffer) return '';
  const rows: string[] = [];
  for (let i = 0; i < terminal.rows; i += 1) {
    const line = buffer.getLine(buffer.viewportY + i);
    rows.push(line ? line.translateToString(true).replace(/\s+$/, '') : '');
  }
  return rows.join('\n');
}

export function saveAIChat(): void {
  storeHistory(ai.conversation, (text) => writeStored(HISTORY_KEY, text));
}

function messages(): HTMLElement | null {
  return $('ai-messages');
}

function scrollDown(): void {
  const list = messages();
  if (list) list.scrollTop = list.scrollHeight;
}

function appendBlock(className: string): HTMLDivElement {
  const block = document.createElement('div');
  block.className = className;
  messages()?.append(block);
  return block;
}

function placeholder(block: HTMLElement, text: string): void {
  block.innerHTML = `<span class="ai-thinking">${text}<span class="ai-dots"><i></i><i></i><i></i></span></span>`;
}

export function renderAIAttachments(): void {
  const strip = $('ai-attachments');
  if (!strip) return;
  strip.replaceChildren();
  strip.classList.toggle('has-items', ai.pending.length > 0);
  ai.pending.forEach((att, index) => {
    const item = document.createElement('div');
    item.className = 'ai-attachment';
    const img = document.createElement('img');
    img.src = att.url || `data:image/png;base64,${att.base64}`;
    img.alt = '';
    const text = document.createElement('div');
    text.className = 'ai-attachment-text';
    const name = document.createElement('b');
    name.textContent = att.filename || `Image ${index + 1}`;
    const size = document.createElement('span');
    size.textContent = formatCompactSize(att.size) || 'Ready for vision input';
    text.append(name, size);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'ai-attachment-remove';
    remove.title = 'Remove image';
    remove.textContent = '×';
    remove.addEventListener('click', () => {
      ai.pending = ai.pending.filter((a) => a.id !== att.id);
      renderAIAttachments();
    });
    item.append(img, text, remove);
    strip.append(item);
  });
}

export function queueAIAttachment(attachment: AIAttachment): void {
  if (!attachment || !attachment.base64) return;
  ai.pending.push(attachment);
  renderAIAttachments();
  if (!ai.panelOpen) openAI();
  showToast(`AI image attached: ${attachment.filename || 'clipboard image'}`);
}

let localAttachments = 0;

/** Sends an image through the page's image upload marked for the assistant; read here when that upload is absent. */
export function attachImageFileToAI(file: File): void {
  if (!file.type.startsWith('image/')) return;
  if (typeof window.sendImageToServer === 'function') {
    window.sendImageToServer(file, { attachToAI: true });
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    const url = String(reader.result ?? '');
    const base64 = url.slice(url.indexOf(',') + 1);
    localAttachments += 1;
    queueAIAttachment({ id: `local-${localAttachments}`, base64, url, filename: file.name, size: file.size });
  };
  reader.readAsDataURL(file);
}

function chatRequest(): Promise<Response> {
  return ollamaFetch('/api/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      model: ai.selectedModel,
      messages: [{ role: 'system', content: ai.systemPrompt }, ...ai.conversation],
      stream: true,
      think: ai.thinkEnabled,
      tools: AI_TOOLS,
    }),
  });
}

async function readStream(res: Response, onObject: (obj: Record<string, unknown>) => void): Promise<void> {
  if (!res.body) return;
  const reader = res.body.getReader();
  const split = createLineSplitter();
  for (;;) {
    const { done, value } = await reader.read();
    const lines = done ? split.end() : split.push(value);
    for (const line of lines) {
      const obj = parseLine(line);
      if (obj) onObject(obj);
    }
    if (done) return;
  }
}

function showFailure(block: HTMLElement, err: unknown): void {
  const message = err instanceof Error ? err.message : String(err);
  block.replaceChildren();
  if (err instanceof OllamaUnavailable && err.refused) {
    block.textContent = message;
  } else if (isNetworkFailure(message)) {
    block.append('Ollama not running. ');
    const link = document.createElement('a');
    link.href = OLLAMA_DOWNLOAD_URL;
    link.target = '_blank';
    link.rel = 'noopener';
    link.textContent = 'Download Ollama';
    block.append(link);
  } else {
    block.textContent = `Error: ${message}`;
  }
}

export async function sendAIMessage(): Promise<void> {
  const input = $<HTMLInputElement>('ai-input');
  if (!input) return;
  const text = input.value.trim();
  const attachments = [...ai.pending];
  if (!text && attachments.length === 0) return;
  input.value = '';
  input.disabled = true;
  ai.pending = [];
  renderAIAttachments();
  $('ai-welcome')?.remove();

  const shown = appendBlock('ai-msg user');
  const shownText = document.createElement('div');
  shownText.textContent = text || 'Describe this image';
  shown.append(shownText);
  if (attachments.length) {
    const thumbs = document.createElement('div');
    thumbs.className = 'ai-msg-thumbs';
    for (const att of attachments) {
      const img = document.createElement('img');
      img.src = att.url || `data:image/png;base64,${att.base64}`;
      img.alt = '';
      thumbs.append(img);
    }
    shown.append(thumbs);
  }

  const question = text || 'Describe this image.';
  const screen = getTerminalContext();
  const content = screen.trim() ? `[Terminal context]\n${screen}\n\n${question}` : question;
  ai.conversation.push(attachments.length ? { role: 'user', content, images: attachments.map((a) => a.base64) } : { role: 'user', content });
  saveAIChat();
  updateContextCounter();

  const reply = appendBlock('ai-msg ai');
  placeholder(reply, 'Thinking');
  scrollDown();

  let full = '';
  let started = false;
  let thinkBlock: HTMLElement | null = null;
  const calls: ToolCall[] = [];
  try {
    const res = await chatRequest();
    if (!res.ok) throw new Error(failureText(await res.text().catch(() => '')));
    let failure: string | null = null;
    await readStream(res, (obj) => {
      if (failure !== null) return;
      const piece = readChatObject(obj, calls);
      if (piece.thinking) {
        if (!started) {
          reply.replaceChildren();
          started = true;
        }
        if (ai.thinkEnabled) {
          if (!thinkBlock || !thinkBlock.isConnected) {
            const details = document.createElement('details');
            details.className = 'ai-think-block';
            details.open = true;
            const summary = document.createElement('summary');
            summary.textContent = 'Thinking...';
            const pre = document.createElement('pre');
            details.append(summary, pre);
            reply.append(details);
            thinkBlock = pre;
          }
          thinkBlock.textContent += piece.thinking;
          thinkBlock.scrollTop = thinkBlock.scrollHeight;
        } else if (!reply.querySelector('.ai-think-note')) {
          reply.innerHTML = '<em class="ai-think-note">Thinking...</em>';
        }
      }
      if (piece.content) {
        if (!started || reply.querySelector('.ai-thinking') || (reply.textContent ?? '').startsWith('Thinking...')) reply.replaceChildren();
        started = true;
        full += piece.content;
        reply.textContent = cleanLlmArtifacts(full);
        scrollDown();
      }
      if (piece.error !== null) failure = piece.error;
    });
    if (failure !== null) throw new Error(failure);
  } catch (err) {
    if (attachments.length) {
      ai.pending = [...attachments, ...ai.pending];
      renderAIAttachments();
    }
    showFailure(reply, err);
    // The strip that came back took height from the list: the failure stays in view.
    scrollDown();
    input.disabled = false;
    input.focus();
    return;
  }
  const answer = finalAnswer(cleanLlmArtifacts(full), calls);
  ai.conversation.push({ role: 'assistant', content: answer });
  saveAIChat();
  updateContextCounter();
  if (answer) {
    reply.innerHTML = renderMarkdown(answer);
    bindExecButtons(reply);
  } else {
    reply.replaceChildren();
  }
  scrollDown();
  input.disabled = false;
  input.focus();
}

export function bindExecButtons(root: HTMLElement): void {
  for (const button of root.querySelectorAll<HTMLElement>('.ai-exec')) {
    const original = button.innerHTML;
    const label = button.getAttribute('aria-label') ?? '';
    // The accessible name follows what the button says now.
    const say = (text: string) => button.setAttribute('aria-label', text);
    let sent = false;
    let pendingTimer: ReturnType<typeof setTimeout> | null = null;
    const run = () => {
      if (sent) return;
      const raw = button.dataset.cmd ?? '';
      if (isDangerousCommand(raw) && button.dataset.confirmed !== 'pending') {
        button.dataset.confirmed = 'pending';
        button.classList.add('danger');
        button.textContent = '⚠ Dangerous command. Click again to confirm.';
        say(button.textContent);
        pendingTimer = setTimeout(() => {
          if (button.dataset.confirmed !== 'pending') return;
          delete button.dataset.confirmed;
          button.classList.remove('danger');
          button.innerHTML = original;
          say(label);
        }, CONFIRM_WINDOW_MS);
        return;
      }
      if (pendingTimer) clearTimeout(pendingTimer);
      delete button.dataset.confirmed;
      button.classList.remove('danger');
      window._transportSend?.({ type: 'input', data: typedForm(raw) });
      sent = true;
      button.classList.add('sent');
      button.textContent = '✓ Sent';
      say(button.textContent);
      setTimeout(() => void outputFollowUp(), FOLLOW_UP_DELAY_MS);
    };
    button.addEventListener('click', run);
    button.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') {
        ev.preventDefault();
        run();
      }
    });
  }
}

async function outputFollowUp(): Promise<void> {
  const screen = getTerminalContext();
  if (screen.trim().length < 5) return;
  ai.conversation.push({
    role: 'user',
    content: `[Terminal output after running command]\n\`\`\`\n${screen.slice(-FOLLOW_UP_CHARS)}\n\`\`\`\n\nNow analyze and summarize the above output concisely. Use markdown tables where appropriate. Highlight important values. Be brief.`,
  });
  saveAIChat();
  const reply = appendBlock('ai-msg ai');
  placeholder(reply, 'Analyzing output');
  scrollDown();
  let full = '';
  try {
    const res = await chatRequest();
    await readStream(res, (obj) => {
      const piece = readChatObject(obj, []);
      if (!piece.content) return;
      full += piece.content;
      reply.textContent = cleanLlmArtifacts(full);
      scrollDown();
    });
  } catch {
    return;
  }
  if (!full) return;
  ai.conversation.push({ role: 'assistant', content: full });
  saveAIChat();
  updateContextCounter();
  reply.innerHTML = renderMarkdown(full);
  bindExecButtons(reply);
  scrollDown();
}

export function resetAIConversation(): void {
  ai.conversation = [];
  saveAIChat();
  ai.pending = [];
  renderAIAttachments();
  updateContextCounter();
  const list = messages();
  if (list) list.innerHTML = WELCOME_HTML;
}

/**
 * Draws the first `count` messages of the conversation, the ones stored before
 * this page load. A question asked before they are drawn is on screen already:
 * they go above it, and it is not drawn twice.
 */
export function restoreAIChat(count = ai.conversation.length): void {
  const stored = ai.conversation.slice(0, count);
  if (stored.length === 0) return;
  $('ai-welcome')?.remove();
  const list = messages();
  const firstNew = list?.querySelector('.ai-msg') ?? null;
  for (const m of stored) {
    if (m.role === 'user' && m.content.startsWith('[Terminal output')) continue;
    const block = document.createElement('div');
    block.className = m.role === 'user' ? 'ai-msg user' : 'ai-msg ai';
    block.textContent = m.role === 'user' ? shownQuestion(m.content) : m.content;
    list?.insertBefore(block, firstNew);
  }
  scrollDown();
}

export function bindChat(): void {
  const input = $<HTMLInputElement>('ai-input');
  input?.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      void sendAIMessage();
    }
  });
  $('ai-send')?.addEventListener('click', () => void sendAIMessage());
  input?.addEventListener('paste', (ev) => {
    const data = ev.clipboardData;
    if (!data) return;
    let attached = false;
    for (const item of data.items) {
      if (!item.type.startsWith('image/')) continue;
      const file = item.getAsFile();
      if (file) {
        attachImageFileToAI(file);
        attached = true;
      }
    }
    if (attached && !data.getData('text/plain')) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }
  });
  const chooser = $<HTMLInputElement>('ai-image-input');
  $('ai-attach')?.addEventListener('click', () => chooser?.click());
  chooser?.addEventListener('change', () => {
    for (const file of chooser.files ?? []) attachImageFileToAI(file);
    chooser.value = '';
  });
}
