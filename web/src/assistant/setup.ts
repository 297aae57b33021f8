// The setup guide shown while Ollama is offline or has no models: install it,
// choose a model that fits this machine, start chatting.
import { apiFetch } from '../workspace/sidecar';
import { machineOf, modelChoices, type MachineInfo } from './setup-models';
import { setupVisibility } from './panel';
import { $ } from './state';

const REFRESH_MS = 10000;
const COPIED_MS = 1500;
const LINUX_INSTALL = 'curl -fsSL https://ollama.com/install.sh | sh';
const WINDOWS_INSTALL = 'irm https://ollama.com/install.ps1 | iex';
const MACOS_DOWNLOAD = 'https://ollama.com/download/mac';
const WINDOWS_DOWNLOAD = 'https://ollama.com/download/windows';

interface AIStatus {
  running: boolean;
  models: { name: string }[];
}

async function getJson<T>(path: string, fallback: T): Promise<T> {
  try {
    const res = await apiFetch(path);
    if (!res || !res.ok) return fallback;
    const value = await res.json();
    return value && typeof value === 'object' ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

function node<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function mark(done: boolean): HTMLElement {
  return node('span', done ? 'ai-step-mark done' : 'ai-step-mark todo', done ? '✓' : '●');
}

function copyButton(command: string): HTMLButtonElement {
  const button = node('button', 'ai-copy-cmd', command);
  button.type = 'button';
  button.title = 'Click to copy';
  button.addEventListener('click', () => {
    void navigator.clipboard?.writeText(command).catch(() => {});
    button.textContent = 'Copied!';
    setTimeout(() => (button.textContent = command), COPIED_MS);
  });
  return button;
}

function link(href: string, text: string): HTMLAnchorElement {
  const a = node('a', undefined, text);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener';
  return a;
}

function installStep(info: MachineInfo, status: AIStatus): HTMLElement {
  const step = node('div', 'ai-step');
  const head = node('div', 'ai-step-head');
  if (status.running) {
    head.append(mark(true), node('span', undefined, 'Ollama installed'));
    step.append(head);
    return step;
  }
  head.append(mark(false), node('span', undefined, 'Install Ollama'));
  step.append(head);
  const body = node('div', 'ai-step-body');
  const platform = machineOf(info).platform;
  if (platform === 'wsl') {
    body.append(node('code', undefined, 'sudo apt install zstd'), copyButton(LINUX_INSTALL), node('div', 'ai-step-note', 'WSL detected'));
  } else if (platform === 'macos') {
    const note = node('div', 'ai-step-note', 'or ');
    note.append(node('code', undefined, 'brew install ollama'));
    body.append(link(MACOS_DOWNLOAD, 'Download for macOS'), note);
  } else if (platform === 'windows') {
    const note = node('div', 'ai-step-note', 'PowerShell · ');
    note.append(link(WINDOWS_DOWNLOAD, 'or .exe'));
    body.append(copyButton(WINDOWS_INSTALL), note);
  } else {
    body.append(copyButton(LINUX_INSTALL));
  }
  step.append(body);
  return step;
}

function modelStep(info: MachineInfo, status: AIStatus): HTMLElement {
  const step = node('div', 'ai-step');
  const head = node('div', 'ai-step-head');
  step.append(head);
  if (status.models.length > 0) {
    head.append(mark(true), node('span', undefined, `${status.models.length} model(s) ready · ${status.models.map((m) => m.name).join(', ')}`));
    return step;
  }
  if (!status.running) {
    step.classList.add('disabled');
    head.append(mark(false), node('span', undefined, 'Choose a model'));
    return step;
  }
  head.append(mark(false), node('span', undefined, 'Choose a model to download'));
  const m = machineOf(info);
  const system = node('div', 'ai-system-line');
  system.append(node('span', undefined, `RAM: ${m.ramGB}GB (${m.freeGB}GB free)`), node('span', undefined, `CPU: ${info.cpus ?? '?'} cores`));
  system.append(info.gpu ? node('span', undefined, `GPU: ${info.gpu.name} (${m.vramGB}GB)`) : node('span', 'ai-no-gpu', 'CPU only — no GPU'));
  step.append(system);
  const list = node('div', 'ai-model-choices');
  for (const choice of modelChoices(m)) {
    const button = node('button', choice.fits ? 'ai-model-choice' : 'ai-model-choice no-fit');
    button.type = 'button';
    button.dataset.model = choice.name;
    const left = node('div', 'ai-choice-main');
    const title = node('div', 'ai-choice-title');
    title.append(node('b', undefined, choice.name), node('span', 'ai-tag tools', 'tools'));
    if (!choice.fits) title.append(node('span', 'ai-tag wont-fit', "won't fit"));
    const desc = node('div', 'ai-choice-desc', choice.description);
    if (choice.badge) desc.append(node('span', choice.badge === 'recommended' ? 'ai-tag recommended' : 'ai-tag slow', choice.badge));
    left.append(title, desc);
    button.append(left, node('span', 'ai-choice-size', choice.size));
    button.addEventListener('click', () => {
      button.textContent = `Pulling ${choice.name}...`;
      window._transportSend?.({ type: 'input', data: `ollama pull ${choice.name}\n` });
    });
    list.append(button);
  }
  step.append(list);
  return step;
}

export async function renderSetupGuide(): Promise<void> {
  const [info, status] = await Promise.all([
    getJson<MachineInfo>('/api/info', {}),
    getJson<AIStatus>('/api/ai/status', { running: false, models: [] }),
  ]);
  const safeStatus: AIStatus = { running: status.running === true, models: Array.isArray(status.models) ? status.models : [] };
  const steps = [installStep(info, safeStatus), modelStep(info, safeStatus)];
  if (safeStatus.models.length > 0) {
    const ready = node('div', 'ai-step ai-ready');
    ready.append(mark(true), node('span', undefined, 'Ready — type a message below'));
    steps.push(ready);
  }
  $('ai-setup-steps')?.replaceChildren(...steps);
}

export function startSetupGuide(): void {
  setupVisibility.onShow = () => void renderSetupGuide();
  void renderSetupGuide();
  setInterval(() => {
    if ($('ai-setup')?.hidden === false) void renderSetupGuide();
  }, REFRESH_MS);
}
