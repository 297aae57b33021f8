// Rooms on disk: one append-only JSON-lines file per room under the user's
// home, read once when the room is first used and appended to in post order.
// A line that does not parse (the last one, cut off by a crash) is skipped.
import fs from 'node:fs';
import path from 'node:path';
import { HISTORY_LIMIT, isRoomId } from './records.js';

// Enough for any history request; older messages stay in the file only.
const KEPT_IN_MEMORY = HISTORY_LIMIT * 2;

export function roomsDir(home) {
  return path.join(home, '.orvexline', 'rooms');
}

function parseLines(text) {
  const messages = [];
  let topic = '';
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      continue;
    }
    if (!record || typeof record !== 'object') continue;
    if (typeof record.id === 'string') messages.push(record);
    else if (typeof record.topic === 'string') topic = record.topic;
  }
  return { messages: messages.slice(-KEPT_IN_MEMORY), topic };
}

export function createRoomStore(home) {
  const dir = roomsDir(home);
  const rooms = new Map();

  function fileOf(roomId) {
    // The pattern was checked by the caller; checking again costs nothing and
    // keeps a future caller from handing a path through.
    if (!isRoomId(roomId)) throw new Error('Invalid room id');
    return path.join(dir, `${roomId}.jsonl`);
  }

  function load(roomId) {
    let room = rooms.get(roomId);
    if (room) return room;
    let text = '';
    try {
      text = fs.readFileSync(fileOf(roomId), 'utf8');
    } catch (err) {
      if (err.code !== 'ENOENT') console.error(`room ${roomId}: ${err.message}`);
    }
    // A file whose last line was cut off gets a line break before the next
    // record, so the new one does not join the broken line.
    room = { ...parseLines(text), brokenTail: text.length > 0 && !text.endsWith('\n'), writes: Promise.resolve() };
    rooms.set(roomId, room);
    return room;
  }

  /** Appends records in call order; resolves when they are on disk. */
  function append(roomId, records) {
    const room = load(roomId);
    const lines = records.map((r) => JSON.stringify(r)).join('\n') + '\n';
    const write = room.writes.then(async () => {
      await fs.promises.mkdir(dir, { recursive: true, mode: 0o700 });
      const prefix = room.brokenTail ? '\n' : '';
      const file = await fs.promises.open(fileOf(roomId), 'a', 0o600);
      try {
        const { size } = await file.stat();
        try {
          await file.appendFile(prefix + lines);
        } catch (err) {
          // A full disk can take part of the records: the file goes back to
          // what it held, or the next record starts on a line of its own, so
          // the part is never glued to a later message and lost with it.
          await file.truncate(size).catch(() => (room.brokenTail = true));
          throw err;
        }
        room.brokenTail = false;
      } finally {
        await file.close();
      }
    });
    room.writes = write.catch(() => {});
    return write;
  }

  return {
    history(roomId, limit = HISTORY_LIMIT) {
      const room = load(roomId);
      return { topic: room.topic, messages: room.messages.slice(-limit) };
    },
    /** Stores a message (and a new topic when given); the record is in memory once it is on disk. */
    async post(roomId, message, topic = null) {
      const records = topic === null ? [message] : [{ topic, ts: message.ts }, message];
      await append(roomId, records);
      const room = load(roomId);
      if (topic !== null) room.topic = topic;
      room.messages.push(message);
      if (room.messages.length > KEPT_IN_MEMORY) room.messages.splice(0, room.messages.length - KEPT_IN_MEMORY);
      return message;
    },
    async close() {
      await Promise.allSettled([...rooms.values()].map((room) => room.writes));
    },
  };
}
