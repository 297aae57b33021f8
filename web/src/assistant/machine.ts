// The machine description, asked of the companion server once per page load;
// it also names the local Ollama's address.
import { apiFetch, sidecarReady } from '../workspace/sidecar';
import { ai } from './state';
import { systemPrompt, type FullMachineInfo } from './prompt';

const PORT_WAIT_MS = 10000;
const PORT_POLL_MS = 250;

let info: Promise<FullMachineInfo | null> | null = null;

function isLocalOllama(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(u.hostname);
  } catch {
    return false;
  }
}

async function fetchInfo(): Promise<FullMachineInfo | null> {
  // Inside the desktop window the server's port arrives a moment after load.
  const until = Date.now() + PORT_WAIT_MS;
  while (!sidecarReady() && Date.now() < until) await new Promise((r) => setTimeout(r, PORT_POLL_MS));
  try {
    const res = await apiFetch('/api/info');
    if (!res || !res.ok) return null;
    const answer = (await res.json()) as FullMachineInfo & { ollamaUrl?: unknown };
    if (!answer || typeof answer !== 'object') return null;
    if (isLocalOllama(answer.ollamaUrl)) ai.ollamaUrl = answer.ollamaUrl.replace(/\/$/, '');
    ai.systemPrompt = systemPrompt(answer);
    return answer;
  } catch {
    return null;
  }
}

/** The description (null when the server gave none); asked once. */
export function machineInfo(): Promise<FullMachineInfo | null> {
  info ??= fetchInfo();
  return info;
}
