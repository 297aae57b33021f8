// GET /api/models: the models each installed AI tool offers. A tool with a
// model-listing command is asked (OpenCode, Ollama); the others give their
// configured model and the built-in list. Kept for a while; ?refresh=1 asks again.
import fs from 'node:fs';
import path from 'node:path';
import { findOnPath, run } from './run.js';

export const MODELS_KEEP_MS = 10 * 60_000;
const LIST_TIMEOUT_MS = 8_000;

export const DEFAULT_MODELS = {
  claude: ['claude-opus-4-7', 'claude-opus-4-6', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
  codex: ['gpt-5.4', 'gpt-5.3-codex', 'gpt-5', 'o3'],
  gemini: ['gemini-3.1-pro-preview', 'gemini-3-flash-preview', 'gemini-2.5-pro', 'gemini-2.5-flash'],
  opencode: ['anthropic/claude-opus-4-7', 'anthropic/claude-sonnet-4-6', 'openai/gpt-5.4', 'google/gemini-3-pro', 'opencode/big-pickle'],
  ollama: ['gemma4:e2b', 'qwen3:8b', 'llama3:8b'],
};

// A model id as the page will type it into a launch line: printable, no blanks.
const MODEL_ID = /^[A-Za-z0-9][A-Za-z0-9._:/@+-]{0,127}$/;
const isModelId = (value) => typeof value === 'string' && MODEL_ID.test(value);

function readJsonFile(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function readTomlModel(file) {
  try {
    const text = fs.readFileSync(file, 'utf8');
    // Only the top-level key: tables ([profiles.x]) come after it.
    const top = text.split(/^\s*\[/m)[0];
    return /^\s*model\s*=\s*"([^"\n]*)"/m.exec(top)?.[1] ?? null;
  } catch {
    return null;
  }
}

/** `opencode models`: one "provider/model" per line. */
export function parseOpencodeModels(text) {
  return String(text)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.includes('/') && isModelId(line));
}

/** `ollama list`: a table whose first column is the model name, under a NAME header. */
export function parseOllamaList(text) {
  const lines = String(text).split(/\r?\n/);
  const names = [];
  for (const line of lines) {
    const name = line.trim().split(/\s+/)[0];
    if (!name || name === 'NAME') continue;
    if (isModelId(name)) names.push(name);
  }
  return names;
}

function configuredModel(vendor, home) {
  if (vendor === 'claude') return readJsonFile(path.join(home, '.claude', 'settings.json'))?.model ?? null;
  if (vendor === 'codex') return readTomlModel(path.join(home, '.codex', 'config.toml'));
  if (vendor === 'gemini') {
    const model = readJsonFile(path.join(home, '.gemini', 'settings.json'))?.model;
    return typeof model === 'string' ? model : model?.name ?? null;
  }
  return null;
}

async function listedModels(vendor, bin) {
  if (vendor === 'opencode') {
    const out = await run(bin, ['models'], { timeout: LIST_TIMEOUT_MS });
    return out.code === 0 ? parseOpencodeModels(out.stdout) : [];
  }
  if (vendor === 'ollama') {
    const out = await run(bin, ['list'], { timeout: LIST_TIMEOUT_MS });
    return out.code === 0 ? parseOllamaList(out.stdout) : [];
  }
  return [];
}

async function vendorEntry(vendor, { home, pathVar }) {
  const bin = findOnPath(vendor, pathVar);
  if (!bin) return null;
  const listed = await listedModels(vendor, bin);
  const configured = configuredModel(vendor, home);
  const ids = listed.length ? listed : [...DEFAULT_MODELS[vendor]];
  const entry = { installed: true, source: listed.length ? 'cli' : 'defaults', models: [] };
  if (isModelId(configured)) {
    if (!ids.includes(configured)) ids.unshift(configured);
    entry.default = configured;
    if (!listed.length) entry.source = 'config';
  }
  entry.models = ids.map((id) => ({ id }));
  return entry;
}

export async function readModels({ home, pathVar = process.env.PATH }) {
  const vendors = {};
  const entries = await Promise.all(Object.keys(DEFAULT_MODELS).map((vendor) => vendorEntry(vendor, { home, pathVar })));
  Object.keys(DEFAULT_MODELS).forEach((vendor, i) => {
    if (entries[i]) vendors[vendor] = entries[i];
  });
  return { ok: true, generatedAt: new Date().toISOString(), vendors };
}

/** The answer kept for `keepMs`; requests while one is being built share it. */
export function createModelCache({ home, pathVar, keepMs = MODELS_KEEP_MS }) {
  let kept = null;
  let running = null;
  return function models(refresh) {
    if (!refresh && kept && Date.now() - kept.at < keepMs) return Promise.resolve(kept.value);
    if (!refresh && running) return running;
    const current = readModels({ home, pathVar: pathVar ?? process.env.PATH }).then((value) => {
      if (running === current) running = null;
      kept = { at: Date.now(), value };
      return value;
    });
    running = current;
    return current;
  };
}
