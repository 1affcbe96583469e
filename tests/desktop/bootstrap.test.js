// The page's wiring to the real shell: native menu items reach their page actions, and the
// update check says it is checking before the host's own message box takes over.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { startApp } from './harness.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const activate = (action) => run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet',
  '--object-path', '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate', action, '[]', '{}']);

async function visibleWindows() {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', '.']).catch(() => ({ stdout: '' }));
  return out.stdout.split('\n').filter(Boolean);
}

async function waitForNewWindow(known) {
  for (let i = 0; i < 100; i++) {
    const fresh = (await visibleWindows()).filter((id) => !known.includes(id));
    if (fresh.length) return fresh.at(-1);
    await sleep(100);
  }
  throw new Error('no message box appeared');
}

const DESIGN = `
  const t = window.tamblet;
  return { title: t.state.project.title, packages: t.state.packages.map((p) => p.name), blocks: t.state.blocks.length };`;

describe('the page wired to the shell', () => {
  let app;
  // An http address is refused by the update flow before any request, so nothing leaves the machine.
  before(async () => { app = await startApp({ env: { TAMBLET_BASE_URL: 'http://127.0.0.1:1' } }); });
  after(async () => { await app?.quit(); });

  test('the menu stands in for the document buttons', async () => {
    assert.deepEqual(await app.exec(`return {
      inShell: document.body.classList.contains('in-shell'),
      hidden: ['btn-new', 'btn-import-wrap'].map((id) => getComputedStyle(document.getElementById(id)).display),
    }`), { inShell: true, hidden: ['none', 'none'] });
  });

  test('New gives one empty bucket "Zero", and Load Example brings the welcome design back', async () => {
    await activate('new');
    await app.waitFor('return window.tamblet.state.blocks.length === 0');
    assert.deepEqual(await app.exec(DESIGN), { title: '', packages: ['Zero'], blocks: 0 });
    await activate('load_example');
    await app.waitFor('return window.tamblet.state.blocks.length === 5');
    assert.equal((await app.exec(DESIGN)).title, 'Birds');
  });

  test('Check for Updates says so, then the host reports the refused check in a message box', async () => {
    const known = await visibleWindows();
    await app.exec('window.tamblet.clearToasts(); return true');
    await activate('check_update');
    await app.waitFor('return window.tamblet.recentToasts().includes("Checking for updates…")');
    const box = await waitForNewWindow(known);
    await run('xdotool', ['windowfocus', '--sync', box]);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);
    for (let i = 0; (await visibleWindows()).some((id) => !known.includes(id)); i++) {
      if (i > 50) assert.fail('the message box stayed open');
      await sleep(100);
    }
    // The host took the check; a failure after that is the message box's to report.
    assert.deepEqual(await app.exec('return window.tamblet.recentToasts()'), ['Checking for updates…']);
  });

  test('Ctrl+R leaves the page as it is and Ctrl+Shift+R loads it afresh', async () => {
    await app.exec('window.__marker = "kept"; return true');
    const key = (combo) => run('xdotool', ['search', '--onlyvisible', '--name', '^Tamblet$', 'windowfocus',
      'key', '--clearmodifiers', combo]);
    await key('ctrl+r');
    await sleep(500);
    assert.equal(await app.exec('return window.__marker ?? null'), 'kept');
    await key('ctrl+shift+r');
    await app.waitFor('return window.__marker === undefined && document.readyState === "complete"');
    assert.equal(await app.exec('return document.body.classList.contains("in-shell")'), true);
  });
});
