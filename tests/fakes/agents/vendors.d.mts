export function csi(s: string): string;
export function col(n: number): string;
export function withMoves(line: string): string;
export function screen(lines: string[], o?: { moves?: boolean }): string;
export function claudeUsageLines(o?: {
  session?: number | null;
  week?: number | null;
  sonnet?: number | null;
  opus?: number | null;
  extra?: { pct: number; used: string; limit: string } | null;
}): string[];
export function codexStatusLines(o?: { fiveHourLeft?: number; weeklyUsed?: number }): string[];
export const vendors: Record<string, { scenarios: Record<string, { start(ctx: unknown): string; onTurn(text: string, ctx: unknown): string }> }>;
export const opencodeModels: string[];
export const ollamaModels: string[];
export const tokenLines: Record<string, string>;
export const readyMarkers: Record<string, string>;
export function arenaArtifact(kind: string, vendor: string, slot: string): { name: string; mime: string; content: string };
