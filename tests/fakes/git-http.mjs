// A git repository served over loopback HTTP the "dumb" way (static files
// after `git update-server-info`), so `git clone http://127.0.0.1:…/repo.git`
// works without a network.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const git = (args, cwd) => execFileSync('git', args, { cwd, stdio: 'pipe', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: cwd } });

/** Serves a bare repository holding `files`; resolves with {url, close()}. */
export async function serveGitRepo(files = { 'README.md': '# demo\n' }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-git-'));
  const work = path.join(root, 'work');
  fs.mkdirSync(work);
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(work, name)), { recursive: true });
    fs.writeFileSync(path.join(work, name), text);
  }
  git(['init', '-q', '-b', 'main'], work);
  git(['add', '.'], work);
  git(['-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'start'], work);
  git(['clone', '-q', '--bare', work, path.join(root, 'repo.git')], root);
  git(['update-server-info'], path.join(root, 'repo.git'));
  const server = http.createServer((req, res) => {
    const file = path.join(root, path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!file.startsWith(path.join(root, 'repo.git')) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/repo.git`,
    close: () =>
      new Promise((resolve) => {
        server.close(() => {
          fs.rmSync(root, { recursive: true, force: true });
          resolve();
        });
        server.closeAllConnections();
      }),
  };
}
