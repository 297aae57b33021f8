// `make run` without a display: starts OrvexLine on the virtual display that
// scripts/desktop-session provides, saves <build>/screenshots/run.png once the
// page is up, and keeps the app running until interrupted.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
const binary = path.join(build, 'bin', 'orvexline');
const shot = path.join(build, 'screenshots', 'run.png');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!fs.existsSync(binary)) {
  console.error(`run: ${binary} is missing; run "make build" first`);
  process.exit(1);
}

const env = { ...process.env };
delete env.ORVEX_AUTOMATION;
const app = spawn(binary, [], { env, stdio: 'inherit' });
let ended = false;
app.on('exit', (code, signal) => {
  ended = true;
  console.log(`run: OrvexLine ended (${signal || `status ${code}`})`);
  process.exit(code ?? 1);
});

function childrenOf(pid) {
  const kids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) kids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return kids;
}

// The window's page is up once the web process has a rendering child and the
// splash has had its time; the companion server probe takes up to ~6 s.
async function waitForPage() {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline && !ended) {
    const webProcess = childrenOf(app.pid).some((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
      } catch {
        return false;
      }
    });
    if (webProcess) break;
    await sleep(200);
  }
  await sleep(5000);
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    if (!ended) app.kill('SIGTERM');
  });
}

await waitForPage();
if (!ended) {
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  const taken = spawnSync('import', ['-window', 'root', shot], { stdio: 'inherit' });
  if (taken.status === 0) console.log(`run: screenshot saved to ${shot}`);
  else console.log('run: could not take a screenshot (imagemagick "import")');
  console.log('run: OrvexLine is running on the virtual display; press Ctrl+C to end it.');
}
