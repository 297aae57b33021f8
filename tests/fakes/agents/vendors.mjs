// What each stand-in agent prints. A vendor has scenarios; a scenario has
// `start(ctx)` (the start screen, or '' for a tool that never gets ready) and
// `onTurn(text, ctx)` (the answer to one turn). Texts are the ones the page
// reads: start banners, ready markers, usage panels, token lines.
const ESC = '\x1b';
export const csi = (s) => `${ESC}[${s}`;
// Real tools place words with cursor moves rather than blanks.
export const col = (n) => csi(`${n}G`);
const bold = (s) => `${csi('1m')}${s}${csi('22m')}`;
const dim = (s) => `${csi('2m')}${s}${csi('22m')}`;
const colour = (n, s) => `${csi(`38;5;${n}m`)}${s}${csi('39m')}`;
const title = (s) => `${ESC}]0;${s}\x07`;

/** One line with every run of blanks drawn as a move to the next word's column. */
export function withMoves(line) {
  let out = '';
  let column = 1;
  for (const part of line.split(/( +)/)) {
    if (!part) continue;
    if (part.startsWith(' ')) out += col(column + part.length);
    else out += part;
    column += part.length;
  }
  return out;
}

/** Lines joined as a terminal gets them; `moves` draws the gaps with cursor moves. */
export function screen(lines, { moves = true } = {}) {
  return lines.map((l) => (moves ? withMoves(l) : l)).join('\r\n') + '\r\n';
}

const bar = (pct, width = 40) => '█'.repeat(Math.round((pct / 100) * width)).padEnd(width, ' ');

// The "/usage" panel of Claude Code. Leave a block out with null.
export function claudeUsageLines({ session = 42, week = 7, sonnet = null, opus = 3, extra = { pct: 12, used: '6.00', limit: '50.00' } } = {}) {
  const lines = [' Settings:  Status   Config   Usage', ''];
  const block = (label, pct, reset) => {
    if (pct === null) return;
    lines.push(` ${label}`, ` ${bar(pct)}  ${pct}% used`, ` Resets ${reset}`, '');
  };
  block('Current session', session, '3pm (Europe/Berlin)');
  block('Current week (all models)', week, 'Jan 5, 9am (Europe/Berlin)');
  block('Current week (Sonnet only)', sonnet, 'Jan 5, 9am (Europe/Berlin)');
  block('Current week (Opus only)', opus, 'Jan 6, 10am (Europe/Berlin)');
  if (extra) lines.push(' Extra usage', ` ${bar(extra.pct)}  ${extra.pct}% used`, ` $${extra.used} / $${extra.limit} spent · Resets Feb 1`, '');
  lines.push(' Esc to cancel');
  return lines;
}

// The "/status" panel of Codex.
export function codexStatusLines({ fiveHourLeft = 80, weeklyUsed = 10 } = {}) {
  const gauge = (filled) => `[${'█'.repeat(filled)}${'░'.repeat(20 - filled)}]`;
  return [
    '>_ OpenAI Codex (v0.50.0)',
    '',
    ' Model:            gpt-5.2-codex (reasoning high, summaries auto)',
    ' Directory:        ~/work',
    '',
    ` 5h limit:         ${gauge(Math.round(fiveHourLeft / 5))} ${fiveHourLeft}% left (resets 14:05)`,
    ` Weekly limit:     ${gauge(Math.round(weeklyUsed / 5))} ${weeklyUsed}% used (resets 09:00 on 20 Jan)`,
  ];
}

export const opencodeStats = () =>
  [
    '┌────────────────────────────────────┐',
    '│              OVERVIEW              │',
    '│Sessions                         12 │',
    '│Messages                        340 │',
    '│Days                              5 │',
    '│             COST & TOKENS          │',
    '│Total Cost                    $4.20 │',
    '│Avg Cost/Day                  $0.84 │',
    '│Input                          1.2M │',
    '│Output                        98.0K │',
    '│Cache Read                     3.4M │',
    '│Cache Write                       0 │',
    '└────────────────────────────────────┘',
  ].join('\n') + '\n';

