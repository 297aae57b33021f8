// Dictating a question into the assistant: the microphone's level shows in
// the page's voice overlay, final recognition results fill the input, and the
// question is sent when the dictation stops. Without a speech recogniser (the
// desktop window's engine has none) the level still shows and nothing is filled.
import { showToast } from '../workspace/page-helpers';
import { sendAIMessage } from './chat';
import { $ } from './state';
import { createRecogniser, type Recogniser } from '../capture/recogniser';

declare global {
  interface Window {
    // The page's voice input (shared microphone state and level display).
    voiceActive?: boolean;
    sizeVoiceCanvas?: () => void;
    drawVoiceWave?: () => void;
    voiceAnalyser?: AnalyserNode | null;
    voiceDataArray?: Uint8Array | null;
    voiceRaf?: number | null;
    voiceStartTime?: number;
  }
}

let recognition: Recogniser | null = null;
let micActive = false;
let finalText = '';
let stream: MediaStream | null = null;
let audioCtx: AudioContext | null = null;

function overlay(): HTMLElement | null {
  return $('voice-overlay');
}

function transcriptLine(): HTMLElement | null {
  return overlay()?.querySelector<HTMLElement>('#voice-transcript, .voice-transcript') ?? null;
}

const ERROR_TEXTS: Record<string, string> = {
  'not-allowed': 'Mic permission denied',
  network: 'Speech API needs internet',
  'audio-capture': 'No microphone found',
};
const FATAL = new Set(['not-allowed', 'audio-capture', 'network']);

function createRecognition(): Recogniser | null {
  return createRecogniser({
    result(finalPiece, interim) {
      finalText += finalPiece;
      const text = finalText + interim;
      const input = $<HTMLInputElement>('ai-input');
      if (input) input.value = text;
      const line = transcriptLine();
      if (text && line) {
        line.textContent = text;
        overlay()?.classList.add('has-text');
      }
    },
    error(error) {
      if (error === 'no-speech') return;
      showToast(ERROR_TEXTS[error] ?? `Speech error: ${error}`);
      if (FATAL.has(error)) stopDictation(false);
    },
    listening: () => micActive,
    ended: () => overlay()?.classList.remove('active', 'has-text'),
  });
}

function onOverlayStop(): void {
  if (micActive) stopDictation(true);
}

async function startDictationNow(): Promise<void> {
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    showToast('Mic permission denied');
    return;
  }
  micActive = true;
  window.voiceActive = true;
  // The overlay's timer counts from here, not from an earlier voice input's start.
  window.voiceStartTime = Date.now();
  $('ai-mic')?.classList.add('recording');
  const ov = overlay();
  ov?.classList.add('active');
  ov?.classList.remove('has-text');
  const line = transcriptLine();
  if (line) line.textContent = '';
  const input = $<HTMLInputElement>('ai-input');
  if (input) input.placeholder = 'Listening...';
  try {
    audioCtx = new AudioContext();
    const analyser = audioCtx.createAnalyser();
    analyser.fftSize = 128;
    audioCtx.createMediaStreamSource(stream).connect(analyser);
    window.voiceAnalyser = analyser;
    window.voiceDataArray = new Uint8Array(analyser.frequencyBinCount);
    window.sizeVoiceCanvas?.();
    window.drawVoiceWave?.();
  } catch {
    // no level display; dictation still works
  }
  $('voice-stop')?.addEventListener('click', onOverlayStop);
  if (recognition) {
    finalText = '';
    try {
      recognition.start();
    } catch {
      // a recogniser that will not start leaves the level display alone
    }
  }
}

function stopDictation(send: boolean): void {
  micActive = false;
  $('ai-mic')?.classList.remove('recording');
  const ov = overlay();
  ov?.classList.remove('active', 'has-text');
  const line = transcriptLine();
  if (line) line.textContent = '';
  $('voice-stop')?.removeEventListener('click', onOverlayStop);
  stream?.getTracks().forEach((t) => t.stop());
  stream = null;
  void audioCtx?.close().catch(() => {});
  audioCtx = null;
  window.voiceActive = false;
  if (window.voiceRaf) cancelAnimationFrame(window.voiceRaf);
  window.voiceRaf = null;
  try {
    recognition?.abort();
  } catch {
    // nothing to stop
  }
  const input = $<HTMLInputElement>('ai-input');
  const text = finalText.trim();
  finalText = '';
  if (send && text && input) {
    input.value = text;
    void sendAIMessage();
  }
  if (input) input.placeholder = 'Ask anything...';
}

export function startDictation(): void {
  recognition = createRecognition();
  $('ai-mic')?.addEventListener('click', () => {
    if (micActive) stopDictation(true);
    else void startDictationNow();
  });
}
