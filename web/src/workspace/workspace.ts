// Starts the terminal workspace when the bundle loads. Feature modules that
// main.ts imports after this one find `window.transport` and the hooks ready.
import { startWorkspace } from '../terminal/client';
import { startCliStatusRefresh } from './cli-status';
import { showToast } from './page-helpers';
import { apiFetch, startSidecarPortPolling } from './sidecar';
import { startSettings, terminalFontFromSettings } from './settings';
import { installAutomation } from './automation';
import { runSplash } from './splash';
import { startTasks } from './tasks';
import { firstOutputDrawn, forceTerminalThemeRefresh, terminal } from '../terminal/terminal-view';

window.showToast = showToast;
window.apiFetch = apiFetch;
window.__forceTerminalThemeRefresh = forceTerminalThemeRefresh;

runSplash();
startSidecarPortPolling();
startCliStatusRefresh();
// The chat room's detached window ("/?detach=1") shows no terminal of its own.
startWorkspace({ detached: new URLSearchParams(location.search).get('detach') === '1', font: terminalFontFromSettings() });
// The icon font's sheet (2,500 rules and a 330 kB font) held the first prompt
// up by about 60 ms even as a print sheet applied when loaded; it applies once
// the prompt is on screen.
void firstOutputDrawn.then(() => {
  const sheet = document.getElementById('icon-sheet');
  if (sheet instanceof HTMLLinkElement) sheet.media = 'all';
});
startSettings();
startTasks();
installAutomation();

if (document.readyState === 'complete') terminal.focus();
else window.addEventListener('load', () => terminal.focus());
