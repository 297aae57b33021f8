// Session recording: the record button captures every output that reaches the
// page until it is pressed again, then saves it as a session log, through the
// native command inside the desktop window or as a download elsewhere.
import { canInvoke, detectNative, errorText, getBridge, invoke } from '../terminal/bridge';
import { activeTabId } from '../terminal/client';
import { hooks } from '../terminal/hooks';
import type { ServerMessage } from '../terminal/protocol';
import { showToast } from '../workspace/page-helpers';
import { cleanLog, logHeader } from './formats';

const TITLE_IDLE = 'Record session log — captures all terminal output until stopped';
const TITLE_RECORDING = 'Stop recording — click to save session log';

interface SavedSessionLog {
  filename: string;
  filepath: string;
  size: number;
}

export const recording = { active: false, pieces: [] as string[], startedAt: 0 };

/** The page's loadable address of a local file. */
export function fileAddress(path: string): string {
  const bridge = getBridge();
  if (bridge && typeof bridge.core?.convertFileSrc === 'function') return bridge.core.convertFileSrc(path);
  return `asset://localhost/${encodeURIComponent(path)}`;
}

function capture(msg: ServerMessage): void {
  if (recording.active && (msg.type === 'output' || msg.type === 'scrollback') && typeof msg.data === 'string') {
    recording.pieces.push(msg.data);
  }
}

function download(text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = `session-${Date.now()}.log`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function save(header: string, raw: string): Promise<void> {
  const cleaned = header + cleanLog(raw);
  if (!(detectNative() && canInvoke())) {
    download(cleaned);
    showToast('Session log downloaded');
    return;
  }
  try {
    const saved = await invoke<SavedSessionLog>('save_session_log', { content: cleaned, rawContent: header + raw });
    if (saved && saved.filepath) {
      hooks.addMediaCard({ type: 'log', src: fileAddress(saved.filepath), title: saved.filename, filepath: saved.filepath });
      showToast(`Saved to ~/.orvexline/sessions/${saved.filename}`);
    }
  } catch (err) {
    // The recording exists nowhere else: keep it as a download rather than lose it.
    download(cleaned);
    showToast(`Failed to save session: ${errorText(err)} — downloaded instead`);
  }
}

async function toggle(button: HTMLElement): Promise<void> {
  if (!recording.active) {
    recording.active = true;
    recording.pieces = [];
    recording.startedAt = Date.now();
    button.classList.add('recording');
    button.title = TITLE_RECORDING;
    showToast('Session recording started');
    return;
  }
  recording.active = false;
  button.classList.remove('recording');
  button.title = TITLE_IDLE;
  const raw = recording.pieces.join('');
  recording.pieces = [];
  const header = logHeader(recording.startedAt, Date.now(), activeTabId);
  try {
    await save(header, raw);
  } catch (err) {
    showToast(`Failed to save session: ${errorText(err)}`);
  }
}

export function startRecording(): void {
  // In front of the dispatcher, so recording sees every message it gets.
  const transport = window.transport;
  if (transport) {
    const inner = transport._handlers.message;
    transport.onMessage((msg) => {
      capture(msg);
      if (inner) inner(msg);
    });
  }
  const button = document.getElementById('btn-record-session');
  button?.addEventListener('click', () => void toggle(button));
}
