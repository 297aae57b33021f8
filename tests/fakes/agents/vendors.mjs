// What each stand-in agent prints. A vendor has scenarios; a scenario has
// `start(ctx)` (the start screen, or '' for a tool that never gets ready) and
// `onTurn(text, ctx)` (the answer to one turn). Texts are the ones the page
// reads: start banners, ready markers, usage panels, token lines.
const ESC = '\x1b';
export const csi = (s) => `${ESC}[${s}`;
// Real tools place words with cursor moves rather than blanks.
export const col = (n) => csi(`${n}G`);

function echoTurn(text, ctx) {
  return `\r\n> ${text.replace(/\n/g, '\r\n  ')}\r\n${ctx.vendor}: ok\r\n`;
}

const plain = (banner) => ({ scenarios: {
  ready: { start: () => banner, onTurn: echoTurn },
  'never-ready': { start: () => '', onTurn: () => '' },
} });

export const vendors = {
  claude: plain(`${csi('1m')}Welcome${col(9)}to${col(12)}Claude${col(19)}Code${csi('0m')}\r\n\r\n> `),
  codex: plain('OpenAI Codex\r\n\r\n> '),
  gemini: plain('Gemini CLI\r\n\r\n> '),
  opencode: plain('opencode\r\n\r\n> '),
  copilot: plain('GitHub Copilot CLI\r\n\r\n> '),
};
