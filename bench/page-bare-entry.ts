// Bare xterm.js in the same browser: the reference for the page benchmark.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';

const terminal = new Terminal({ cursorBlink: true, fontSize: 14, fontFamily: 'monospace', allowProposedApi: true });
const fit = new FitAddon();
terminal.open(document.getElementById('terminal')!);
terminal.loadAddon(fit);
fit.fit();

declare global {
  interface Window {
    __bareBench?: { run(chunks: string[]): Promise<number>; resize(cols: number, rows: number): void };
  }
}

window.__bareBench = {
  resize: (cols, rows) => terminal.resize(cols, rows),
  run(chunks) {
    terminal.reset();
    return new Promise((resolve) => {
      const started = performance.now();
      for (const data of chunks) terminal.write(data);
      terminal.write('', () => resolve(performance.now() - started));
    });
  },
};
