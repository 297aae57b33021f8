// Writes a tree of Claude Code transcripts as the tool leaves them under
// ~/.claude/projects: many projects, replies written as one line per content
// block (the same message repeated), resumed sessions that copy the earlier
// conversation into a new file, a broken line and a truncated one, and
// optionally one huge file. It returns the totals a correct reader must find,
// counted from the messages it made, each once; `files` counts the files
// that hold any message of the scope, copies included.
import fs from 'node:fs';
import path from 'node:path';

const MODELS = ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001', 'claude-opus-4-6'];

// A small deterministic random source, so a tree is the same on every run.
function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

const emptyTotals = () => ({ messages: 0, input: 0, output: 0, cache_read: 0, cache_write: 0 });

function add(scope, m) {
  for (const t of [scope.totals, (scope.perModel[m.model] ??= emptyTotals())]) {
    t.messages += 1;
    t.input += m.input;
    t.output += m.output;
    t.cache_read += m.cache_read;
    t.cache_write += m.cache_write;
  }
}

/**
 * @param root the projects folder (…/.claude/projects)
 * @param o.projects number of project folders
 * @param o.sessions sessions per project
 * @param o.turns turns per session
 * @param o.padding characters of tool output in a user line (makes files big)
 * @param o.hugeBytes when set, one more file of about this size
 * @param o.now the moment "today" is counted around
 */
export function makeTranscriptTree(root, { projects = 3, sessions = 3, turns = 4, padding = 200, hugeBytes = 0, now = Date.now(), seed = 7 } = {}) {
  const rand = rng(seed);
  const day = new Date(now);
  const dayStart = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const messages = new Map();
  const seenIn = [];
  const files = [];
  let n = 0;
  let bytes = 0;
  const pad = 'x'.repeat(padding);

  const assistant = (sessionId, at) => {
    n += 1;
    const m = {
      id: `msg_${seed}_${n}`,
      requestId: `req_${seed}_${n}`,
      model: MODELS[Math.floor(rand() * MODELS.length)],
      at,
      input: 1 + Math.floor(rand() * 5000),
      output: 1 + Math.floor(rand() * 2000),
      cache_read: Math.floor(rand() * 20000),
      cache_write: Math.floor(rand() * 3000),
    };
    const usage = { input_tokens: m.input, output_tokens: m.output, cache_read_input_tokens: m.cache_read, cache_creation_input_tokens: m.cache_write, service_tier: 'standard' };
    const line = (text) =>
      JSON.stringify({
        type: 'assistant',
        sessionId,
        requestId: m.requestId,
        timestamp: new Date(at).toISOString(),
        message: { id: m.id, type: 'message', role: 'assistant', model: m.model, content: [{ type: 'text', text }], usage },
      });
    // One line per content block, each with the same usage.
    return { m, lines: [line('Thinking about it. '.repeat(3)), line(`Done: ${pad.slice(0, 40)}`)] };
  };
  const user = (sessionId, at) =>
    JSON.stringify({ type: 'user', sessionId, timestamp: new Date(at).toISOString(), message: { role: 'user', content: [{ type: 'tool_result', content: `output ${pad}` }] } });

  const write = (file, lines, owner) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const text = lines.join('\n') + '\n';
    fs.writeFileSync(file, text);
    bytes += Buffer.byteLength(text);
    files.push(file);
    for (const m of owner) {
      if (!messages.has(m.id)) messages.set(m.id, m);
      seenIn.push([m, file]);
    }
  };

  for (let p = 0; p < projects; p += 1) {
    const dir = path.join(root, `-home-user-work-project-${p}`);
    let previous = null;
    for (let s = 0; s < sessions; s += 1) {
      const sessionId = `s-${seed}-${p}-${s}`;
      // Half the sessions are today, the rest some days back.
      const base = s % 2 === 0 ? dayStart + 60_000 * (p + 1) : dayStart - 86_400_000 * (1 + s);
      const lines = [];
      const own = [];
      // A resumed session starts with the conversation of the one before.
      if (previous && s % 3 === 2) {
        lines.push(...previous.lines);
        own.push(...previous.own);
      }
      for (let t = 0; t < turns; t += 1) {
        const at = base + t * 1000;
        lines.push(user(sessionId, at));
        const a = assistant(sessionId, at + 500);
        lines.push(...a.lines);
        own.push(a.m);
      }
      if (p === 0 && s === 0) lines.splice(1, 0, '{"type":"assistant","message":{"usage":{"input_tokens":5', 'not json at all');
      write(path.join(dir, `${sessionId}.jsonl`), lines, own);
      previous = { lines, own };
    }
  }
  if (hugeBytes > 0) {
    const lines = [];
    const own = [];
    let size = 0;
    const sessionId = `huge-${seed}`;
    for (let t = 0; size < hugeBytes; t += 1) {
      const at = dayStart - 86_400_000 * 40 + t * 1000;
      const u = user(sessionId, at);
      const a = assistant(sessionId, at + 500);
      lines.push(u, ...a.lines);
      own.push(a.m);
      size += u.length + a.lines[0].length + a.lines[1].length + 3;
    }
    write(path.join(root, '-home-user-big', `${sessionId}.jsonl`), lines, own);
  }

  const scope = () => ({ totals: emptyTotals(), perModel: {}, files: new Set() });
  const all = scope();
  const today = scope();
  const dayEnd = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
  const inToday = (m) => m.at >= dayStart && m.at < dayEnd;
  for (const m of messages.values()) {
    add(all, m);
    if (inToday(m)) add(today, m);
  }
  // A file counts in a scope when it holds any message of it, copies included.
  for (const [m, file] of seenIn) {
    all.files.add(file);
    if (inToday(m)) today.files.add(file);
  }
  const done = (s) => ({ totals: { ...s.totals, files: s.files.size }, perModel: s.perModel });
  return { files, bytes, expected: { today: done(today), all: done(all) } };
}
