// The tools of the MCP server "orvexline": what agents of a team (and of a
// contest) call to find and start other agents, talk in a room, save their
// deliverables and read or end sessions. Every argument is checked here; a
// failure is a tool result marked as an error, with a text the agent can act on.
import fs from 'node:fs';
import path from 'node:path';
import { z } from 'zod';
import { AGENTS, findExecutable, plainText, routeCapabilities } from './agents.js';
import { artifactRecord, artifactsDir } from '../rooms/artifacts.js';
import { isRoomId, KINDS } from '../rooms/records.js';
import { CONTEST_ID, LETTER } from '../arena/contests.js';

export const MAX_AGENTS_PER_SPAWN = 8;
export const MAX_PROMPT_CHARS = 64 * 1024;
export const MAX_ARTIFACT_BYTES = 2 * 1024 * 1024;
export const READ_DEFAULT_CHARS = 8000;
export const READ_MAX_CHARS = 64 * 1024;
const SPAWN_COLS = 120;
const SPAWN_ROWS = 32;
// The readiness wait and the paste sequence the page uses for its launches.
const READY_FIRST_CHECK_MS = 1000;
const READY_INTERVAL_MS = 500;
const READY_DEADLINE_MS = 25000;
const ENTER_AFTER_MS = 1800;
const SECOND_ENTER_AFTER_MS = 300;

const SESSION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
// A value that reaches a command line or a tab title: no control characters.
const LINE = /^[^\u0000-\u001f\u007f-\u009f]*$/;

const line = (max) => z.string().max(max).regex(LINE, 'must not hold control characters');
const roomId = z.string().refine(isRoomId, 'must be letters, digits, "-" or "_" (at most 64)');
const sessionId = z.string().regex(SESSION_ID, 'must be a session id');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const json = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value, null, 2) }] });
const failure = (text) => ({ content: [{ type: 'text', text }], isError: true });

/**
 * A file name reduced to a safe base name: the last path part, only letters,
 * digits, ".", "-" and "_", no leading dot. Null when nothing is left.
 */
export function safeFileName(name) {
  const base = String(name).split(/[\\/]/).pop() ?? '';
  const clean = base.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+/, '').slice(0, 128);
  return clean === '' ? null : clean;
}

async function writePrivate(dir, name, content) {
  await fs.promises.mkdir(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, name);
  await fs.promises.writeFile(file, content, { mode: 0o600 });
  return file;
}

function timeOf(value) {
  if (typeof value === 'number') return value;
  const parsed = Date.parse(String(value));
  return Number.isNaN(parsed) ? 0 : parsed;
}

// Types the prompt once the tool shows a ready marker (or at the deadline);
// nothing is typed into a session that ended or was closed meanwhile.
async function pasteWhenReady(registry, session, markers, prompt) {
  const deadline = Date.now() + READY_DEADLINE_MS;
  await sleep(READY_FIRST_CHECK_MS);
  const gone = () => registry.get(session.id) !== session || !session.alive;
  for (;;) {
    if (gone()) return;
    const text = plainText(registry.scrollback(session));
    if (markers.some((marker) => text.includes(marker)) || Date.now() >= deadline) break;
    await sleep(READY_INTERVAL_MS);
  }
  registry.write(session, prompt);
  await sleep(ENTER_AFTER_MS);
  if (gone()) return;
  registry.write(session, '\r');
  await sleep(SECOND_ENTER_AFTER_MS);
  if (!gone()) registry.write(session, '\r');
}

function roomWiring(room, vendor) {
  return (
    `\n\nWhen your deliverable is ready, save it with swarm_artifact_save({room_id:"${room}", name, content}) ` +
    `and post it with swarm_room_post({room_id:"${room}", vendor:"${vendor}", kind:"artifact", text, artifacts:[the artifact the save answered]}).`
  );
}

