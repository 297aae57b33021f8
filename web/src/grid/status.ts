// A session's status ring, from its exit code and the time of its last output.

export type SwarmStatus = 'running' | 'idle' | 'done' | 'err';

export const RUNNING_WINDOW_MS = 2000;

export function statusOf(exitCode: number | undefined, lastOutputAt: number | undefined, now: number): SwarmStatus {
  if (exitCode !== undefined) return exitCode === 0 ? 'done' : 'err';
  if (lastOutputAt !== undefined && now - lastOutputAt < RUNNING_WINDOW_MS) return 'running';
  return 'idle';
}
