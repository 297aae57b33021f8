// Subscription usage chips in the toolbar (Claude and Codex), started once the
// page has loaded.
import { bootUsage } from './index';

export function startClaudeUsage(): void {
  if (document.readyState === 'complete') bootUsage();
  else window.addEventListener('load', () => bootUsage(), { once: true });
}
