// What the arena's requests may name: contest ids, letters, vendors, and the
// fields of a contest's registration and of a vote. Every reader answers
// {value} or {error} with a text the page can show.
import fs from 'node:fs';
import path from 'node:path';

export const CONTEST_ID = /^arena-[0-9a-z]+$/;
export const LETTER = /^[A-Z]$/;
export const ARENA_VENDOR_KEYS = ['claude', 'codex', 'gemini', 'opencode', 'ollama'];
export const MAX_CONTESTANTS = 6;
export const MODES = ['battle', 'sxs', 'trio', 'solo'];
export const REVEALS = ['named', 'blind'];
export const JUDGES = ['human', 'llm'];
export const MAX_PROMPT_CHARS = 64 * 1024;
const MAX_SOURCE_CHARS = 4096;
const MAX_MODEL_CHARS = 128;
const MAX_EFFORT_CHARS = 32;
const MAX_NOTES_CHARS = 8 * 1024;
// A value the page types into a launch line: no control characters.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function readContestId(value) {
  return typeof value === 'string' && value.length <= 40 && CONTEST_ID.test(value) ? { value } : { error: 'Invalid contest id' };
}

/** The contestants of a request: distinct letters, known vendors. */
export function readAgents(list) {
  if (!Array.isArray(list) || list.length === 0) return { error: 'No contestants' };
  if (list.length > MAX_CONTESTANTS) return { error: `At most ${MAX_CONTESTANTS} contestants` };
  const seen = new Set();
  const agents = [];
  for (const entry of list) {
    const letter = entry?.letter;
    if (typeof letter !== 'string' || !LETTER.test(letter) || seen.has(letter)) return { error: 'Invalid contestant letter' };
    if (!ARENA_VENDOR_KEYS.includes(entry?.vendor)) return { error: 'Invalid vendor' };
    seen.add(letter);
    agents.push({ letter, vendor: entry.vendor });
  }
  return { value: agents };
}

function readLine(value, max, what) {
  if (value === undefined || value === null) return { value: '' };
  if (typeof value !== 'string' || value.length > max) return { error: `Invalid ${what}` };
  if (CONTROL.test(value)) return { error: `The ${what} must not hold control characters` };
  return { value: value.trim() };
}

function readText(value, max, what) {
  if (value === undefined || value === null) return { value: '' };
  if (typeof value !== 'string') return { error: `Invalid ${what}` };
  if (value.length > max) return { error: `The ${what} is too long (at most ${max} characters)` };
  return { value };
}

const oneOf = (value, list, fallback, what) =>
  value === undefined || value === null ? { value: fallback } : list.includes(value) ? { value } : { error: `Invalid ${what}` };

// The only folders a contestant may work in are those the workspace
// preparation made for it: ~/.orvex/workspaces/<contest id>/<letter>.
function readWorkingCopy(value, { home, id, letter }) {
  if (value === undefined || value === null || value === '') return { value: null };
  if (typeof value !== 'string' || value.length > MAX_SOURCE_CHARS || CONTROL.test(value)) return { error: `Invalid working folder for ${letter}` };
  const expected = path.join(home, '.orvex', 'workspaces', id, letter);
  try {
    if (path.resolve(value) === expected && fs.realpathSync(expected) === fs.realpathSync(path.dirname(expected)) + path.sep + letter && fs.statSync(expected).isDirectory()) {
      return { value: expected };
    }
  } catch {
    // missing: refused below
  }
  return { error: `The working folder of ${letter} is not one the workspace preparation made` };
}