const claudeStart = () =>
  title('Claude Code') +
  `${bold('Welcome')}${col(9)}to${col(12)}${colour(174, 'Claude')}${col(19)}${colour(174, 'Code')}\r\n\r\n` +
  screen([' Claude Code v2.1.3', ' Opus 4.7 (1M context) · Claude Max', ' ~/work', '']) +
  `${dim(withMoves(' ? for shortcuts'))}\r\n> `;

const codexStart = () =>
  title('codex') +
  screen([
    '>_ OpenAI Codex (v0.50.0)',
    '',
    ' model:     gpt-5.2-codex (reasoning high)   /model to change',
    ' directory: ~/work',
    '',
    ' Tip: Use /status to see your limits',
  ]) +
  '> ';

function echoTurn(text, ctx) {
  return `\r\n> ${text.replace(/\n/g, '\r\n  ')}\r\n${ctx.vendor}: ok\r\n`;
}

// Answers a slash command with its panel, anything else with an echo.
const withPanel = (command, panel) => (text, ctx) => (text.trim() === command ? `\r\n${csi('2J')}${csi('H')}${screen(panel())}` : echoTurn(text, ctx));

// Screens that wait for a choice a carriage return would make.
const claudeFirstRun = () =>
  screen([
    ' Welcome to Claude Code',
    '',
    ' Select login method:',
    '',
    ' ❯ 1. Claude account with subscription · Pro, Max, Team, or Enterprise',
    '   2. Anthropic Console account · API usage billing',
  ]);
const claudeTrust = () =>
  screen([
    ' Do you trust the files in this folder?',
    '',
    ' ~/work',
    '',
    ' ❯ 1. Yes, proceed',
    '   2. No, exit',
    '',
    ' Enter to confirm · Esc to exit',
  ]);
const codexFirstRun = () => screen(['>_ Welcome to Codex', '', ' > 1. Sign in with ChatGPT', '   2. Provide your own API key', '', ' Press Enter to continue']);
const codexTrust = () =>
  screen([
    '>_ You are running Codex in ~/work',
    '',
    ' Since this folder is version controlled, you may wish to allow Codex to work in this folder without asking for approval.',
    '',
    ' > 1. Yes, allow Codex to work in this folder without asking for approval',
    '   2. No, ask me to approve edits and commands',
    '',
    ' Press Enter to continue',
  ]);

// A waiting screen answers nothing it is sent; it only logs it.
const waiting = (start) => ({ start, onTurn: () => '' });

const plain = (banner) => ({ scenarios: {
  ready: { start: () => banner, onTurn: echoTurn },
  'never-ready': { start: () => '', onTurn: () => '' },
} });

export const vendors = {
  claude: { scenarios: {
    ready: { start: claudeStart, onTurn: withPanel('/usage', () => claudeUsageLines()) },
    'never-ready': { start: () => '', onTurn: () => '' },
    'first-run': waiting(claudeFirstRun),
    trust: waiting(claudeTrust),
  } },
  codex: { scenarios: {
    ready: { start: codexStart, onTurn: withPanel('/status', () => codexStatusLines()) },
    'never-ready': { start: () => '', onTurn: () => '' },
    'first-run': waiting(codexFirstRun),
    trust: waiting(codexTrust),
  } },
  gemini: plain('Gemini CLI\r\n\r\n> '),
  opencode: { scenarios: {
    ...plain('opencode\r\n\r\n> ').scenarios,
    // `opencode stats` prints its totals table and ends.
    ready: {
      start: (ctx) => {
        if (ctx.args[0] !== 'stats') return 'opencode\r\n\r\n> ';
        ctx.write(opencodeStats());
        ctx.exit(0);
        return '';
      },
      onTurn: echoTurn,
    },
  } },
  copilot: plain('GitHub Copilot CLI\r\n\r\n> '),
};

// The model lists of the tools that print one: `opencode models` (one
// provider/model a line) and `ollama list` (a table under a NAME header).
// Scenario "no-models" prints an empty list.
export const opencodeModels = ['anthropic/claude-sonnet-4-6', 'openai/gpt-5.4', 'openrouter/deepseek/deepseek-r1:free', 'opencode/big-pickle'];
export const ollamaModels = ['qwen3:8b', 'llama3:8b'];
const ollamaList = (names) =>
  ['NAME            ID              SIZE      MODIFIED', ...names.map((n) => `${n.padEnd(16)}a1b2c3d4e5f6    5.2 GB    3 days ago`)].join('\n') + '\n';