/** Registers every tool on `server`; `ctx` is the companion's feature context. */
export function registerTools(server, ctx, { env = process.env } = {}) {
  const rooms = () => ctx.provided('rooms');
  const registry = () => ctx.sessions();

  server.registerTool(
    'swarm_vendors',
    { description: 'List the agent CLIs this machine can start, with their models, strengths and cost tiers.', inputSchema: {} },
    async () =>
      json(
        Object.entries(AGENTS).map(([vendor, agent]) => ({
          vendor,
          label: agent.label,
          installed: findExecutable(agent.argv({})[0], env) !== null,
          models: agent.models,
          strengths: agent.strengths,
          capabilities: agent.capabilities,
          cost_tier: agent.cost,
        })),
      ),
  );

  server.registerTool(
    'swarm_route',
    {
      description: 'Recommend the vendor that covers a set of capabilities best (e.g. research, code-review, multimodal).',
      inputSchema: { capabilities: z.array(line(64)).min(1).max(32) },
    },
    async ({ capabilities }) => {
      const ranked = routeCapabilities(capabilities);
      const best = ranked[0];
      return json({ vendor: best.vendor, model: best.model, matched: best.matched, ranking: ranked });
    },
  );

  server.registerTool(
    'swarm_spawn',
    {
      description:
        'Start agent CLIs in new terminal tabs (120×32) and give each its prompt once it is ready. ' +
        'With room_id, each agent is told to post its deliverable to that room.',
      inputSchema: {
        agents: z
          .array(
            z.object({
              vendor: z.enum(Object.keys(AGENTS)),
              prompt: z.string().min(1).max(MAX_PROMPT_CHARS),
              model: line(128).optional(),
              effort: line(32).optional(),
              title: line(120).optional(),
              room_id: roomId.optional(),
            }),
          )
          .min(1)
          .max(MAX_AGENTS_PER_SPAWN),
        title_prefix: line(60).optional(),
        room_id: roomId.optional(),
      },
    },
    async ({ agents, title_prefix: prefix, room_id: topRoom }) => {
      const sessions = registry();
      if (!sessions) return failure('The terminal sessions are not ready yet');
      const results = agents.map((spec) => {
        const agent = AGENTS[spec.vendor];
        const model = spec.model?.trim() ?? '';
        const effort = spec.effort?.trim() ?? '';
        const [program, ...args] = agent.argv({ model, effort });
        const file = findExecutable(program, env);
        if (!file) return { vendor: spec.vendor, error: `${agent.label} CLI is not installed (no "${program}" on PATH)` };
        const base = spec.title?.trim() || `${agent.label} · ${model || agent.label}`;
        const title = prefix?.trim() ? `${prefix.trim()} ${base}` : base;
        const created = sessions.create({
          cols: SPAWN_COLS,
          rows: SPAWN_ROWS,
          title,
          cwd: null,
          command: { file, args, env: agent.env ?? null },
        });
        if (created.error) return { vendor: spec.vendor, error: created.error };
        const { session } = created;
        ctx.broadcast({ type: 'tab-created', sessionId: session.id, title, external: true });
        const room = spec.room_id ?? topRoom;
        const prompt = room ? spec.prompt + roomWiring(room, spec.vendor) : spec.prompt;
        void pasteWhenReady(sessions, session, agent.ready, prompt);
        return { vendor: spec.vendor, session_id: session.id, title };
      });
      ctx.broadcast({ type: 'tab-list', tabs: sessions.list() });
      const started = results.filter((r) => r.session_id);
      const out = json({ spawned: results });
      return started.length === 0 ? { ...out, isError: true } : out;
    },
  );

  server.registerTool(
    'swarm_room_post',
    {
      description:
        `Post to a team's chat room as the vendor you are. kind is one of ${KINDS.join(', ')}. ` +
        'artifacts attaches files saved with swarm_artifact_save (by name).',
      inputSchema: {
        room_id: roomId,
        vendor: line(32),
        text: z.string().min(1),
        to: line(64).optional(),
        parent_id: line(64).optional(),
        kind: z.enum(KINDS).optional(),
        artifacts: z
          .array(z.object({ name: z.string().max(255), url: z.string().max(2048).optional(), size: z.number().optional(), mime: z.string().max(128).optional() }))
          .max(32)
          .optional(),
      },
    },
    async ({ room_id: room, vendor, text, to, parent_id: parentId, kind, artifacts: named = [] }) => {
      const store = rooms();
      if (!store) return failure('Rooms are not available');
      // An agent signs with its vendor's label and nothing else: a name of
      // its own choosing could be the user's.
      const key = vendor.trim().toLowerCase();
      if (!Object.hasOwn(AGENTS, key)) return failure(`Unknown vendor "${vendor}": one of ${Object.keys(AGENTS).join(', ')}`);
      // An attached file is one saved in this room, described as the server
      // knows it, whatever the agent says of its address, size or type.
      const artifacts = [];
      for (const { name } of named) {
        const record = await artifactRecord(ctx.home, room, name);
        if (!record) return failure(`No artifact "${name}" saved in room ${room}: save it with swarm_artifact_save first`);
        artifacts.push(record);
      }
      const result = await store.post(room, { author: AGENTS[key].label, vendor: key, text, to, parentId, kind, artifacts }, 'agent');
      if (result.error) return failure(result.error);
      return json({ ok: true, id: result.message.id, ts: result.message.ts });
    },
  );

  server.registerTool(
    'swarm_room_listen',
    {
      description: 'Read the messages of a room posted after `since` (epoch milliseconds or an ISO date; all when absent).',
      inputSchema: {
        room_id: roomId,
        since: z.union([z.number(), z.string().max(64)]).optional(),
        limit: z.number().int().min(1).max(500).optional(),
      },
    },
    async ({ room_id: room, since, limit }) => {
      const store = rooms();
      if (!store) return failure('Rooms are not available');
      const after = since === undefined ? -Infinity : timeOf(since);
      const { topic, messages } = store.history(room);
      const newer = messages.filter((m) => timeOf(m.ts) > after).slice(-(limit ?? 500));
      return json({ room_id: room, topic, now: Date.now(), messages: newer });
    },
  );

  server.registerTool(
    'swarm_artifact_save',
    {
      description:
        "Save a file deliverable in the room's folder (~/.orvex/swarm/<room>/artifacts/). The answer's `artifact` is what " +
        'swarm_room_post attaches (artifacts:[artifact]) so the room shows it.',
      inputSchema: { room_id: roomId, name: z.string().min(1).max(255), content: z.string() },
    },
    async ({ room_id: room, name, content }) => {
      const fileName = safeFileName(name);
      if (!fileName) return failure('Invalid file name');
      const size = Buffer.byteLength(content);
      if (size > MAX_ARTIFACT_BYTES) return failure(`Artifact too large: at most ${MAX_ARTIFACT_BYTES / 1024 / 1024} MiB`);
      try {
        const file = await writePrivate(artifactsDir(ctx.home, room), fileName, content);
        const artifact = await artifactRecord(ctx.home, room, fileName);
        return json({ ok: true, name: fileName, path: file, size, url: artifact.url, mime: artifact.mime, artifact });
      } catch (err) {
        return failure(`Could not save the artifact: ${err.message}`);
      }
    },
  );

  server.registerTool(
    'terminal_read',
    {
      description: "Read the end of a session's output as plain text (escape sequences removed).",
      inputSchema: { session_id: sessionId, max_chars: z.number().int().min(1).max(READ_MAX_CHARS).optional() },
    },
    async ({ session_id: id, max_chars: max }) => {
      const sessions = registry();
      const session = sessions?.get(id);
      if (!session) return failure('Session not found');
      const text = plainText(sessions.scrollback(session));
      return json({ session_id: id, title: session.title, alive: session.alive, text: text.slice(-(max ?? READ_DEFAULT_CHARS)) });
    },
  );

  server.registerTool(
    'terminal_close',
    { description: 'End a session and close its tab.', inputSchema: { session_id: sessionId } },
    async ({ session_id: id }) => {
      const sessions = registry();
      if (!sessions?.close(id)) return failure('Session not found');
      ctx.broadcast({ type: 'tab-closed', sessionId: id });
      ctx.broadcast({ type: 'tab-list', tabs: sessions.list() });
      return json({ ok: true, session_id: id });
    },
  );

  server.registerTool(
    'arena_push_artifact',
    {
      description:
        "Deliver a contestant's artifact to a contest (the judge view shows it). Only a contest started in OrvexLine, " +
        'and only one of its letters; a later delivery for the same slot replaces the earlier one.',
      inputSchema: {
        arena_id: z.string().max(40).regex(CONTEST_ID, 'must be a contest id such as arena-m1abc2'),
        slot: z.string().regex(LETTER, 'must be a contestant letter'),
        name: z.string().min(1).max(255),
        content: z.string(),
        mime: line(128),
        folder_path: z.string().max(4096).optional(),
      },
    },
    async ({ arena_id: arenaId, slot, name, content, mime, folder_path: folder }) => {
      const fileName = safeFileName(name);
      if (!fileName) return failure('Invalid file name');
      const size = Buffer.byteLength(content);
      if (size > MAX_ARTIFACT_BYTES) return failure(`Artifact too large: at most ${MAX_ARTIFACT_BYTES / 1024 / 1024} MiB`);
      if (folder !== undefined && !path.isAbsolute(folder)) return failure('folder_path must be an absolute path');
      const arena = ctx.provided('arena');
      if (!arena) return failure('The arena is not available');
      try {
        const result = await arena.deliver({ arenaId, slot, name: fileName, content, mime, folderPath: folder });
        if (result.error) return failure(result.error);
        return json({ ok: true, name: fileName, path: result.file, size, url: result.message.url });
      } catch (err) {
        return failure(`Could not save the artifact: ${err.message}`);
      }
    },
  );
}
