// Which AI command-line tools are installed and signed in, refreshed for the
// rest of the page (usage chips, launchers) every 5 minutes.
import { canInvoke, invoke } from '../terminal/bridge';

const REFRESH_MS = 5 * 60 * 1000;

declare global {
  interface Window {
    __orvexCliStatus?: Record<string, unknown>;
    orvexRefreshCliStatus?: () => Promise<void>;
  }
}

export async function orvexRefreshCliStatus(): Promise<void> {
  if (!canInvoke()) return;
  try {
    const answer = await invoke<Record<string, unknown> | null>('orvex_cli_status', {});
    window.__orvexCliStatus = answer && typeof answer === 'object' ? answer : {};
    window.dispatchEvent(new CustomEvent('orvex-cli-status', { detail: answer }));
  } catch {
    // the next round tries again
  }
}

export function startCliStatusRefresh(): void {
  window.__orvexCliStatus = {};
  window.orvexRefreshCliStatus = orvexRefreshCliStatus;
  void orvexRefreshCliStatus();
  setInterval(() => void orvexRefreshCliStatus(), REFRESH_MS);
}
