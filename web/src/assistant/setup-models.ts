// The model choices of the setup guide, sized against the machine.

export interface MachineInfo {
  platform?: string;
  isWSL?: boolean;
  ram?: { total: number; free: number } | null;
  cpus?: number;
  gpu?: { name: string; vramTotal: number } | null;
  [field: string]: unknown;
}

export const SETUP_MODELS = [
  { name: 'gemma4:e2b', size: '~1.5GB', needGB: 4, description: 'Fastest' },
  { name: 'gemma4:e4b', size: '~2.5GB', needGB: 6, description: 'Balanced' },
  { name: 'qwen3:4b', size: '~2.6GB', needGB: 6, description: 'Reasoning' },
  { name: 'qwen3:8b', size: '~4.9GB', needGB: 10, description: 'Strong' },
  { name: 'llama3:8b', size: '~4.7GB', needGB: 10, description: 'General' },
  { name: 'gemma4:27b', size: '~16GB', needGB: 20, description: 'Powerful' },
] as const;

export type Badge = 'recommended' | 'may be slow' | null;

export interface ModelChoice {
  name: string;
  size: string;
  needGB: number;
  description: string;
  tools: true;
  fits: boolean;
  badge: Badge;
}

export interface Machine {
  ramGB: number;
  freeGB: number;
  hasGpu: boolean;
  vramGB: number;
  platform: 'wsl' | 'macos' | 'windows' | 'linux';
}

export function machineOf(info: MachineInfo): Machine {
  const gib = 1073741824;
  const hasGpu = Boolean(info.gpu);
  let platform: Machine['platform'] = 'linux';
  if (info.isWSL) platform = 'wsl';
  else if (info.platform === 'darwin') platform = 'macos';
  else if (info.platform === 'win32') platform = 'windows';
  return {
    ramGB: info.ram ? Math.round(info.ram.total / gib) : 8,
    freeGB: info.ram ? Math.round(info.ram.free / gib) : 4,
    hasGpu,
    vramGB: info.gpu ? Math.round(info.gpu.vramTotal / 1024) : 0,
    platform,
  };
}

/** The choices with their fit and badge, those that fit first (table order within each group). */
export function modelChoices(m: Machine): ModelChoice[] {
  const choices = SETUP_MODELS.map((spec): ModelChoice => {
    const fits = spec.needGB <= m.ramGB;
    let badge: Badge = null;
    if (spec.name === 'gemma4:e2b' && !m.hasGpu && m.ramGB <= 16) badge = 'recommended';
    else if (spec.name === 'gemma4:e4b' && m.hasGpu && m.vramGB >= 4) badge = 'recommended';
    else if (!fits) badge = 'may be slow';
    return { ...spec, tools: true, fits, badge };
  });
  return [...choices.filter((c) => c.fits), ...choices.filter((c) => !c.fits)];
}
