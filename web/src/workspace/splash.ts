// The first-run splash: a short animation shown on the first visit only.

const HARD_LIMIT_MS = 3000;

interface LottiePlayer {
  loadAnimation(params: Record<string, unknown>): { addEventListener(name: string, cb: () => void): void };
}

declare global {
  interface Window {
    lottie?: LottiePlayer;
  }
}

function loadPlayer(): Promise<LottiePlayer> {
  if (window.lottie) return Promise.resolve(window.lottie);
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = '/lottie.min.js';
    s.onload = () => (window.lottie ? resolve(window.lottie) : reject(new Error('lottie missing')));
    s.onerror = () => reject(new Error('lottie failed to load'));
    document.head.appendChild(s);
  });
}

export function runSplash(): void {
  const layer = document.getElementById('splash');
  if (!layer) return;
  let seen = false;
  try {
    seen = localStorage.getItem('qv-splash-seen') !== null;
    if (!seen) localStorage.setItem('qv-splash-seen', '1');
  } catch {
    seen = true;
  }
  if (seen) {
    layer.remove();
    return;
  }
  let ending = false;
  const finish = () => {
    if (ending) return;
    ending = true;
    layer.classList.add('fade');
    setTimeout(() => layer.remove(), 500);
  };
  setTimeout(finish, HARD_LIMIT_MS);
  const box = document.getElementById('splash-anim');
  loadPlayer()
    .then((lottie) => {
      const anim = lottie.loadAnimation({ container: box, renderer: 'svg', loop: false, autoplay: true, path: '/splash.json' });
      anim.addEventListener('complete', () => setTimeout(finish, 300));
      anim.addEventListener('data_failed', finish);
    })
    .catch(finish);
}
