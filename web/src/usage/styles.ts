// Styles shared by every usage chip and popover, added to the page once.
import { pageStyle } from '../workspace/page-helpers';

export const SHARED_CSS = `
.cu-chip {
  display: inline-flex; align-items: center; gap: 5px;
  height: 20px; padding: 0 8px 0 6px; margin-right: 6px;
  border-radius: 999px; border: 1px solid var(--border);
  background: var(--bg-2); color: var(--text-1);
  font: 600 10.5px/1 var(--font-ui); white-space: nowrap;
  cursor: pointer; user-select: none; flex: 0 0 auto;
  transition: background 0.2s, border-color 0.2s, color 0.2s, box-shadow 0.2s;
}
.cu-chip:hover { border-color: var(--border-active); color: var(--text-0); }
.cu-chip .cu-tag { display: inline-flex; align-items: center; justify-content: center; min-width: 13px; line-height: 0; }
.cu-chip .cu-tag svg { display: block; }
.cu-chip .cu-label { font-variant-numeric: tabular-nums; letter-spacing: 0.1px; }
.cu-chip[data-level="dim"] .cu-label { color: var(--text-2); }
.cu-chip[data-level="amber"] {
  background: linear-gradient(135deg, rgba(255,179,71,0.22), rgba(255,179,71,0.1));
  border-color: rgba(255,179,71,0.55);
}
.cu-chip[data-level="amber"] .cu-label { color: #ffc06f; }
:root[data-theme="light"] .cu-chip[data-level="amber"] .cu-label { color: #a04e00; }
.cu-chip[data-level="red"] {
  background: linear-gradient(135deg, rgba(255,90,90,0.26), rgba(255,90,90,0.12));
  border-color: rgba(255,90,90,0.75);
  box-shadow: 0 0 8px rgba(255,90,90,0.35);
}
.cu-chip[data-level="red"] .cu-label { color: #ff8b8b; }
:root[data-theme="light"] .cu-chip[data-level="red"] .cu-label { color: #b01020; }
.cu-chip.threshold-flash { animation: cu-flash 0.9s ease-out; }
@keyframes cu-flash {
  0% { transform: scale(1); box-shadow: 0 0 0 0 rgba(255,90,90,0.7); }
  40% { transform: scale(1.09); box-shadow: 0 0 0 4px rgba(255,90,90,0.45); }
  100% { transform: scale(1); box-shadow: 0 0 0 8px rgba(255,90,90,0); }
}
.cu-chip.loading .cu-tag { animation: cu-spin 1.2s linear infinite; }
@keyframes cu-spin { to { transform: rotate(360deg); } }

.cu-popover {
  position: fixed; z-index: 520; width: 340px; top: 0; left: 0;
  display: flex; flex-direction: column; overflow: hidden;
  border-radius: 14px; border: 1px solid var(--border-active);
  background: var(--card-bg); color: var(--text-0);
  box-shadow: 0 18px 48px rgba(0,0,0,0.45);
  font: 12px/1.45 var(--font-ui);
  opacity: 0; transform: translateY(-4px); pointer-events: none; visibility: hidden;
  transition: opacity 0.15s ease, transform 0.15s ease, visibility 0s linear 0.15s;
}
:root[data-theme="light"] .cu-popover { box-shadow: 0 14px 40px rgba(20,20,60,0.18); }
.cu-popover.open { opacity: 1; transform: translateY(0); pointer-events: auto; visibility: visible; transition: opacity 0.15s ease, transform 0.15s ease; }
.cu-popover code { font-family: "OrvexLine Nerd Font", monospace; font-size: 11px; padding: 0 3px; border-radius: 4px; background: var(--bg-2); }
.cu-head { display: flex; align-items: center; gap: 8px; padding: 10px 12px 8px; border-bottom: 1px solid var(--border); }
.cu-title { font-weight: 700; font-size: 13px; }
.cu-badge { font-size: 9.5px; font-weight: 600; text-transform: uppercase; letter-spacing: 0.5px; padding: 1px 6px; border-radius: 999px; color: var(--accent); border: 1px solid var(--accent-glow); }
.cu-head-btns { margin-left: auto; display: flex; gap: 4px; }
.cu-btn { width: 24px; height: 24px; border-radius: 7px; border: 1px solid transparent; background: transparent; color: var(--text-2); font-size: 14px; line-height: 1; cursor: pointer; padding: 0; }
.cu-btn:hover { background: var(--bg-2); color: var(--text-0); border-color: var(--border); }
.cu-btn.active { color: var(--accent); border-color: var(--accent-glow); }
.cu-btn.spin { animation: cu-spin 0.9s linear infinite; }
.cu-plan { display: flex; align-items: center; gap: 8px; padding: 8px 12px 0; }
.cu-plan:empty { display: none; }
.cu-plan-pill { font-weight: 700; font-size: 11px; padding: 2px 8px; border-radius: 999px; background: var(--accent); color: #fff; }
.cu-plan-note { color: var(--text-2); font-size: 11.5px; }
.cu-body { padding: 8px 12px 10px; overflow-y: auto; flex: 1 1 auto; min-height: 0; }
.cu-empty { color: var(--text-2); padding: 10px 0; }
.cu-banner { border-radius: 8px; padding: 6px 8px; margin-bottom: 8px; font-size: 11.5px; }
.cu-banner-amber { background: rgba(255,179,71,0.14); border: 1px solid rgba(255,179,71,0.4); }
.cu-banner-red { background: rgba(255,90,90,0.14); border: 1px solid rgba(255,90,90,0.45); }
.cu-banner .cu-sync { opacity: 0.65; }
.cu-banner a { color: var(--accent); }
.cu-row { padding: 6px 0; }
.cu-row + .cu-row { border-top: 1px dashed var(--border); }
.cu-row.cu-credits { border-top: 1px solid var(--border-active); margin-top: 4px; padding-top: 8px; }
.cu-row-head { display: flex; align-items: baseline; gap: 6px; min-width: 0; }
.cu-row-name { font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; min-width: 0; flex: 0 1 auto; }
.cu-row-reset { color: var(--text-2); font-size: 11px; white-space: nowrap; flex: 0 0 auto; }
.cu-row-val { margin-left: auto; font-weight: 700; font-variant-numeric: tabular-nums; white-space: nowrap; flex: 0 0 auto; }
.cu-mode { opacity: 0.55; font-weight: 500; }
.cu-dot { width: 7px; height: 7px; border-radius: 50%; background: var(--text-2); flex: 0 0 auto; align-self: center; display: inline-block; }
.cu-row[data-level="green"] .cu-dot, .cu-dot.safe { background: var(--green); }
.cu-row[data-level="amber"] .cu-dot { background: var(--amber); }
.cu-row[data-level="red"] .cu-dot, .cu-dot.unsafe { background: var(--red); }
.cu-bar { height: 6px; border-radius: 3px; background: var(--bg-3); overflow: hidden; margin-top: 5px; }
.cu-fill { height: 100%; border-radius: 3px; background: var(--text-2); transition: width 0.5s ease; animation: cu-grow 0.5s ease; }
@keyframes cu-grow { from { transform: scaleX(0); transform-origin: left; } to { transform: scaleX(1); transform-origin: left; } }
.cu-row[data-level="green"] .cu-fill { background: var(--green); }
.cu-row[data-level="amber"] .cu-fill { background: var(--amber); }
.cu-row[data-level="red"] .cu-fill { background: var(--red); }
.cu-row-detail { display: flex; justify-content: space-between; color: var(--text-2); font-size: 10.5px; margin-top: 3px; }
.cu-section-head { display: flex; align-items: center; gap: 6px; font-size: 10.5px; font-weight: 700; text-transform: uppercase; letter-spacing: 0.4px; color: var(--text-2); margin-bottom: 3px; }
.cu-forecast, .cu-trend-box { margin-top: 10px; padding-top: 8px; border-top: 1px solid var(--border); }
.cu-forecast-line { font-size: 11.5px; color: var(--text-1); }
.cu-trend { display: block; width: 100%; height: 44px; }
.cu-footer { padding: 8px 12px 10px; border-top: 1px solid var(--border); color: var(--text-2); font-size: 10.5px; background: var(--bg-1); }
.cu-footer a { color: var(--accent); }
`;

/** Adds the shared chip and popover styles once. */
export function injectSharedStyles(): void {
  if (typeof document === 'undefined' || document.getElementById('cu-styles')) return;
  pageStyle('cu-styles').textContent = SHARED_CSS;
}