// A clone address may carry a password or token; the contest keeps (and its
// report shows) the address without it.
function withoutCredentials(source) {
  if (!/^https?:\/\//i.test(source)) return source;
  try {
    const url = new URL(source);
    if (!url.username && !url.password) return source;
    url.username = '';
    url.password = '';
    return url.toString();
  } catch {
    return source;
  }
}

/** The body of POST /api/arena/<id>/start, checked whole before anything is kept. */
export function readStart(body, { home, id }) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return { error: 'Invalid request: expected an object' };
  const mode = oneOf(body.mode, MODES, 'battle', 'mode');
  if (mode.error) return mode;
  const reveal = oneOf(body.reveal, REVEALS, 'named', 'reveal setting');
  if (reveal.error) return reveal;
  const judge = oneOf(body.judge, JUDGES, 'human', 'judge');
  if (judge.error) return judge;
  const prompt = readText(body.prompt, MAX_PROMPT_CHARS, 'prompt');
  if (prompt.error) return prompt;
  const source = readText(body.workspaceSource, MAX_SOURCE_CHARS, 'workspace source');
  if (source.error) return source;
  const agents = readAgents(body.contestants);
  if (agents.error) return agents;
  const contestants = [];
  for (const [index, entry] of body.contestants.entries()) {
    const { letter, vendor } = agents.value[index];
    const model = readLine(entry.model, MAX_MODEL_CHARS, 'model');
    if (model.error) return model;
    const effort = readLine(entry.effort, MAX_EFFORT_CHARS, 'effort');
    if (effort.error) return effort;
    const cwd = readWorkingCopy(entry.cwd, { home, id, letter });
    if (cwd.error) return cwd;
    contestants.push({ letter, vendor, model: model.value, effort: effort.value, cwd: cwd.value });
  }
  return {
    value: { mode: mode.value, reveal: reveal.value, judge: judge.value, prompt: prompt.value, workspaceSource: withoutCredentials(source.value.trim()), contestants },
  };
}

const isTime = (value) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

function readDuration(value, what) {
  if (value === undefined || value === null) return { value: null };
  return isTime(value) ? { value: Math.round(value) } : { error: `Invalid ${what}` };
}

/** The body of POST /api/arena/<id>/vote for one of the contest's letters. */
export function readVote(body, letters) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return { error: 'Invalid request: expected an object' };
  if (typeof body.letter !== 'string' || !LETTER.test(body.letter)) return { error: 'Invalid contestant letter' };
  if (!letters.includes(body.letter)) return { error: `No contestant ${body.letter} in this contest` };
  const score = body.score ?? 5;
  if (!Number.isInteger(score) || score < 1 || score > 10) return { error: 'The score must be a whole number from 1 to 10' };
  const thumbs = body.thumbs ?? null;
  if (thumbs !== null && thumbs !== 'up' && thumbs !== 'down') return { error: 'Invalid thumbs: "up", "down" or none' };
  if (body.winner !== undefined && typeof body.winner !== 'boolean') return { error: 'Invalid winner: true or false' };
  const notes = readText(body.notes, MAX_NOTES_CHARS, 'note');
  if (notes.error) return notes;
  const ttft = readDuration(body.ttft_ms, 'ttft_ms');
  if (ttft.error) return ttft;
  const done = readDuration(body.done_ms, 'done_ms');
  if (done.error) return done;
  return { value: { letter: body.letter, score, thumbs, notes: notes.value, winner: body.winner === true, ttft_ms: ttft.value, done_ms: done.value } };
}

/** The body of POST /api/arena/<id>/finalize: the page's figures per letter. */
export function readFinalize(body, letters) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return { error: 'Invalid request: expected an object' };
  const doneAt = body.doneAt ?? Date.now();
  if (!isTime(doneAt)) return { error: 'Invalid doneAt' };
  if (body.runTests !== undefined && typeof body.runTests !== 'boolean') return { error: 'Invalid runTests: true or false' };
  const figures = {};
  const list = body.contestants ?? [];
  if (!Array.isArray(list) || list.length > MAX_CONTESTANTS) return { error: 'Invalid contestants' };
  for (const entry of list) {
    const letter = entry?.letter;
    if (typeof letter !== 'string' || !letters.includes(letter)) return { error: 'Invalid contestant letter' };
    const figure = {};
    for (const key of ['firstByteAt', 'doneAt', '_tokens']) {
      const value = entry[key];
      if (value === undefined || value === null) figure[key] = null;
      else if (isTime(value)) figure[key] = Math.round(value);
      else return { error: `Invalid ${key} of ${letter}` };
    }
    if (entry.score !== undefined && entry.score !== null && (!Number.isInteger(entry.score) || entry.score < 1 || entry.score > 10)) {
      return { error: `Invalid score of ${letter}` };
    }
    if (entry.winner !== undefined && typeof entry.winner !== 'boolean') return { error: `Invalid winner of ${letter}` };
    figures[letter] = { ...figure, score: entry.score ?? null, winner: entry.winner ?? null };
  }
  return { value: { doneAt: Math.round(doneAt), runTests: body.runTests !== false, figures } };
}
