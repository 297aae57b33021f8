// Team and quick launch in headless Chromium against the real companion server,
// with the stand-in agent CLIs on the shells' PATH: titled sessions, each
// stand-in started with exactly its arguments and given one prompt, the room's
// seed post and an agent's post through the MCP server, a missing CLI skipped,
// and a quick launch that replaces the previous team.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const agentCli = path.join(repoRoot, 'tests', 'fakes', 'agents', 'agent-cli.mjs');

let browser;
let server;
const temps = [];
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1440, height: 900 } });
});
afterAll(async () => {
  await browser?.close();
  for (const dir of temps) fs.rmSync(dir, { recursive: true, force: true });
});
afterEach(async () => {
  await server?.stop();
  server = null;
});

// A bin folder with stand-ins for only the named tools, and a log they share.
function fakeAgents(vendors) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-team-'));
  temps.push(dir);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  for (const vendor of vendors) {
    fs.writeFileSync(path.join(bin, vendor), `#!/bin/sh\nexec "${process.execPath}" "${agentCli}" ${vendor} "$@"\n`, { mode: 0o755 });
  }
  const log = path.join(dir, 'agents.jsonl');
  return {
    env: {
      PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
      ORVEX_FAKE_LOG: log,
      ORVEX_FAKE_SCENARIO: 'team',
      ORVEX_FAKE_DELAY_MS: '400',
    },
    events: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}

const setUp = () => {
  if (!localStorage.getItem('qv-splash-seen')) {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.setItem('qv-theme', 'dark');
  }
};

// Every notice shown, as notices replace one another.
const recordNotices = () => {
  window.__notices = [];
  const toast = document.getElementById('toast');
  new MutationObserver(() => {
    const text = toast.textContent;
    if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
  }).observe(toast, { subtree: true, childList: true, characterData: true });
};

/** A page whose sent messages the test sees. */
async function openTeamPage() {
  const sent = [];
  const opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, {
    initScript: setUp,
    beforeLoad: (p) =>
      p.routeWebSocket(/^ws:/, (ws) => {
        const upstream = ws.connectToServer();
        ws.onMessage((m) => {
          sent.push(JSON.parse(m));
          upstream.send(m);
        });
      }),
  });
  const { page } = opened;
  await page.evaluate(recordNotices);
  await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
  await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 1, { timeout: 15000, what: 'first tab' });
  return { ...opened, sent };
}

const tabTitles = (page) => page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.querySelector('.tab-title')?.textContent ?? e.textContent.trim()));
const notices = (page) => page.evaluate(() => window.__notices);
const roomTexts = (page) => page.$$eval('#swarm-room-messages .room-msg-body, #swarm-room-messages [class*="body"]', (els) => els.map((e) => e.textContent));
const turnsOf = (events, vendor) => events.filter((e) => e.vendor === vendor && e.event === 'turn');

async function openDialog(page) {
  await page.click('#btn-swarm-room');
  await page.click('#btn-swarm-room-team');
  await page.waitForSelector('#swarm-team-modal.open');
}

