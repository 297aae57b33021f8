// The assistant panel's frame and model management: opening and closing, the
// Ollama status with the toolbar dot, the model picker, the thinking switch
// and the context counter.
import { writeStored } from '../terminal/local-store';
import { showToast } from '../workspace/page-helpers';
import { apiFetch } from '../workspace/sidecar';
import { shortcutKey } from '../terminal/key-routes';
import { sendResize, terminal } from '../terminal/terminal-view';
import { contextCounter, contextSizeFromShow, DEFAULT_CONTEXT_SIZE, estimateTokens, modelSizeText } from './context';
import { endpointWatch, OllamaUnavailable, ollamaFetch, type EndpointVerdict } from './endpoint';
import { machineInfo } from './machine';
import { $, ai, type ModelRecord } from './state';

export const AI_RECOMMENDED_MODELS = [
  { name: 'gemma4:e2b', label: 'Gemma 4 E2B' },
  { name: 'gemma4:e4b', label: 'Gemma 4 E4B' },
  { name: 'qwen3:8b', label: 'Qwen3 8B' },
];

const TAGS_TIMEOUT_MS = 2000;
export const WELCOME_HTML =
  '<div class="ai-welcome" id="ai-welcome"><i class="icon-sparkles"></i><div>On-device AI assistant.<br>Sees your terminal. Runs locally.</div></div>';

/** Listeners the setup guide attaches to the setup area's visibility. */
export const setupVisibility: { onShow: () => void } = { onShow: () => {} };

export function buildPanel(panel: HTMLElement): void {
  panel.innerHTML = `
    <div class="ai-header">
      <span class="ai-title">AI</span><span class="ai-badge">GEMMA 4</span>
      <div class="ai-model-picker" id="ai-model-picker">
        <button class="ai-model-current" id="ai-model-current" type="button">No model</button>
        <div class="ai-model-dropdown" id="ai-model-dropdown"></div>
      </div>
      <button class="ai-think-toggle" id="ai-think-toggle" type="button">Fast</button>
      <span class="ai-ctx" id="ai-ctx" title="Context usage">0 tok</span>
      <button class="ai-icon-btn" id="ai-clear" type="button" title="Clear chat"><i class="icon-trash-2"></i></button>
      <button class="ai-icon-btn" id="ai-close" type="button" title="Close (Esc)"><i class="icon-x"></i></button>
    </div>
    <div class="ai-endpoint-notice" id="ai-endpoint-notice" role="alert" hidden></div>
    <div class="ai-messages" id="ai-messages">${WELCOME_HTML}</div>
    <div class="ai-setup" id="ai-setup" hidden><div class="ai-setup-steps" id="ai-setup-steps"></div></div>
    <div class="ai-attachments" id="ai-attachments"></div>
    <div class="ai-input-row">
      <button class="ai-icon-btn" id="ai-mic" type="button" title="Voice input"><i class="icon-mic"></i></button>
      <button class="ai-icon-btn" id="ai-attach" type="button" title="Attach image"><i class="icon-paperclip"></i></button>
      <input type="file" id="ai-image-input" accept="image/*" multiple hidden>
      <input class="ai-input" id="ai-input" type="text" placeholder="Ask anything..." autocomplete="off">
      <button class="ai-send" id="ai-send" type="button" title="Send"><i class="icon-send"></i></button>
    </div>`;
}

export function openAI(): void {
  ai.panelOpen = true;
  $('ai-panel')?.classList.add('open');
  $('ai-input')?.focus();
  void checkAIStatus();
  sendResize();
  writeStored('qv-ai-open', '1');
}

export function closeAI(): void {
  ai.panelOpen = false;
  $('ai-panel')?.classList.remove('open');
  terminal?.focus();
  sendResize();
  writeStored('qv-ai-open', '0');
}

export function toggleAI(): void {
  if (ai.panelOpen) closeAI();
  else openAI();
}

function setModelButton(text: string): void {
  const button = $('ai-model-current');
  if (button) button.textContent = text;
}

function setDot(className: string, title: string): void {
  const dot = $('ai-dot');
  if (!dot) return;
  dot.className = className;
  dot.title = title;
}

function showSetup(shown: boolean): void {
  const setup = $('ai-setup');
  if (!setup) return;
  const wasHidden = setup.hidden;
  setup.hidden = !shown;
  if (shown && wasHidden) setupVisibility.onShow();
}

