// The round vendor badge with the vendor's logo, tinted with its colour.
import { vendorColor } from './vendors';

// Vendors whose logo is served with the page; the others show their colour only.
const LOGOS = new Set(['claude', 'codex', 'gemini', 'opencode', 'copilot']);

export function agentChip(vendor: string, size = 28): HTMLElement {
  const chip = document.createElement('span');
  chip.className = 'agent-chip';
  const color = vendorColor(vendor);
  chip.style.cssText = `width:${size}px;height:${size}px;background:${color}20;border:1px solid ${color}55`;
  chip.dataset.vendor = vendor;
  if (!LOGOS.has(vendor)) return chip;
  const img = document.createElement('img');
  img.src = `/assets/vendors/${encodeURIComponent(vendor)}.png`;
  img.alt = '';
  img.addEventListener('error', () => (img.style.display = 'none'));
  chip.appendChild(img);
  return chip;
}