function listing(list) {
  return (ctx) => {
    ctx.write(list);
    ctx.exit(0);
    return '';
  };
}
const opencodeStart = vendors.opencode.scenarios.ready.start;
vendors.opencode.scenarios.ready.start = (ctx) =>
  ctx.args[0] === 'models' ? listing(opencodeModels.join('\n') + '\n')(ctx) : opencodeStart(ctx);
vendors.opencode.scenarios['no-models'] = { start: (ctx) => (ctx.args[0] === 'models' ? listing('')(ctx) : 'opencode\r\n\r\n> '), onTurn: echoTurn };
vendors.ollama = { scenarios: {
  // `ollama list` prints its table; `ollama run <model>` opens its prompt.
  ready: { start: (ctx) => (ctx.args[0] === 'list' ? listing(ollamaList(ollamaModels))(ctx) : '>>> Send a message (/? for help)\r\n'), onTurn: echoTurn },
  'no-models': { start: (ctx) => (ctx.args[0] === 'list' ? listing(ollamaList([]))(ctx) : '>>> '), onTurn: echoTurn },
} };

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
// What `--version` prints: the number, wrapped the way each tool wraps it.
vendors.claude.versionLine = (v) => `${v} (Claude Code)\n`;
vendors.codex.versionLine = (v) => `codex-cli ${v}\n`;
vendors.copilot.versionLine = (v) => `${v}\nCommit: 1a2b3c4\n`;

// Scenario "arena": the start banner and ready marker, then a prompt that
// names a contest (arena_id="…") and a slot (slot:"X") is worked on: a token
// status line in the vendor's own words, then, by ORVEX_FAKE_ARENA, the
// delivery through arena_push_artifact ("deliver"), a rate-limit error and
// silence ("stall"), or nothing ("none"). Scenario "arena-ask" first asks one
// of the start-up questions the arena answers by itself and shows the ready
// marker only once it has its answer. ORVEX_FAKE_WORK_MS delays the work's
// end (its result line and the delivery). A prompt that names a working copy
// is answered with a summary.md of that folder (folder_path set).
export const tokenLines = {
  claude: `${csi('38;5;174m')}\u273b${csi('39m')} Crafting\u2026 (4s \u00b7 \u2191 1.2k tokens \u00b7 thought for 2s)\r\n`,
  codex: `${csi('2m')}tokens used: 4,210${csi('0m')}\r\n`,
  gemini: `${csi('2m')}tokens: 3.4k${csi('0m')}\r\n`,
  opencode: `${csi('2m')}2.1k tok${csi('0m')} \u00b7 $0.02\r\n`,
  ollama: '',
  copilot: '',
};

// What each vendor delivers unless ORVEX_FAKE_<VENDOR>_ARTIFACT says otherwise.
const defaultArtifact = { claude: 'html', codex: 'code', gemini: 'svg', opencode: 'md', ollama: 'md', copilot: 'md' };

export function arenaArtifact(kind, vendor, slot) {
  const common = ['header', 'main', 'footer'];
  switch (kind) {
    case 'html':
      return {
        name: 'solution.html',
        mime: 'text/html',
        content: ['<!doctype html>', '<html>', `<head><title>Contestant ${slot}</title></head>`, '<body style="background:#1e293b;color:#f8fafc;font:16px sans-serif">', ...common.map((p) => `<section>${p}</section>`), `<h1 id="made-by">Made by ${slot}</h1>`, '<script>document.body.dataset.ran = "yes"</script>', '</body>', '</html>'].join('\n'),
      };
    case 'svg':
      return {
        name: 'solution.svg',
        mime: 'image/svg+xml',
        content: ['<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120" viewBox="0 0 200 120">', '<rect width="200" height="120" fill="#0f172a"/>', '<circle cx="60" cy="60" r="40" fill="#f97316"/>', ...common.map((p, i) => `<text x="120" y="${30 + i * 30}" fill="#fff">${p}</text>`), '</svg>'].join('\n'),
      };
    case 'md':
      return { name: 'solution.md', mime: 'text/markdown', content: [`# Report of ${slot}`, '', ...common.map((p) => `- ${p}`), '', `Written by the ${slot} contestant.`].join('\n') };
    default:
      return { name: 'solution.py', mime: 'text/x-python', content: ['def main():', ...common.map((p) => `    print("${p}")`), '', 'if __name__ == "__main__":', '    main()'].join('\n') };
  }
}

