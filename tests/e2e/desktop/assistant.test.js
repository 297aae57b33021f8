// The assistant inside the real desktop window: its page asks the stand-in
// Ollama across origins, and the answer's run button types into the shell.
// Where the test may run a server as another user, one squats the port on
// ::1, which the window's engine tries first for "localhost": it must get nothing.
import { afterAll, beforeAll, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, ROOT, saveViewShot, startApp, stopApp } from './harness.js';
import { chatPiece, donePiece, model, startFakeOllama, startForeignOllama, toolCallPiece } from '../../fakes/ollama.mjs';

let ollama;
let squatter = null;
let app;

async function ownBesideSquatter() {
  for (let attempt = 0; ; attempt += 1) {
    const foreign = await startForeignOllama({ host: '::1' });
    try {
      return [await startFakeOllama({ port: foreign.port, hosts: ['127.0.0.1'], models: [model('gemma4:e2b')] }), foreign];
    } catch (err) {
      await foreign.stop();
      if (attempt === 5) throw err;
    }
  }
}

beforeAll(async () => {
  if (process.getuid() === 0) [ollama, squatter] = await ownBesideSquatter();
  else ollama = await startFakeOllama({ models: [model('gemma4:e2b')] });
  const home = makeHome();
  fs.writeFileSync(path.join(home, '.bashrc'), "PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n");
  app = await startApp({
    home,
    env: { SHELL: '/bin/bash', OLLAMA_HOST: `localhost:${ollama.port}`, ORVEX_SERVER_JS: path.join(ROOT, 'server.js') },
  });
  await app.session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"');
});

afterAll(async () => {
  await stopApp(app);
  await Promise.all([ollama?.stop(), squatter?.stop()]);
});

it('chats with the local Ollama from the window and runs the proposed command', async () => {
  const { session } = app;
  // A first visit plays the splash; the screenshot should show the panel.
  await session.waitFor('return document.getElementById("splash") === null', { timeout: 12000 });
  await session.execute('document.getElementById("btn-ai").click()');
  await session.waitFor('return document.getElementById("ai-model-current").textContent === "gemma4:e2b"');
  expect(await session.execute('return document.getElementById("ai-dot").className')).toBe('ai-dot online');
  ollama.replies.push({ chunk: 9, parts: [chatPiece('Here you go:'), toolCallPiece({ command: 'echo DESK_$((40+2))' }), donePiece] });
  const input = await session.find('#ai-input');
  await session.sendKeys(input, 'say the answer\uE007');
  await session.waitFor('return document.querySelectorAll("#ai-messages .ai-exec").length === 1').catch(async (err) => {
    const shown = await session.execute('return document.getElementById("ai-messages").innerText');
    throw new Error(`${err.message.slice(0, 120)}; panel: ${shown}; requests: ${JSON.stringify(ollama.requests.map((r) => [r.method, r.path, r.origin]))}`);
  });
  const request = ollama.chatRequests().at(-1);
  expect(request.model).toBe('gemma4:e2b');
  expect(request.messages.at(-1).content).toMatch(/say the answer$/);
  expect(ollama.requests.find((r) => r.path === '/api/chat').origin).toBeTruthy();
  await saveViewShot(session, 'desktop-assistant-chat.png');
  await session.execute('document.querySelector("#ai-messages .ai-exec").click()');
  await session.waitFor(
    'return Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent).some((t) => /^DESK_42/.test(t))',
  );
  expect(squatter?.requests ?? []).toEqual([]);
});
