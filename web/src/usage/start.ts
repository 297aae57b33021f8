// Subscription usage chips in the toolbar (Claude and Codex), started once the
// page has loaded and its first prompt is on screen, and the toolbar's
// model-usage panel.
import { firstOutputDrawn } from '../terminal/hooks';
import { bootUsage } from './index';
import { mountUsagePanel } from './panel';

export function startClaudeUsage(): void {
  const start = () => {
    mountUsagePanel();
    bootUsage();
  };
  const loaded =
    document.readyState === 'complete' ? Promise.resolve() : new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  void Promise.all([loaded, firstOutputDrawn]).then(start);
}
