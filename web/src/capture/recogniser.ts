// The browser's speech recogniser as the voice input and the assistant's
// dictation both use it: continuous, with words not yet final, in the page's
// language, listening on after the engine's own pauses while the microphone is on.

export interface Recogniser {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((ev: RecognitionResultEvent) => void) | null;
  onend: (() => void) | null;
  onerror: ((ev: { error: string }) => void) | null;
  start(): void;
  abort(): void;
}

interface RecognitionResultEvent {
  resultIndex: number;
  results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }>;
}

type RecogniserClass = new () => Recogniser;

export interface RecogniserEvents {
  /** The text that became final in this event, and the words heard since that are not final yet. */
  result(finalPiece: string, interim: string): void;
  error(error: string): void;
  /** Whether the microphone is still on when the engine ends a listening. */
  listening(): boolean;
  /** The engine ended with the microphone off. */
  ended?(): void;
}

/** Null where the engine has no recogniser (the desktop window's has none). */
export function createRecogniser(on: RecogniserEvents): Recogniser | null {
  const w = window as unknown as { SpeechRecognition?: RecogniserClass; webkitSpeechRecognition?: RecogniserClass };
  const Ctor = w.SpeechRecognition ?? w.webkitSpeechRecognition;
  if (!Ctor) return null;
  const r = new Ctor();
  r.continuous = true;
  r.interimResults = true;
  r.lang = navigator.language || 'en-US';
  r.onresult = (ev) => {
    let finalPiece = '';
    let interim = '';
    for (let i = ev.resultIndex; i < ev.results.length; i += 1) {
      const result = ev.results[i];
      if (result.isFinal) finalPiece += result[0].transcript;
      else interim = result[0].transcript;
    }
    on.result(finalPiece, interim);
  };
  r.onerror = (ev) => on.error(ev.error);
  r.onend = () => {
    if (!on.listening()) {
      on.ended?.();
      return;
    }
    try {
      r.start();
    } catch {
      // already running again
    }
  };
  return r;
}
