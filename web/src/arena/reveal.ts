// The reveal video of a finished contest and its dialog.
import { arenaOpenRevealModal } from './reveal-dialog';

export { arenaOpenRevealModal } from './reveal-dialog';
export { renderArenaReveal, loadArtifactImage, revealManifest } from './reveal-render';
export { FORMATS, FPS, TEMPLATES, ease, easeOut, sceneList, totalDuration } from './reveal-timing';
export { buildCaption, prettyModelName, repoInfo } from './reveal-captions';

declare global {
  interface Window {
    arenaOpenRevealModal?: typeof arenaOpenRevealModal;
  }
}

// The scoreboard's "💀 Viral Reveal" calls it; the page global lets the
// automation hooks and end-to-end tests open the dialog of a finished contest.
if (typeof window !== 'undefined') window.arenaOpenRevealModal = arenaOpenRevealModal;
