// Small readings of a post and a message: the addressee of what the user
// typed, and the time a message shows.

/** "@name rest" → {to: "name", text: "rest"}; "@name" alone is plain text. */
export function parseAddressee(input: string): { to: string | null; text: string } {
  const m = /^@(\w+)\s+([\s\S]+)$/.exec(input);
  if (!m) return { to: null, text: input };
  return { to: m[1].toLowerCase(), text: m[2] };
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Local hour and minute of epoch milliseconds or a date text; "" when it is neither. */
export function messageTime(ts: unknown): string {
  const d = new Date(typeof ts === 'number' || typeof ts === 'string' ? ts : NaN);
  return Number.isNaN(d.getTime()) ? '' : `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
}
