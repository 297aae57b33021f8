// Reading the page's terminal messages: one JSON object per text frame, each
// field checked before it reaches a session.

export const MAX_INPUT_LENGTH = 1024 * 1024;
const MAX_TITLE_LENGTH = 4096;
const MAX_DIMENSION = 65535;

// Parses one text frame into a message with a string type, or an error text.
export function parseFrame(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: 'Invalid message: not JSON' };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value) || typeof value.type !== 'string') {
    return { error: 'Invalid message: expected an object with a "type"' };
  }
  return { message: value };
}

const isText = (value) => typeof value === 'string';
const isAbsent = (value) => value === undefined || value === null;

function dimension(msg, name, { required, fallback }) {
  const value = msg[name];
  if (isAbsent(value) || (value === 0 && fallback !== undefined)) {
    if (required) return { error: `Invalid message: "${name}" is required` };
    return { value: fallback };
  }
  if (!Number.isInteger(value) || value < 1 || value > MAX_DIMENSION) {
    return { error: `Invalid message: "${name}" must be an integer from 1 to ${MAX_DIMENSION}` };
  }
  return { value };
}

function sessionIdField(msg, { required }) {
  const value = msg.sessionId;
  if (isAbsent(value)) {
    return required ? { error: 'Invalid message: "sessionId" is required' } : { value: null };
  }
  if (!isText(value)) return { error: 'Invalid message: "sessionId" must be text' };
  return { value };
}

const firstError = (...fields) => fields.find((field) => field.error);

// Each reader turns a raw message into the fields its handler uses, or an error text.
const readers = {
  'create-tab': (msg) => {
    const cols = dimension(msg, 'cols', { fallback: 80 });
    const rows = dimension(msg, 'rows', { fallback: 24 });
    const bad = firstError(cols, rows);
    if (bad) return bad;
    if (!isAbsent(msg.title) && !isText(msg.title)) return { error: 'Invalid message: "title" must be text' };
    if (isText(msg.title) && msg.title.length > MAX_TITLE_LENGTH) return { error: 'Invalid message: "title" is too long' };
    if (!isAbsent(msg.cwd) && !isText(msg.cwd)) return { error: 'Invalid message: "cwd" must be text' };
    return {
      fields: {
        cols: cols.value,
        rows: rows.value,
        title: isText(msg.title) ? msg.title : null,
        cwd: isText(msg.cwd) && msg.cwd !== '' ? msg.cwd : null,
      },
    };
  },
  attach: (msg) => {
    const id = sessionIdField(msg, { required: true });
    const cols = dimension(msg, 'cols', { fallback: null });
    const rows = dimension(msg, 'rows', { fallback: null });
    const bad = firstError(id, cols, rows);
    if (bad) return bad;
    return { fields: { sessionId: id.value, cols: cols.value, rows: rows.value } };
  },
  input: (msg) => {
    const id = sessionIdField(msg, { required: false });
    if (id.error) return id;
    if (!isText(msg.data)) return { error: 'Invalid message: "data" must be text' };
    if (msg.data.length > MAX_INPUT_LENGTH) return { error: 'Input too large' };
    return { fields: { sessionId: id.value, data: msg.data } };
  },
  resize: (msg) => {
    const id = sessionIdField(msg, { required: false });
    const cols = dimension(msg, 'cols', { required: true });
    const rows = dimension(msg, 'rows', { required: true });
    const bad = firstError(id, cols, rows);
    if (bad) return bad;
    return { fields: { sessionId: id.value, cols: cols.value, rows: rows.value } };
  },
  'close-tab': (msg) => {
    const id = sessionIdField(msg, { required: true });
    return id.error ? id : { fields: { sessionId: id.value } };
  },
  'rename-tab': (msg) => {
    const id = sessionIdField(msg, { required: true });
    if (id.error) return id;
    if (!isText(msg.title)) return { error: 'Invalid message: "title" must be text' };
    if (msg.title.length > MAX_TITLE_LENGTH) return { error: 'Invalid message: "title" is too long' };
    return { fields: { sessionId: id.value, title: msg.title } };
  },
  ack: (msg) => {
    if (!Number.isSafeInteger(msg.handled) || msg.handled < 0) return { error: 'Invalid message: "handled" must be a whole number' };
    return { fields: { handled: msg.handled } };
  },
  'list-tabs': () => ({ fields: {} }),
  'subscribe-all': () => ({ fields: {} }),
  'unsubscribe-all': () => ({ fields: {} }),
};

// Checks the fields of a parsed message of a terminal type.
export function readMessage(message) {
  const reader = Object.hasOwn(readers, message.type) ? readers[message.type] : null;
  if (!reader) return { error: `Unknown message type: ${message.type.slice(0, 64)}` };
  return reader(message);
}