describe('team launch', () => {
  it('launches a lead and two workers into titled sessions, briefs each once, and shows grid and room', async () => {
    const agents = fakeAgents(['claude', 'codex', 'gemini', 'opencode', 'copilot']);
    server = await startServer({ env: { ...agents.env, ORVEX_FAKE_GEMINI_MCP: 'artifact' } });
    const { page, errors, sent } = await openTeamPage();
    await openDialog(page);

    expect(await page.$$eval('#team-workers .team-worker-vendor', (els) => els.map((e) => e.value))).toEqual(['gemini', 'codex']);
    const beforeLaunch = sent.length;
    await page.click('#btn-team-launch');
    await waitFor(async () => (await notices(page)).includes('Enter a goal first'), { what: 'the missing-goal notice' });
    expect(sent.slice(beforeLaunch).filter((m) => m.type === 'create-tab')).toEqual([]);

    await page.fill('#team-goal', 'Compare two JSON parsers');
    await page.selectOption('#team-workers .team-worker:nth-child(2) .team-worker-effort', 'high');
    await saveScreenshot(page, 'team-dialog');
    const wide = page.viewportSize();
    await page.setViewportSize({ width: 460, height: 820 });
    await saveScreenshot(page, 'team-dialog-narrow');
    await page.setViewportSize(wide);
    const listenersBefore = await page.evaluate(() => window.transport._listeners.length);
    await page.click('#btn-team-launch');

    await waitFor(async () => (await notices(page)).some((n) => n.startsWith('Team launched')), { timeout: 10000, what: 'the launch notice' });
    const notice = (await notices(page)).find((n) => n.startsWith('Team launched'));
    expect(notice).toMatch(/^Team launched — 3 tabs, grid on, chat on, room team-[0-9a-z]+$/);
    const roomId = notice.split('room ')[1];

    const creates = sent.slice(beforeLaunch).filter((m) => m.type === 'create-tab');
    expect(creates).toEqual([
      { type: 'create-tab', cols: 120, rows: 32, title: 'Lead · Claude' },
      { type: 'create-tab', cols: 120, rows: 32, title: 'Gemini · gemini-3-flash-preview' },
      { type: 'create-tab', cols: 120, rows: 32, title: 'Codex · gpt-5' },
    ]);
    await waitFor(async () => (await tabTitles(page)).filter((t) => / · /.test(t)).length === 3, { timeout: 10000, what: 'three team tabs' });

    // Each stand-in gets exactly its arguments and one prompt.
    await waitFor(() => ['claude', 'gemini', 'codex'].every((v) => turnsOf(agents.events(), v).length === 1), {
      timeout: 30000,
      what: 'one turn per agent',
      detail: () => JSON.stringify(agents.events().filter((e) => e.event !== 'input')).slice(-1500),
    });
    const starts = Object.fromEntries(agents.events().filter((e) => e.event === 'start').map((e) => [e.vendor, e.args]));
    expect(starts).toEqual({
      claude: ['--dangerously-skip-permissions', '--model', 'claude-opus-4-7'],
      gemini: ['--yolo', '-m', 'gemini-3-flash-preview'],
      codex: ['--yolo', '-m', 'gpt-5', '-c', 'model_reasoning_effort=high'],
    });
    const events = agents.events();
    expect(turnsOf(events, 'claude')[0].text).toMatch(/^You are the LEAD of a multi-agent team in OrvexLine\./);
    expect(turnsOf(events, 'claude')[0].text).toContain('  2. Codex (gpt-5, high effort) — Code writing + review');
    expect(turnsOf(events, 'gemini')[0].text).toMatch(new RegExp(`^You are Gemini in OrvexLine ZazivIraz "${roomId}"\\. Role: Multimodal`));
    expect(turnsOf(events, 'codex')[0].text).toContain(`vendor:"codex", text}) to reply.`);

    // The room: the seed post first, then the Gemini stand-in's post through the MCP server.
    expect(await page.evaluate(() => window.zazivIrazState.roomId)).toBe(roomId);
    await waitFor(async () => (await page.textContent('#swarm-room-messages')).includes('gemini saved gemini-notes.md'), {
      timeout: 15000,
      what: "the agent's post",
      detail: () => JSON.stringify(agents.events().filter((e) => e.event.startsWith('mcp'))),
    });
    const room = await page.textContent('#swarm-room-messages');
    expect(room.indexOf('Team launched.')).toBeGreaterThanOrEqual(0);
    expect(room.indexOf('Team launched.')).toBeLessThan(room.indexOf('gemini saved gemini-notes.md'));
    expect(fs.readFileSync(path.join(server.home, '.orvex', 'swarm', roomId, 'artifacts', 'gemini-notes.md'), 'utf8')).toBe('# Notes from gemini\n');
    expect(await page.textContent('#swarm-room-topic')).toContain('Compare two JSON parsers');

    expect(await page.evaluate(() => window.swarmState.active)).toBe(true);
    expect(await page.inputValue('#swarm-layout-select')).toBe('2');
    expect(await page.isVisible('#swarm-room')).toBe(true);
    expect(await page.isVisible('#swarm-team-modal')).toBe(false);
    // The spawn watcher is gone once every spawn was matched.
    expect(await page.evaluate(() => window.transport._listeners.length)).toBe(listenersBefore);
    await waitFor(async () => (await page.$$('.swarm-tile')).length >= 3, { what: 'tiles' });
    await saveScreenshot(page, 'team-running');
    expect(errors).toEqual([]);
  });

  it('skips a CLI marked not installed and pastes nothing into a shell that found no command', async () => {
    const agents = fakeAgents(['claude', 'codex']);
    server = await startServer({ env: agents.env });
    const { page, sent } = await openTeamPage();
    await page.evaluate(() => {
      window.__orvexCliStatus = { ...window.__orvexCliStatus, copilot: { status: 'not_installed', binary_path: null, auth_hint: null, expires_at: null } };
    });
    await openDialog(page);
    await page.fill('#team-goal', 'Tidy the repo');
    await page.selectOption('#team-workers .team-worker:nth-child(1) .team-worker-vendor', 'copilot');
    await page.selectOption('#team-workers .team-worker:nth-child(2) .team-worker-vendor', 'opencode');
    const beforeLaunch = sent.length;
    expect(await page.inputValue('#team-workers .team-worker:nth-child(2) .team-worker-model')).toBe('anthropic/claude-opus-4-7');
    expect(await page.inputValue('#team-workers .team-worker:nth-child(2) .team-worker-role')).toMatch(/^Multi-provider router/);
    await page.click('#btn-team-launch');

    await waitFor(async () => (await notices(page)).some((n) => n.startsWith('Team launched')), { timeout: 10000, what: 'the launch notice' });
    expect((await notices(page)).find((n) => n.startsWith('Team launched'))).toMatch(
      /^Team launched — 2 tabs, grid on, chat on, room team-[0-9a-z]+ \(not installed, skipped: Copilot\)$/,
    );
    expect(sent.slice(beforeLaunch).filter((m) => m.type === 'create-tab').map((m) => m.title)).toEqual(['Lead · Claude', 'OpenCode · anthropic/claude-opus-4-7']);
    await waitFor(async () => (await notices(page)).includes('OpenCode · anthropic/claude-opus-4-7: command not found — no prompt pasted'), {
      timeout: 15000,
      what: 'the command-not-found notice',
    });
    const opencodeId = await page.evaluate(() => [...window.swarmState.rawBuffers.keys()].find((id) => window.swarmState.rawBuffers.get(id).includes('opencode: command not found')));
    expect(opencodeId).toBeTruthy();
    const openCodeInput = sent.filter((m) => m.type === 'input' && m.sessionId === opencodeId).map((m) => m.data);
    expect(openCodeInput).toEqual(["OPENCODE_YOLO=true opencode -m 'anthropic/claude-opus-4-7'\r"]);
    await waitFor(() => turnsOf(agents.events(), 'claude').length === 1, { timeout: 30000, what: "the lead's prompt" });
    expect(agents.events().filter((e) => e.event === 'start').map((e) => e.vendor)).toEqual(['claude']);
  });

  it('quick-launches one self-composing lead, then replaces that team with the next', async () => {
    const agents = fakeAgents(['claude', 'gemini']);
    server = await startServer({ env: agents.env });
    const { page, sent } = await openTeamPage();
    await page.click('#btn-swarm-room');
    await page.click('#btn-swarm-room-quick');
    expect(await page.isVisible('#swarm-room-quickbar')).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('swarm-quick-input');
    await page.selectOption('#swarm-quick-lead', 'gemini');
    await page.selectOption('#swarm-quick-count', '3');
    await page.fill('#swarm-quick-input', 'Summarise three talks');
    const beforeLaunch = sent.length;
    await saveScreenshot(page, 'team-quickbar');
    await page.press('#swarm-quick-input', 'Control+Enter');

    await waitFor(async () => (await notices(page)).some((n) => n.startsWith('Lead launched')), { timeout: 10000, what: 'the lead notice' });
    expect((await notices(page)).find((n) => n.startsWith('Lead launched'))).toMatch(/^Lead launched — planning team, room team-[0-9a-z]+$/);
    expect(await page.isVisible('#swarm-room-quickbar')).toBe(false);
    expect(await page.inputValue('#swarm-quick-input')).toBe('');
    expect(sent.slice(beforeLaunch).filter((m) => m.type === 'create-tab').map((m) => m.title)).toEqual(['Lead · Gemini']);
    await waitFor(() => turnsOf(agents.events(), 'gemini').length === 1, { timeout: 30000, what: "the lead's prompt" });
    const events = agents.events();
    expect(events.find((e) => e.event === 'start').args).toEqual(['--yolo', '-m', 'gemini-3-flash-preview']);
    expect(turnsOf(events, 'gemini')[0].text).toContain('TEAM SIZE: exactly 3 workers (the operator chose this — stick to it).');
    expect(turnsOf(events, 'gemini')[0].text).not.toContain('Team the operator pre-selected');
    expect(await page.inputValue('#swarm-layout-select')).toBe('auto');
    expect(await page.textContent('#swarm-room-messages')).toContain('Lead (Gemini) is planning and will assemble the team…');

    // The next launch closes the first team's tabs before it spawns.
    const firstId = sent.find((m) => m.type === 'input' && /^gemini --yolo/.test(m.data))?.sessionId;
    await page.click('#btn-swarm-room-quick');
    await page.selectOption('#swarm-quick-lead', 'claude');
    await page.fill('#swarm-quick-input', 'Another goal');
    await page.click('#btn-swarm-quick-go');
    await waitFor(async () => {
      const titles = await tabTitles(page);
      return titles.includes('Lead · Claude') && !titles.includes('Lead · Gemini');
    }, { timeout: 10000, what: 'the new lead replacing the old' });
    const closeAt = sent.findIndex((m) => m.type === 'close-tab' && m.sessionId === firstId);
    const createAt = sent.findIndex((m) => m.type === 'create-tab' && m.title === 'Lead · Claude');
    expect(closeAt).toBeGreaterThan(-1);
    expect(closeAt).toBeLessThan(createAt);
    await waitFor(() => turnsOf(agents.events(), 'claude').length === 1, { timeout: 30000, what: "the second lead's prompt" });
  });

  it('a second team replaces the first without stale errors, and its launch notice comes after the new tabs\' notices', async () => {
    const agents = fakeAgents(['claude', 'codex']);
    server = await startServer({ env: agents.env });
    const { page, sent, errors } = await openTeamPage();
    const launch = async (goal) => {
      // The chat panel that the first launch opened stays open.
      if (!(await page.isVisible('#btn-swarm-room-team'))) await page.click('#btn-swarm-room');
      await page.click('#btn-swarm-room-team');
      await page.waitForSelector('#swarm-team-modal.open');
      await page.fill('#team-goal', goal);
      await page.click('#team-workers .team-worker:nth-child(1) .team-worker-remove');
      const from = (await notices(page)).length;
      const sentFrom = sent.length;
      await page.click('#btn-team-launch');
      await waitFor(async () => (await notices(page)).slice(from).some((n) => n.startsWith('Team launched')), { timeout: 10000, what: 'the launch notice' });
      return { from, sentFrom };
    };
    await launch('First goal');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 3, { what: "the first team's tiles" });
    // Relaunched as soon as the first team's tools are ready, while their prompts are on their way.
    await waitFor(
      () => page.evaluate(() => {
        const buffers = [...window.swarmState.rawBuffers.values()];
        return buffers.some((b) => b.includes('? for shortcuts')) && buffers.some((b) => b.includes('/model to change'));
      }),
      { timeout: 20000, what: "the first team's ready markers" },
    );

    const { from, sentFrom } = await launch('Second goal');
    const roomId = (await notices(page)).slice(from).find((n) => n.startsWith('Team launched')).split('room ')[1];
    // Every member of the second team has its prompt, which comes later than the first team's were due.
    await waitFor(() => ['claude', 'codex'].every((v) => turnsOf(agents.events(), v).some((t) => t.text.includes(roomId))), {
      timeout: 30000,
      what: "the second team's prompts",
    });
    const after = (await notices(page)).slice(from);
    expect(after.filter((n) => /not found/i.test(n))).toEqual([]);
    expect(after.at(-1)).toMatch(/^Team launched — 2 tabs, grid on, chat on, room team-[0-9a-z]+$/);
    expect(after).toEqual(expect.arrayContaining(['New tab: Lead · Claude', 'New tab: Codex · gpt-5']));
    expect(await page.textContent('#toast')).toBe(after.at(-1));
    // Nothing is sent for a session after it was asked to close.
    const later = sent.slice(sentFrom);
    const closed = later.filter((m) => m.type === 'close-tab').map((m) => m.sessionId);
    expect(closed).toHaveLength(2);
    for (const id of closed) {
      const closeAt = later.findIndex((m) => m.type === 'close-tab' && m.sessionId === id);
      expect(later.slice(closeAt + 1).filter((m) => m.sessionId === id)).toEqual([]);
    }
    expect(await page.$$('.swarm-tile')).toHaveLength(3);
    // The view follows the new team's tabs as they open, not the fallback to the
    // first tab that closing the old team's active tab asked for meanwhile.
    expect(await page.textContent('#tab-bar .tab.active .tab-title')).toBe('Codex · gpt-5');
    const lastAttach = sent.filter((m) => m.type === 'attach').at(-1);
    expect(lastAttach?.sessionId).toBe(await page.evaluate(() => localStorage.getItem('qv-active')));
    await saveScreenshot(page, 'team-relaunched');
    expect(errors).toEqual([]);
  });

  it('launched while the server is away says so, and posts, closes and opens nothing', async () => {
    const agents = fakeAgents(['claude', 'codex']);
    server = await startServer({ env: agents.env });
    const { page, sent } = await openTeamPage();
    await openDialog(page);
    await page.fill('#team-goal', 'Nobody home');
    await server.stop();
    server = null;
    await waitFor(async () => (await page.textContent('#status-text')) !== 'Connected', { timeout: 10000, what: 'the page to see the loss' });
    const from = (await notices(page)).length;
    const sentFrom = sent.length;
    await page.click('#btn-team-launch');
    await waitFor(async () => (await notices(page)).slice(from).length > 0, { what: 'a notice' });
    expect((await notices(page)).slice(from)).toEqual(['Not connected — team not launched']);
    expect(await page.evaluate(() => document.getElementById('toast').classList.contains('failure'))).toBe(true);
    expect(sent.slice(sentFrom)).toEqual([]);
    expect(await page.isVisible('#swarm-team-modal')).toBe(true);
    expect(await page.evaluate(() => window.swarmState.active)).toBe(false);

    // The quick launch keeps its bar and the goal typed into it.
    await page.click('#btn-team-modal-close');
    await page.click('#btn-swarm-room-quick');
    await page.fill('#swarm-quick-input', 'Still nobody home');
    // A mark in the record, so that the same text shown again counts as a notice of its own.
    const quickFrom = await page.evaluate(() => window.__notices.push('(quick launch)'));
    await page.click('#btn-swarm-quick-go');
    await waitFor(async () => (await notices(page)).length > quickFrom, { what: 'the quick launch notice' });
    expect((await notices(page)).slice(quickFrom)).toEqual(['Not connected — team not launched']);
    expect(await page.isVisible('#swarm-room-quickbar')).toBe(true);
    expect(await page.inputValue('#swarm-quick-input')).toBe('Still nobody home');
    expect(sent.slice(sentFrom)).toEqual([]);
  });

  it('shows a session an agent opened through the MCP server without leaving the current tab', async () => {
    const agents = fakeAgents(['codex']);
    server = await startServer({ env: agents.env });
    const { page } = await openTeamPage();
    const activeBefore = await page.evaluate(() => document.querySelector('#tab-bar .tab.active')?.dataset.sessionId);
    const client = new Client({ name: 'team-test', version: '1' });
    await client.connect(
      new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${server.port}/api/mcp`), {
        requestInit: { headers: { 'X-Orvex-Token': server.secret } },
      }),
    );
    try {
      const result = await client.callTool({ name: 'swarm_spawn', arguments: { agents: [{ vendor: 'codex', model: 'gpt-5.4', prompt: 'Review' }] } });
      expect(result.isError).not.toBe(true);
    } finally {
      await client.close();
    }
    await waitFor(async () => (await notices(page)).includes('MCP opened tab: Codex · gpt-5.4'), { timeout: 10000, what: 'the MCP notice' });
    await waitFor(async () => (await tabTitles(page)).includes('Codex · gpt-5.4'), { what: 'the new tab' });
    expect(await page.evaluate(() => document.querySelector('#tab-bar .tab.active')?.dataset.sessionId)).toBe(activeBefore);
    await waitFor(() => turnsOf(agents.events(), 'codex').length === 1, { timeout: 30000, what: 'the prompt' });
  });

  it('pastes into a tool that never shows a ready marker at the deadline, and only then', async () => {
    const agents = fakeAgents(['claude', 'copilot']);
    server = await startServer({ env: { ...agents.env, ORVEX_FAKE_COPILOT_SCENARIO: 'never-ready' } });
    const { page } = await openTeamPage();
    await openDialog(page);
    await page.fill('#team-goal', 'Wait for it');
    await page.click('#team-workers .team-worker:nth-child(1) .team-worker-remove');
    await page.selectOption('#team-workers .team-worker .team-worker-vendor', 'copilot');
    await page.click('#btn-team-launch');
    await waitFor(() => turnsOf(agents.events(), 'claude').length === 1, { timeout: 30000, what: "the lead's prompt" });
    await waitFor(() => turnsOf(agents.events(), 'copilot').length === 1, { timeout: 45000, interval: 250, what: "the worker's prompt" });
    const events = agents.events();
    const start = (v) => events.find((e) => e.vendor === v && e.event === 'start');
    expect(start('copilot').args).toEqual(['--yolo', '--model', 'gpt-5.2']);
    // The marker-less tool waited out the 25 s; the ready one was served at once.
    expect(turnsOf(events, 'copilot')[0].at - start('copilot').at).toBeGreaterThan(22000);
    expect(turnsOf(events, 'claude')[0].at - start('claude').at).toBeLessThan(15000);
    expect(turnsOf(events, 'copilot')[0].text).toMatch(/^You are Copilot in OrvexLine ZazivIraz "team-/);
  }, 70000);
});
