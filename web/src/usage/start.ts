// Subscription usage chips in the toolbar (Claude and Codex), started once the
// page has loaded, and the toolbar's model-usage panel.
import { bootUsage } from './index';
import { mountUsagePanel } from './panel';

export function startClaudeUsage(): void {
  const start = () => {
    mountUsagePanel();
    bootUsage();
  };
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
}
