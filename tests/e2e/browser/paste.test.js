// A large paste in the real page, through the WebSocket road to a real shell:
// it must arrive whole and in order, however the transport cuts it up.
import crypto from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { commandLine, processTree } from '../../../companion/tests/support.js';
import { screenRows, startApp, waitFor, waitScreen } from './harness.js';



let app;
beforeAll(async () => {
  app = await startApp({
    initScript: () => {
      localStorage.setItem('qv-splash-seen', '1');
    },
  });
});
afterAll(async () => {
  await app?.stop();
});

describe('a paste on the companion server road', () => {
  it('arrives whole and in order at the shell: 4 MiB', async () => {
    const { page, server } = app;
    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
    await waitScreen(page, /[$#] *$/m);
    const size = 4 * 1024 * 1024;
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type(`stty raw -echo; head -c ${size} | sha256sum; stty sane`);
    await page.keyboard.press('Enter');
    await waitFor(() => processTree(server.pid).some((pid) => commandLine(pid)[0] === 'head'), { what: 'head to read' });

    // Numbered lines, so a lost, doubled or swapped piece changes the digest.
    const pasted = await page.evaluate((bytes) => {
      let text = '';
      for (let n = 0; text.length < bytes; n += 1) text += `${n}${n % 50 === 49 ? '\n' : ' '}`;
      text = text.slice(0, bytes);
      const clipboardData = new DataTransfer();
      clipboardData.setData('text/plain', text);
      const event = new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true });
      document.querySelector('.xterm-helper-textarea').dispatchEvent(event);
      return text;
    }, size);
    // The terminal sends a pasted line end as the Enter key does.
    const typed = pasted.replace(/\n/g, '\r');
    const digest = crypto.createHash('sha256').update(typed).digest('hex');
    await waitScreen(page, new RegExp(`${digest}  -`), 60000);
    expect(app.errors).toEqual([]);
  }, 90000);
});
