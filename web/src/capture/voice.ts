// Voice input: the microphone's level as a wave in a bar at the bottom of the
// window, a timer, the live transcript where the browser recognises speech,
// and the final transcript typed into the terminal (without a carriage
// return, so the user confirms it). The assistant's microphone shares this
// state and the bar.
import { terminal } from '../terminal/terminal-view';
import { showToast } from '../workspace/page-helpers';
import { formatElapsed } from './formats';
import { createRecogniser, type Recogniser } from './recogniser';


const BAR_COUNT = 40;
const BIN_COUNT = 64;

export const voiceState = {
  voiceActive: false,
  voiceStream: null as MediaStream | null,
  voiceAudioCtx: null as AudioContext | null,
  voiceAnalyser: null as AnalyserNode | null,
  voiceDataArray: new Uint8Array(BIN_COUNT),
  voiceRaf: 0,
  voiceStartTime: 0,
  recognizer: null as Recogniser | null,
  finalTranscript: '',
};

function part(id: string): HTMLElement | null {
  buildOverlay();
  return document.getElementById(id);
}

function buildOverlay(): void {
  const bar = document.getElementById('voice-overlay');
  if (!bar || bar.firstChild) return;
  const transcript = document.createElement('div');
  transcript.id = 'voice-transcript';
  transcript.className = 'voice-transcript';
  const row = document.createElement('div');
  row.className = 'voice-row';
  const wave = document.createElement('canvas');
  wave.id = 'voice-wave';
  wave.className = 'voice-wave';
  const timer = document.createElement('span');
  timer.id = 'voice-timer';
  timer.className = 'voice-timer';
  timer.textContent = '0:00';
  const stop = document.createElement('button');
  stop.id = 'voice-stop';
  stop.className = 'voice-stop';
  stop.title = 'Stop';
  stop.textContent = '■';
  stop.addEventListener('click', () => stopVoice());
  row.append(wave, timer, stop);
  bar.append(transcript, row);
}

export function sizeVoiceCanvas(): void {
  const canvas = part('voice-wave') as HTMLCanvasElement | null;
  if (!canvas) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(canvas.clientWidth * ratio);
  canvas.height = Math.round(40 * ratio);
}

/** The bin a bar shows: the lower 60 % of the spectrum, more bars for low frequencies. */
export function binOfBar(i: number): number {
  return Math.floor(Math.pow(i / BAR_COUNT, 1.5) * BIN_COUNT * 0.6);
}

export function drawVoiceWave(): void {
  if (!voiceState.voiceActive) return;
  const canvas = document.getElementById('voice-wave') as HTMLCanvasElement | null;
  const ctx = canvas?.getContext('2d');
  if (canvas && ctx) {
    const ratio = window.devicePixelRatio || 1;
    voiceState.voiceAnalyser?.getByteFrequencyData(voiceState.voiceDataArray);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const gap = 2 * ratio;
    const barWidth = (canvas.width - gap * (BAR_COUNT - 1)) / BAR_COUNT;
    for (let i = 0; i < BAR_COUNT; i += 1) {
      const v = voiceState.voiceDataArray[binOfBar(i)] / 255;
      const h = Math.max(v * canvas.height * 0.8, 2 * ratio);
      ctx.fillStyle = `rgb(${Math.floor(108 + v * 147)}, ${Math.floor(92 - v * 30)}, ${Math.floor(231 - v * 50)})`;
      ctx.beginPath();
      ctx.roundRect(i * (barWidth + gap), (canvas.height - h) / 2, barWidth, h, Math.min(barWidth / 2, 3 * ratio));
      ctx.fill();
    }
  }
  const timer = document.getElementById('voice-timer');
  if (timer) timer.textContent = formatElapsed(Date.now() - voiceState.voiceStartTime);
  voiceState.voiceRaf = requestAnimationFrame(drawVoiceWave);
}

function showTranscript(text: string): void {
  const line = part('voice-transcript');
  const bar = document.getElementById('voice-overlay');
  if (line) line.textContent = text;
  bar?.classList.toggle('has-text', text !== '');
}

function makeRecogniser(): Recogniser | null {
  return createRecogniser({
    result(finalPiece, interim) {
      voiceState.finalTranscript += finalPiece;
      const shown = voiceState.finalTranscript + interim;
      if (shown !== '') showTranscript(shown);
    },
    error(error) {
      if (error !== 'not-allowed') return;
      showToast('Speech recognition denied');
      stopVoice();
    },
    listening: () => voiceState.voiceActive,
  });
}

export async function startVoice(): Promise<void> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    showToast('Mic permission denied — check system settings');
    return;
  }
  voiceState.voiceActive = true;
  voiceState.voiceStream = stream;
  voiceState.voiceStartTime = Date.now();
  document.getElementById('btn-voice')?.classList.add('recording');
  part('voice-overlay')?.classList.add('active');
  showTranscript('');
  sizeVoiceCanvas();
  try {
    const audioCtx = new AudioContext();
    const analyser = audioCtx.createAnalyser();
    analyser.fftSize = 128;
    // Into the analyser only: the microphone is never played back.
    audioCtx.createMediaStreamSource(stream).connect(analyser);
    voiceState.voiceAudioCtx = audioCtx;
    voiceState.voiceAnalyser = analyser;
  } catch {
    // no level display; the timer and the transcript still work
  }
  voiceState.voiceRaf = requestAnimationFrame(drawVoiceWave);
  const r = voiceState.recognizer;
  if (r) {
    voiceState.finalTranscript = '';
    try {
      r.start();
    } catch {
      // a start while one runs is refused; it keeps running
    }
  }
}

export function stopVoice(): void {
  voiceState.voiceActive = false;
  document.getElementById('btn-voice')?.classList.remove('recording');
  document.getElementById('voice-overlay')?.classList.remove('active');
  showTranscript('');
  cancelAnimationFrame(voiceState.voiceRaf);
  voiceState.voiceStream?.getTracks().forEach((t) => t.stop());
  voiceState.voiceStream = null;
  void voiceState.voiceAudioCtx?.close().catch(() => {});
  voiceState.voiceAudioCtx = null;
  voiceState.voiceAnalyser = null;
  const text = voiceState.finalTranscript.trim();
  voiceState.finalTranscript = '';
  try {
    voiceState.recognizer?.abort();
  } catch {
    // not running
  }
  if (text) {
    const transport = window.transport;
    if (transport?.isConnected) transport.send({ type: 'input', data: text });
    showToast(text);
  }
  terminal.focus();
}

// The assistant's microphone shares this state and the level display: the
// names stand on the window, read and written through to the one record.
function shareVoiceState(): void {
  const shared = ['voiceActive', 'voiceStream', 'voiceAudioCtx', 'voiceAnalyser', 'voiceDataArray', 'voiceRaf', 'voiceStartTime'] as const;
  for (const name of shared) {
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => voiceState[name],
      set: (value) => {
        (voiceState as Record<string, unknown>)[name] = name === 'voiceDataArray' && !value ? new Uint8Array(BIN_COUNT) : name === 'voiceRaf' ? (value ?? 0) : value;
      },
    });
  }
  Object.assign(window, { sizeVoiceCanvas, drawVoiceWave, startVoice, stopVoice });
}

export function startVoiceInput(): void {
  shareVoiceState();
  buildOverlay();
  voiceState.recognizer = makeRecogniser();
  document.getElementById('btn-voice')?.addEventListener('click', () => {
    if (voiceState.voiceActive) stopVoice();
    else void startVoice();
  });
  window.addEventListener('resize', () => {
    if (voiceState.voiceActive) sizeVoiceCanvas();
  });
}
