// Terminal output as plain text for the banner scan: control sequences and
// operating-system commands removed, and a cursor move along the row (how
// tools place the words of a banner) read as a blank, so "Opus\e[6G4.7"
// still reads "Opus 4.7".
// Stands in until the shared output-text helper of the terminal core lands.

// CSI with an optional private marker, parameters and one final letter.
const CSI = /\x1b\[[0-9;?]*([A-Za-z@`])/g;
// OSC ended by BEL or ST.
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
// Cursor forward, back, to a column (CHA, HPA) and relative column (HPR).
const MOVES_ALONG_ROW = new Set(['C', 'D', 'G', '`', 'a']);

export function stripEscapes(text: string): string {
  return text.replace(OSC, '').replace(CSI, (_seq, final: string) => (MOVES_ALONG_ROW.has(final) ? ' ' : ''));
}
