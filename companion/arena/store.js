// The contests started here, one folder each under ~/.orvex/arena/<id>/
// (the user's alone: 0700 folders, 0600 files). contest.json holds the
// registration, the deliveries, the votes and the last finalize; it is read
// back after a restart, so a contest outlives the server that started it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { CONTEST_ID } from './contests.js';

const RECORD_FILE = 'contest.json';

export const arenaRoot = (home) => path.join(home, '.orvex', 'arena');

/** Writes a file the user alone can read, whole or not at all. */
export async function writePrivateFile(file, data) {
  // The writer's pid in the name tells a later start whose leftover it is.
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  try {
    await fs.promises.writeFile(temp, data, { mode: 0o600, flag: 'wx' });
    await fs.promises.rename(temp, file);
  } catch (err) {
    await fs.promises.rm(temp, { force: true });
    throw err;
  }
}

/** A folder of its own under `parent` that is a real folder (not a link), made 0700 when missing. */
export async function privateDir(parent, name) {
  const dir = path.join(parent, name);
  await fs.promises.mkdir(dir, { recursive: true, mode: 0o700 });
  const stat = await fs.promises.lstat(dir);
  if (!stat.isDirectory()) throw new Error(`${dir} is not a folder`);
  return dir;
}

/** Whether a blind contest may name its contestants: not before every one of them has its vote. */
export function identitiesVisible(contest) {
  if (contest.reveal !== 'blind') return true;
  return contest.contestants.every(({ letter }) => contest.votes?.[letter]);
}

// A file a write or an encode was making: ".<name>.<pid>.<random>.tmp",
// "<name>.<pid>.tmp" or ".<name>.<pid>.part"; older ones carry no pid.
const TEMP_FILE = /\.(?:tmp|part)$/;
const WRITER_PID = /\.(\d+)(?:\.[0-9a-f]{12})?\.(?:tmp|part)$/;

function writerAlive(name) {
  const pid = Number(WRITER_PID.exec(name)?.[1] ?? 0);
  if (!pid) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * Removes what writes and encodes of a server that was killed left in the
 * contests' folders: nothing else would ever remove it. A file whose writer
 * still runs (another server on the same home) is left alone.
 */
export async function removeStaleTemps(home) {
  const root = arenaRoot(home);
  let ids;
  try {
    ids = (await fs.promises.readdir(root, { withFileTypes: true })).filter((d) => d.isDirectory() && CONTEST_ID.test(d.name));
  } catch {
    return;
  }
  for (const { name: id } of ids) {
    const dir = path.join(root, id);
    let files;
    try {
      files = await fs.promises.readdir(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    for (const file of files) {
      if (!file.isFile() || !TEMP_FILE.test(file.name) || writerAlive(file.name)) continue;
      await fs.promises.rm(path.join(dir, file.name), { force: true }).catch(() => {});
    }
  }
}

export function createContestStore(home) {
  void removeStaleTemps(home);
  const contests = new Map();
  // One write at a time per contest; each writes the record as it is then.
  const writes = new Map();

  const dirOf = (id) => path.join(arenaRoot(home), id);

  function get(id) {
    if (!CONTEST_ID.test(id)) return null;
    if (contests.has(id)) return contests.get(id);
    let record = null;
    try {
      const parsed = JSON.parse(fs.readFileSync(path.join(dirOf(id), RECORD_FILE), 'utf8'));
      if (parsed?.id === id && Array.isArray(parsed.contestants)) record = { artifacts: {}, votes: {}, finalized: null, ...parsed };
    } catch {
      // never started here, or unreadable
    }
    if (record) contests.set(id, record);
    return record;
  }

  function save(contest) {
    const previous = writes.get(contest.id) ?? Promise.resolve();
    const next = previous
      .catch(() => {})
      .then(() => writePrivateFile(path.join(dirOf(contest.id), RECORD_FILE), JSON.stringify(contest, null, 2) + '\n'));
    writes.set(contest.id, next);
    return next;
  }

  /** Registers a new contest; {error} when the id is taken. */
  async function create(fields) {
    const root = arenaRoot(home);
    await fs.promises.mkdir(root, { recursive: true, mode: 0o700 });
    try {
      await fs.promises.mkdir(dirOf(fields.id), { mode: 0o700 });
    } catch (err) {
      if (err.code === 'EEXIST') return { error: 'This contest was started already' };
      throw err;
    }
    const contest = { ...fields, artifacts: {}, votes: {}, finalized: null };
    contests.set(contest.id, contest);
    await save(contest);
    return { contest };
  }

  return { get, save, create, dirOf, home };
}
