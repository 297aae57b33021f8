export interface UsageBridgeCall {
  name: string;
  args: Record<string, unknown>;
  at: number;
}
export type UsageBridgeAnswer = { ok?: unknown; err?: string; ms?: number };
export interface UsageBridgeState {
  calls: UsageBridgeCall[];
  script: Record<string, UsageBridgeAnswer[]>;
  listeners: Record<string, Array<(e: { event: string; payload: unknown }) => void>>;
  emit(name: string, payload?: unknown): void;
  count(name: string): number;
}
export function installUsageBridge(script?: Record<string, UsageBridgeAnswer[]>): UsageBridgeState;
export function claudeUsageAnswer(o?: { fiveHour?: number | null; weekly?: number | null; resetsAt?: string; weeklyResetsAt?: string; extra?: unknown }): { raw: any; fetched_at: string };
export function codexUsageAnswer(o?: { primary?: number; secondary?: number; resetAt?: number }): { raw: any; fetched_at: string };
