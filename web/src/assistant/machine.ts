// The machine description, asked of the companion server once per page load.
import { apiFetch, sidecarReady } from '../workspace/sidecar';
import { ai } from './state';
import { systemPrompt, type FullMachineInfo } from './prompt';

const PORT_WAIT_MS = 10000;
const PORT_POLL_MS = 250;

let info: Promise<FullMachineInfo | null> | null = null;

async function fetchInfo(): Promise<FullMachineInfo | null> {
  // Inside the desktop window the server's port arrives a moment after load.
  const until = Date.now() + PORT_WAIT_MS;
  while (!sidecarReady() && Date.now() < until) await new Promise((r) => setTimeout(r, PORT_POLL_MS));
  try {
    const res = await apiFetch('/api/info');
    if (!res || !res.ok) return null;
    const answer = (await res.json()) as FullMachineInfo;
    if (!answer || typeof answer !== 'object') return null;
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
