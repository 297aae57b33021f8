// A scripted double of the desktop window's page bridge for the usage
// feature. `installUsageBridge` is self-contained so a browser test can hand it
// to addInitScript; unit tests call it directly on globalThis.
//
// The script maps a command name to a list of answers, used in turn (the last
// one repeats): { ok: value } resolves, { err: text } rejects with that text,
// { ms } delays the answer. Commands without a script get a neutral answer.
// Every call lands in `__usageBridge.calls` as { name, args, at }.
export function installUsageBridge(script) {
  const w = typeof window !== 'undefined' ? window : globalThis;
  const state = { calls: [], script: script || {}, listeners: {} };
  const neutral = {
    orvex_cli_status: {},
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted',
  };
  const answer = (name) => {
    const queue = state.script[name];
    if (!Array.isArray(queue) || queue.length === 0) return { ok: name in neutral ? neutral[name] : null };
    return queue.length > 1 ? queue.shift() : queue[0];
  };
  state.emit = (name, payload) => {
    for (const cb of state.listeners[name] || []) cb({ event: name, payload });
  };
  state.count = (name) => state.calls.filter((c) => c.name === name).length;
  w.__usageBridge = state;
  w.__ORVEX__ = {
    core: {
      invoke(name, args) {
        state.calls.push({ name, args: args || {}, at: Date.now() });
        const a = answer(name);
        const settle = (resolve, reject) => ('err' in a ? reject(a.err) : resolve(a.ok === undefined ? null : JSON.parse(JSON.stringify(a.ok))));
        return new Promise((resolve, reject) => {
          if (a.ms) setTimeout(() => settle(resolve, reject), a.ms);
          else settle(resolve, reject);
        });
      },
      convertFileSrc: (p) => p,
    },
    event: {
      async listen(name, cb) {
        (state.listeners[name] = state.listeners[name] || []).push(cb);
        return () => {
          state.listeners[name] = (state.listeners[name] || []).filter((x) => x !== cb);
        };
      },
    },
  };
  return state;
}

// Provider answers as the usage commands deliver them (`UsageSnapshot`,
// objects with sorted keys as the native side passes them on).
export function claudeUsageAnswer({ fiveHour = 37, weekly = 12, resetsAt = '2030-01-01T15:00:00Z', weeklyResetsAt = '2030-01-05T09:00:00Z', extra = null } = {}) {
  return {
    raw: {
      extra_usage: extra ?? { currency: null, is_enabled: false, monthly_limit: null, used_credits: null, utilization: null },
      five_hour: { resets_at: resetsAt, utilization: fiveHour },
      seven_day: { resets_at: weeklyResetsAt, utilization: weekly },
      seven_day_opus: null,
      seven_day_sonnet: { resets_at: weeklyResetsAt, utilization: null },
    },
    fetched_at: '2029-12-31T12:00:00Z',
  };
}

export function codexUsageAnswer({ primary = 22, secondary = 41, resetAt = Math.floor(Date.now() / 1000) + 7200 } = {}) {
  return {
    raw: {
      account_id: 'acct_fixture',
      credits: { balance: '0', has_credits: false, unlimited: false },
      email: 'user@example.invalid',
      plan_type: 'plus',
      rate_limit: {
        allowed: true,
        limit_reached: false,
        primary_window: { limit_window_seconds: 18000, reset_after_seconds: 7200, reset_at: resetAt, used_percent: primary },
        secondary_window: { limit_window_seconds: 604800, reset_after_seconds: 400000, reset_at: resetAt + 400000, used_percent: secondary },
      },
    },
    fetched_at: '2029-12-31T12:00:00Z',
  };
}
