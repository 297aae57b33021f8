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

// Start banners as the grid's agent detection reads them, drawn the way the
// tools draw them: words placed with cursor moves, not blanks. Scenario
// "banner" prints one; gemini's "banner-model" names its model the way Codex
// does ("model: …"), which must still read as Gemini.
const right = (n = 1) => csi(`${n}C`);
export const banners = {
  claude:
    `${csi('1m')}\u273b Welcome${right()}to${right()}Claude${right()}Code!${csi('0m')}\r\n\r\n` +
    `${csi('2m')}Opus${col(6)}4.7${right()}(1M${right()}context)${col(23)}with${right()}high${right()}effort${csi('0m')}\r\n\r\n> `,
  codex:
    `${csi('1m')}>_${right()}OpenAI${right()}Codex${csi('0m')} (v0.50.0)\r\n\r\n` +
    `${csi('2m')}model:${col(12)}gpt-5.4${right()}xhigh${csi('0m')}${col(30)}/model to change\r\n` +
    `${csi('2m')}directory:${col(12)}~/work${csi('0m')}\r\n\r\n> `,
  gemini:
    `${csi('38;2;66;133;244m')}\u2726 Gemini${right()}CLI${csi('0m')}\r\n\r\nTips for getting started:\r\n` +
    `${csi('2m')}~/work${col(40)}no sandbox${col(60)}Auto${right()}(Gemini${right()}3)${csi('0m')}\r\n\r\n> `,
  'gemini-model':
    `${csi('38;2;66;133;244m')}\u2726 Gemini${right()}CLI${csi('0m')}\r\n\r\n` +
    `${csi('2m')}~/work${col(40)}model:${right()}gemini-2.5-pro${csi('0m')}\r\n\r\n> `,
  opencode:
    `${csi('1m')}opencode${csi('0m')} v0.15.0\r\n\r\n` +
    `${csi('7m')}Build${csi('0m')}${col(8)}anthropic/claude-sonnet-4${col(40)}${csi('2m')}tab switch agent${csi('0m')}\r\n\r\n> `,
  copilot:
    `${csi('1m')}Welcome${right()}to${right()}GitHub${right()}Copilot${right()}(gpt-5)${csi('0m')}\r\n` +
    `${csi('2m')}Version 0.0.350 \u00b7 Commit 1a2b3c4${csi('0m')}\r\n\r\n> `,
};
for (const vendor of ['claude', 'codex', 'gemini', 'opencode', 'copilot']) {
  vendors[vendor].scenarios.banner = { start: () => banners[vendor], onTurn: echoTurn };
}
vendors.gemini.scenarios['banner-model'] = { start: () => banners['gemini-model'], onTurn: echoTurn };

// Scenario "team": the start banner and then the tool's ready marker, as a team
// launch waits for; a turn that names a room (room_id:"…") makes the agent act
// in it through the MCP server when ORVEX_FAKE_MCP asks for it.
export const readyMarkers = {
  claude: `${csi('2m')}? for shortcuts${csi('0m')}\r\n`,
  codex: `${csi('2m')}Tip: press /model to change the model${csi('0m')}\r\n`,
  gemini: `${csi('2m')}Type your message or @path/to/file${csi('0m')}\r\n`,
  opencode: `${csi('2m')}/help for commands${csi('0m')}\r\n`,
  copilot: `${csi('1m')}GitHub${right()}Copilot${right()}CLI${csi('0m')}\r\n${csi('2m')}/help for help${csi('0m')}\r\n`,
};

function teamTurn(text, ctx) {
  const room = /room_id:"([A-Za-z0-9_-]+)"/.exec(text)?.[1];
  const action = ctx.env('MCP', '');
  if (room && action) void actInRoom(room, action, ctx);
  return echoTurn(text.split('\n')[0], ctx);
}

async function actInRoom(room, action, ctx) {
  try {
    let text = `${ctx.vendor} is on it.`;
    if (action === 'artifact') {
      const name = `${ctx.vendor}-notes.md`;
      await ctx.callMcp('swarm_artifact_save', { room_id: room, name, content: `# Notes from ${ctx.vendor}\n` });
      text = `${ctx.vendor} saved ${name}`;
    }
    await ctx.callMcp('swarm_room_post', { room_id: room, vendor: ctx.vendor, kind: action === 'artifact' ? 'artifact' : 'say', text });
  } catch (err) {
    ctx.log('mcp-error', { message: String(err?.message ?? err) });
  }
}

for (const vendor of ['claude', 'codex', 'gemini', 'opencode', 'copilot']) {
  vendors[vendor].scenarios.team = { start: () => banners[vendor] + readyMarkers[vendor], onTurn: teamTurn };
}
