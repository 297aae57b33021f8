// Starts the media area: the panel, link providers, the media scan, table
// overlays and the dialogs' Escape key.
import { setHook } from '../terminal/hooks';
import { addMediaCard, buildPanel, filterPanelCards, refreshMediaPanel, togglePanel } from './panel';
import { closeMediaPlayer, isMediaPlayerOpen } from './player';
import { registerLinkProviders } from './providers';
import { startMediaScan } from './scan';
import { getLineText } from './screen';
import { closeSheet, isSheetOpen } from './sheet';
import { setOverlaysEnabled, startTableOverlays } from './overlays';

export function startMedia(): void {
  buildPanel();
  filterPanelCards('all');
  setHook('togglePanel', togglePanel);
  setHook('toggleOverlays', setOverlaysEnabled);
  setHook('addMediaCard', addMediaCard);
  setHook('refreshMediaPanel', refreshMediaPanel);
  window.getLineText = getLineText;
  document.getElementById('btn-toggle-panel')?.addEventListener('click', () => togglePanel());
  document.getElementById('btn-toggle-overlays')?.addEventListener('click', () => setOverlaysEnabled());
  // The dialogs take Escape before anything else on the page sees it.
  document.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key !== 'Escape') return;
      if (isMediaPlayerOpen()) closeMediaPlayer();
      else if (isSheetOpen()) closeSheet();
      else return;
      ev.preventDefault();
      ev.stopImmediatePropagation();
    },
    true,
  );
  registerLinkProviders();
  startMediaScan();
  startTableOverlays();
}
