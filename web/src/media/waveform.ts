// The waveform player of audio cards: 60 bars from the file's samples, lit up
// by the live spectrum while it plays.

export const BAR_COUNT = 60;
// Larger files are not fetched for their picture: they get the fallback bars.
export const WAVEFORM_FETCH_LIMIT = 32 * 1024 * 1024;
const FFT_SIZE = 128;

/** Mean absolute sample of 60 equal steps (the remainder ignored), scaled to the largest. */
export function barsFromSamples(samples: Float32Array, count = BAR_COUNT): number[] {
  const step = Math.floor(samples.length / count);
  const bars: number[] = [];
  for (let b = 0; b < count; b += 1) {
    let sum = 0;
    for (let i = b * step; i < (b + 1) * step; i += 1) sum += Math.abs(samples[i]);
    bars.push(step > 0 ? sum / step : 0);
  }
  const peak = Math.max(0.01, ...bars);
  return bars.map((v) => v / peak);
}

export function fallbackBars(count = BAR_COUNT): number[] {
  return Array.from({ length: count }, () => 0.2 + Math.random() * 0.8);
}

export function formatTime(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The file's bytes when it is at most `limit` long, else null. */
async function fetchBounded(src: string, limit: number): Promise<ArrayBuffer | null> {
  const controller = new AbortController();
  const res = await fetch(src, { signal: controller.signal });
  if (!res.ok || !res.body) return null;
  const declared = Number(res.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > limit) {
    controller.abort();
    return null;
  }
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      controller.abort();
      return null;
    }
    parts.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all.buffer;
}

export async function loadBars(src: string, limit = WAVEFORM_FETCH_LIMIT): Promise<number[]> {
  try {
    const bytes = await fetchBounded(src, limit);
    if (!bytes) return fallbackBars();
    const decoder = new OfflineAudioContext(1, 1, 44100);
    const audio = await decoder.decodeAudioData(bytes);
    return barsFromSamples(audio.getChannelData(0));
  } catch {
    return fallbackBars();
  }
}

export function createWaveformPlayer(container: HTMLElement, src: string): HTMLElement {
  const dpr = window.devicePixelRatio || 1;
  const root = document.createElement('div');
  root.className = 'waveform-player';
  const button = document.createElement('button');
  button.className = 'wf-play';
  button.title = 'Play/Pause';
  button.textContent = '▶';
  const canvas = document.createElement('canvas');
  canvas.className = 'wf-canvas';
  canvas.style.height = '40px';
  canvas.height = Math.round(40 * dpr);
  const label = document.createElement('span');
  label.className = 'wf-time';
  label.textContent = '0:00';
  root.append(button, canvas, label);
  container.appendChild(root);

  const audio = new Audio();
  audio.crossOrigin = 'anonymous';
  audio.preload = 'metadata';
  audio.src = src;
  audio.hidden = true;
  root.appendChild(audio);

  let bars = new Array<number>(BAR_COUNT).fill(0.2);
  let analyser: AnalyserNode | null = null;
  let freq: Uint8Array<ArrayBuffer> | null = null;
  let frame = 0;

  const draw = (values: number[], played: number) => {
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const { width: w, height: h } = canvas;
    ctx.clearRect(0, 0, w, h);
    // A narrow canvas (the 100-px least) cannot hold 60 bars and 59 2-px gaps: the gaps give way.
    const gap = Math.min(2 * dpr, w / BAR_COUNT / 2);
    const bw = (w - gap * (BAR_COUNT - 1)) / BAR_COUNT;
    const radius = Math.max(0, Math.min(bw / 2, 2 * dpr));
    for (let i = 0; i < BAR_COUNT; i += 1) {
      const bh = Math.max(values[i] * h * 0.85, 2 * dpr);
      ctx.fillStyle = i < played ? '#6c5ce7' : i === played ? '#a29bfe' : 'rgba(255,255,255,0.18)';
      ctx.beginPath();
      if (typeof ctx.roundRect === 'function') ctx.roundRect(i * (bw + gap), (h - bh) / 2, bw, bh, radius);
      else ctx.rect(i * (bw + gap), (h - bh) / 2, bw, bh);
      ctx.fill();
    }
  };
  const playedBars = () =>
    audio.duration > 0 && Number.isFinite(audio.duration) ? Math.floor(BAR_COUNT * (audio.currentTime / audio.duration)) : 0;
  const redraw = () => draw(bars, playedBars());
  // The card's width is known only once it is laid out (the panel may still be opening).
  let fittedWidth = 0;
  const fit = () => {
    const style = getComputedStyle(container);
    const inner = (container.clientWidth || 0) - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    const cssWidth = Math.max(100, Math.floor(inner - 62));
    if (cssWidth === fittedWidth) return;
    fittedWidth = cssWidth;
    canvas.style.width = `${cssWidth}px`;
    canvas.width = Math.round(cssWidth * dpr);
    redraw();
  };
  fit();
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(fit).observe(container);
  void loadBars(src).then((loaded) => {
    bars = loaded;
    redraw();
  });

  const tick = () => {
    frame = 0;
    if (audio.paused) return;
    label.textContent = formatTime(audio.currentTime);
    let values = bars;
    if (analyser && freq) {
      analyser.getByteFrequencyData(freq);
      const bins = freq.length;
      values = bars.map((v, i) => Math.max(v, 0.4 * v + (0.6 * freq![Math.floor((i / BAR_COUNT) * bins)]) / 255));
    }
    draw(values, playedBars());
    frame = requestAnimationFrame(tick);
  };

  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (!analyser) {
      try {
        const ctx = new AudioContext();
        analyser = ctx.createAnalyser();
        analyser.fftSize = FFT_SIZE;
        freq = new Uint8Array(new ArrayBuffer(analyser.frequencyBinCount));
        ctx.createMediaElementSource(audio).connect(analyser);
        analyser.connect(ctx.destination);
      } catch {
        analyser = null;
      }
    }
    if (audio.paused) {
      void audio.play().catch(() => {});
      button.textContent = '⏸';
      if (!frame) frame = requestAnimationFrame(tick);
    } else {
      audio.pause();
      button.textContent = '▶';
    }
  });
  canvas.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (!(audio.duration > 0) || !Number.isFinite(audio.duration)) return;
    const rect = canvas.getBoundingClientRect();
    audio.currentTime = Math.max(0, Math.min(1, (ev.clientX - rect.left) / rect.width)) * audio.duration;
    redraw();
  });
  audio.addEventListener('ended', () => {
    button.textContent = '▶';
    draw(bars, BAR_COUNT);
  });
  audio.addEventListener('loadedmetadata', () => {
    label.textContent = formatTime(audio.duration);
  });
  return root;
}