function showEndpointNotice(verdict: EndpointVerdict | null): void {
  const notice = $('ai-endpoint-notice');
  if (!notice) return;
  const text = verdict?.state === 'foreign' ? (verdict.notice ?? '') : '';
  notice.textContent = text;
  notice.hidden = !text;
}

export async function checkAIStatus(): Promise<void> {
  await machineInfo();
  let models: ModelRecord[] | null = null;
  let refusal: string | null = null;
  try {
    const res = await ollamaFetch('/api/tags', { signal: AbortSignal.timeout(TAGS_TIMEOUT_MS) });
    if (res.ok) {
      const answer = (await res.json()) as { models?: unknown };
      models = Array.isArray(answer?.models) ? (answer.models as ModelRecord[]).filter((m) => m && typeof m.name === 'string') : [];
    }
  } catch (err) {
    models = null;
    if (err instanceof OllamaUnavailable && err.refused) refusal = err.message;
  }
  if (models === null) {
    setModelButton('Ollama offline');
    showSetup(true);
    setDot('ai-dot offline', refusal ?? 'Ollama not running');
    return;
  }
  ai.models = models;
  if (models.length > 0) {
    const active = models.find((m) => m.name === ai.selectedModel) ?? models[0];
    ai.selectedModel = active.name;
    setModelButton(active.name);
    showSetup(false);
    setDot('ai-dot online', `AI ready — ${active.name}`);
    void fetchModelContextSize().then(updateContextCounter);
  } else {
    setModelButton('No models');
    showSetup(true);
    setDot('ai-dot no-model', 'Ollama running — no models pulled');
  }
  renderModelDropdown();
}

export async function fetchModelContextSize(): Promise<void> {
  try {
    const res = await ollamaFetch('/api/show', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: ai.selectedModel }),
    });
    ai.contextSize = contextSizeFromShow(await res.json());
  } catch {
    ai.contextSize = DEFAULT_CONTEXT_SIZE;
  }
}

export function updateContextCounter(): void {
  const el = $('ai-ctx');
  if (!el) return;
  const c = contextCounter(estimateTokens(ai.systemPrompt, ai.conversation), ai.contextSize);
  el.textContent = c.text;
  el.className = c.className;
  el.title = c.title;
}

function closeDropdown(): void {
  $('ai-model-dropdown')?.classList.remove('open');
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The pull field and the divider above it stay in place when the list is
// redrawn: opening the dropdown redraws it once the status check answers,
// which can be while the user is typing a model name.
function pullField(dropdown: HTMLElement): HTMLInputElement {
  const existing = dropdown.querySelector<HTMLInputElement>('#ai-pull-input');
  if (existing) return existing;
  const pull = el('input', 'ai-pull-input');
  pull.id = 'ai-pull-input';
  pull.placeholder = 'Pull model: gemma4:e2b, qwen3:8b...';
  pull.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    const name = pull.value.trim();
    if (!name) return;
    pull.disabled = true;
    pull.value = `Pulling ${name}...`;
    void pullOllamaModel(name).finally(() => {
      pull.disabled = false;
      pull.value = '';
    });
  });
  dropdown.replaceChildren(el('div', 'ai-model-divider'), pull);
  return pull;
}

export function renderModelDropdown(): void {
  const dropdown = $('ai-model-dropdown');
  if (!dropdown) return;
  const divider = pullField(dropdown).previousElementSibling;
  while (dropdown.firstChild && dropdown.firstChild !== divider) dropdown.firstChild.remove();
  const list: HTMLElement[] = [];
  if (ai.models.length === 0) list.push(el('div', 'ai-model-note', 'No models installed'));
  for (const rec of AI_RECOMMENDED_MODELS) {
    const installed = ai.models.some((m) => m.name === rec.name);
    const button = el('button', 'ai-quick-pull', installed ? `Installed ${rec.label}` : `Pull ${rec.label}`);
    button.type = 'button';
    button.disabled = installed;
    button.addEventListener('click', () => {
      if (!button.disabled) void pullOllamaModel(rec.name, button);
    });
    list.push(button);
  }
  for (const m of ai.models) {
    const selected = m.name === ai.selectedModel;
    const option = el('div', selected ? 'ai-model-option selected' : 'ai-model-option');
    option.dataset.model = m.name;
    const info = el('div', 'ai-model-info');
    info.append(el('div', 'ai-model-name', selected ? `${m.name} ●` : m.name));
    const params = m.params ?? m.details?.parameter_size ?? '';
    info.append(el('div', 'ai-model-meta', [params, modelSizeText(m.size)].filter(Boolean).join(' · ')));
    const remove = el('button', 'ai-model-delete', '×');
    remove.type = 'button';
    remove.title = `Delete ${m.name}`;
    remove.addEventListener('click', (ev) => {
      ev.stopPropagation();
      void deleteModel(m.name, remove);
    });
    option.append(info, remove);
    option.addEventListener('click', () => {
      ai.selectedModel = m.name;
      writeStored('qv-ai-model', m.name);
      setModelButton(m.name);
      closeDropdown();
      void fetchModelContextSize().then(updateContextCounter);
      showToast(`Switched to ${m.name}`);
    });
    list.push(option);
  }
  divider?.before(...list);
}

