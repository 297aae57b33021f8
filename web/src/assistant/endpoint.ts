// Every request to the local Ollama goes through here. Another local user can
// listen on its port while Ollama is down, and the questions carry the user's
// screen and machine: so before each request the companion server, which can
// read who owns the listening socket, is asked whether that server may be used.
import { apiFetch } from '../workspace/sidecar';

export interface EndpointVerdict {
  url: string;
  state: 'ready' | 'offline' | 'foreign';
  notice?: string;
}

/** A request not sent: nothing trusted listens at the address. */
export class OllamaUnavailable extends Error {
  constructor(
    message: string,
    readonly refused: boolean,
  ) {
    super(message);
  }
}

const LITERAL_LOOPBACK = /^http:\/\/(?:127\.0\.0\.1|\[::1\]):\d{1,5}$/;

/** Told each verdict, so the panel can show or drop its notice. */
export const endpointWatch: { onVerdict: (verdict: EndpointVerdict | null) => void } = { onVerdict: () => {} };

async function askVerdict(): Promise<EndpointVerdict | null> {
  try {
    const res = await apiFetch('/api/ai/endpoint');
    if (!res || !res.ok) return null;
    const answer = (await res.json()) as Partial<EndpointVerdict> | null;
    if (!answer || typeof answer.url !== 'string' || !LITERAL_LOOPBACK.test(answer.url)) return null;
    if (answer.state !== 'ready' && answer.state !== 'offline' && answer.state !== 'foreign') return null;
    return { url: answer.url, state: answer.state, notice: typeof answer.notice === 'string' ? answer.notice : undefined };
  } catch {
    return null;
  }
}

/** A request to Ollama, sent only once the companion server has vouched for whoever listens. */
export async function ollamaFetch(path: string, init?: RequestInit): Promise<Response> {
  const verdict = await askVerdict();
  endpointWatch.onVerdict(verdict);
  if (verdict?.state === 'foreign') throw new OllamaUnavailable(verdict.notice ?? 'Ollama is served by another user: not used', true);
  if (verdict?.state !== 'ready') throw new OllamaUnavailable(`Failed to reach Ollama${verdict ? ` at ${verdict.url}` : ''}`, false);
  return fetch(verdict.url + path, init);
}