function arenaTurn(text, ctx) {
  const arenaId = /arena_id="(arena-[0-9a-z]+)"/.exec(text)?.[1];
  const slot = /slot:"([A-Z])"/.exec(text)?.[1];
  if (!arenaId || !slot) return echoTurn(text.split('\n')[0], ctx);
  ctx.log('arena-prompt', { arenaId, slot });
  const action = ctx.env('ARENA', 'deliver');
  const head = `\r\n> ${text.split('\n')[0]}\r\n${tokenLines[ctx.vendor] ?? ''}`;
  if (action === 'stall') return `${head}Error: rate limit exceeded \u2014 retrying later\r\n`;
  if (action !== 'deliver') return head;
  // ORVEX_FAKE_WORK_MS: how long the work takes before the delivery; the
  // result line is printed then, so output can come while the page is away.
  const work = Number(ctx.env('WORK_MS', '0'));
  setTimeout(() => {
    ctx.write(`work of ${slot} done after ${work} ms\r\n`);
    void deliver(arenaId, slot, ctx, workspaceOf(text));
  }, work);
  return head;
}

// A prompt that names a working copy gets a summary of the folder, with its path.
const workspaceOf = (text) => /clone of the starting point at (.+)\.$/m.exec(text)?.[1] ?? null;

async function deliver(arenaId, slot, ctx, workspace) {
  const artifact = workspace
    ? { name: 'summary.md', mime: 'text/markdown', content: `# Summary of ${slot}\n\nFolder: ${workspace}\n\n- kept the tests green\n`, folder_path: workspace }
    : arenaArtifact(ctx.env('ARTIFACT', defaultArtifact[ctx.vendor] ?? 'md'), ctx.vendor, slot);
  try {
    const result = await ctx.callMcp('arena_push_artifact', { arena_id: arenaId, slot, ...artifact });
    ctx.write(result.isError ? `\r\ndelivery refused\r\n` : `\r\n\u2713 pushed ${artifact.name}\r\n`);
  } catch (err) {
    ctx.log('mcp-error', { message: String(err?.message ?? err) });
    ctx.write('\r\ndelivery failed\r\n');
  }
}

// The start-up questions of the arena's automatic answers, with the key that
// answers each.
const startQuestions = {
  gemini: { text: ` ${csi('1m')}Select Auth Method${csi('0m')}\r\n \u25cf 1. Login with Google\r\n   2. Use Gemini API Key\r\n`, key: '\r' },
  opencode: { text: ` Select a model\r\n \u276f anthropic/claude-sonnet-4-6\r\n`, key: '\r' },
  claude: { text: ` Do you want to allow this MCP server? (y/n)\r\n`, key: 'y' },
};

const arenaReady = (vendor) => () => (vendor === 'ollama' ? '>>> Send a message (/? for help)\r\n' : banners[vendor] + readyMarkers[vendor]);

for (const vendor of ['claude', 'codex', 'gemini', 'opencode', 'copilot', 'ollama']) {
  vendors[vendor].scenarios.arena = { start: arenaReady(vendor), onTurn: arenaTurn, escapeClears: true };
  const question = startQuestions[vendor];
  if (!question) continue;
  let answered = false;
  vendors[vendor].scenarios['arena-ask'] = {
    start: () => question.text,
    onKey: (ch, ctx) => {
      if (answered) return undefined;
      if (ch !== question.key) return '';
      answered = true;
      ctx.log('answered', { question: question.text.replace(/\x1b\[[0-9;]*m/g, '').trim().split('\r\n')[0] });
      return `\r\n${arenaReady(vendor)()}`;
    },
    onTurn: arenaTurn,
    escapeClears: true,
  };
}