async function deleteModel(name: string, button: HTMLButtonElement): Promise<void> {
  if (!window.confirm(`Delete model "${name}"? This frees disk space.`)) return;
  button.textContent = '...';
  const res = await apiFetch(`/api/ai/model/${encodeURIComponent(name)}`, { method: 'DELETE' }).catch(() => null);
  if (!res || !res.ok) {
    button.textContent = '×';
    showToast('Delete failed');
    return;
  }
  showToast(`Deleted: ${name}`);
  if (ai.selectedModel === name) {
    ai.selectedModel = null;
    setModelButton('No model');
  }
  await checkAIStatus();
}

export async function pullOllamaModel(name: string, trigger?: HTMLButtonElement): Promise<void> {
  if (!name) return;
  const before = trigger ? { disabled: trigger.disabled, text: trigger.textContent } : null;
  if (trigger) {
    trigger.disabled = true;
    trigger.textContent = 'Pulling...';
  }
  try {
    const res = await ollamaFetch('/api/pull', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name, stream: false }),
    });
    if (!res.ok) throw new Error(`status ${res.status}`);
    ai.selectedModel = name;
    writeStored('qv-ai-model', name);
    setModelButton(name);
    await checkAIStatus();
    closeDropdown();
    showToast(`Pulled: ${name}`);
  } catch {
    showToast('Pull failed');
  } finally {
    if (trigger && before && trigger.isConnected) {
      trigger.disabled = before.disabled;
      trigger.textContent = before.text;
    }
  }
}

function paintThinkToggle(): void {
  const button = $('ai-think-toggle');
  if (!button) return;
  button.textContent = ai.thinkEnabled ? 'Think' : 'Fast';
  button.classList.toggle('thinking', ai.thinkEnabled);
  button.title = ai.thinkEnabled
    ? 'Thinking enabled (slower, deeper reasoning) — click to disable'
    : 'Fast mode (no thinking) — click to enable thinking';
}

export function bindPanel(onClear: () => void): void {
  endpointWatch.onVerdict = showEndpointNotice;
  $('btn-ai')?.addEventListener('click', toggleAI);
  $('ai-close')?.addEventListener('click', closeAI);
  $('ai-clear')?.addEventListener('click', onClear);
  paintThinkToggle();
  $('ai-think-toggle')?.addEventListener('click', () => {
    ai.thinkEnabled = !ai.thinkEnabled;
    writeStored('qv-ai-think', ai.thinkEnabled ? '1' : '0');
    paintThinkToggle();
    showToast(ai.thinkEnabled ? 'Thinking enabled — slower but deeper reasoning' : 'Fast mode — quick responses');
  });
  $('ai-model-current')?.addEventListener('click', () => {
    const dropdown = $('ai-model-dropdown');
    if (!dropdown) return;
    const opening = !dropdown.classList.contains('open');
    dropdown.classList.toggle('open', opening);
    if (opening) void checkAIStatus();
  });
  document.addEventListener('click', (ev) => {
    const picker = $('ai-model-picker');
    // A redraw can detach the clicked element: judge by where it was.
    if (picker && ev.target instanceof Node && ev.target.isConnected && !picker.contains(ev.target)) closeDropdown();
  });
  // The terminal takes Mod+K itself and stops it there; everywhere else this one toggles.
  document.addEventListener('keydown', (ev) => {
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && !ev.shiftKey && shortcutKey(ev) === 'k') {
      ev.preventDefault();
      toggleAI();
      return;
    }
    if (ev.key === 'Escape' && ai.panelOpen) closeAI();
  });
}
