// Drives the real tamblet binary through WebKitWebDriver: each session starts the program
// with its own HOME and data folders, so tests never share stored state by accident.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BIN = process.env.TAMBLET_BIN;
if (!BIN) throw new Error('TAMBLET_BIN must name the tamblet binary');

export const START_PAGE = 'tamblet://localhost/index.html';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh home for one or more runs of the program: HOME and the XDG folders inside it.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'tamblet-desktop-'));
  for (const d of ['data', 'cache', 'config', 'tmp']) mkdirSync(join(home, d));
  return home;
}

function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    TMPDIR: join(home, 'tmp'),
  };
}

// Starts WebKitWebDriver and a session that launches the program. `env` is added to the
// program's environment. The program opens its start page by itself; `navigate` loads it
// once more through the driver, so pass false to see the page exactly as the program
// started it (its first start, say).
// The program is a single-instance application: while one run is still alive on the test
// bus, the next launch would only wake it. So every run is tagged on its command line (the
// program ignores the extra argument) and made to end before the next one starts.
async function endProgram(tag) {
  const alive = () => spawnSync('pgrep', ['-f', '--', tag]).status === 0;
  for (let i = 0; i < 50 && alive(); i++) await sleep(100);
  if (!alive()) return;
  spawnSync('pkill', ['-TERM', '-f', '--', tag]);
  for (let i = 0; i < 30 && alive(); i++) await sleep(100);
  if (alive()) spawnSync('pkill', ['-KILL', '-f', '--', tag]);
}

export async function startApp({ home = makeHome(), env = {}, navigate = true } = {}) {
  const port = await freePort();
  const runTag = `--test-run=${home}:${port}`;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...homeEnv(home), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErr = '';
  driver.stderr.on('data', (d) => { driverErr += d; });
  const base = `http://127.0.0.1:${port}`;

  const call = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) {
      const err = new Error(`${json.value.error}: ${json.value.message}`);
      err.webdriver = json.value;
      throw err;
    }
    return json.value;
  };

  for (let i = 0; ; i++) {
    try {
      await call('GET', '/status');
      break;
    } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${driverErr}`);
      await sleep(100);
    }
  }

  const session = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: BIN, args: ['--automation', runTag] },
      },
    },
  });
  const sid = session.sessionId;
  const s = (path) => `/session/${sid}${path}`;

  const app = {
    home,
    call,
    async navigate(url = START_PAGE) { await call('POST', s('/url'), { url }); },
    url: () => call('GET', s('/url')),
    title: () => call('GET', s('/title')),
    // Runs a function body in the page; `args` become `arguments`.
    exec: (script, args = []) => call('POST', s('/execute/sync'), { script, args }),
    // Runs an async function body; the last argument is the callback to finish with.
    execAsync: (script, args = []) => call('POST', s('/execute/async'), { script, args }),
    screenshot: () => call('GET', s('/screenshot')),
    windowRect: () => call('GET', s('/window/rect')),
    async waitFor(script, { timeout = 10000, args = [] } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await app.exec(script, args);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(50);
      }
    },
    async quit() {
      try { await call('DELETE', s('')); } catch { /* the program may already be gone */ }
      driver.kill();
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.on('exit', r)));
      await endProgram(runTag);
    },
  };
  await app.call('POST', s('/timeouts'), { script: 20000 });
  if (navigate) await app.navigate();
  await app.waitFor('return location.href === arguments[0] && document.readyState === "complete"', { args: [START_PAGE] });
  return app;
}
