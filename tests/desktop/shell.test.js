// The real binary on a private X server: window, bridge, menu, events, storage, navigation.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { makeHome, startApp } from './harness.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Invokes a host command from the page; resolves to ['ok', value] or ['err', error].
const INVOKE = `
  const [cmd, args, done] = arguments;
  window.tambletShell.invoke(cmd, args).then((v) => done(['ok', v]), (e) => done(['err', e]));`;

async function visibleWindows() {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', '.']).catch(() => ({ stdout: '' }));
  return out.stdout.split('\n').filter(Boolean);
}

// A menu item also starts its page action, and some of those show a native dialog or
// message box: closes every visible window that was not there before, until none is left.
async function closeNewWindows(known) {
  for (let quiet = 0; quiet < 5;) {
    const fresh = (await visibleWindows()).filter((id) => !known.includes(id));
    if (!fresh.length) {
      quiet++;
      await sleep(100);
      continue;
    }
    quiet = 0;
    await run('xdotool', ['windowfocus', fresh.at(-1)]).catch(() => {});
    await sleep(100);
    await run('xdotool', ['key', '--clearmodifiers', 'Escape']);
    await sleep(200);
  }
}

const LISTEN_MENU = `
  window.__stopMenus?.();
  window.__menus = [];
  window.__stopMenus = window.tambletShell.listen('menu', (id) => window.__menus.push(id));
  return true;`;

describe('the shell window', () => {
  let app;
  // Check for Updates then fails at once, with no network, instead of asking the real server.
  before(async () => { app = await startApp({ env: { TAMBLET_BASE_URL: 'http://127.0.0.1:1' } }); });
  after(async () => { await app?.quit(); });

  test('opens at 1320 × 860 on the app page in shell mode', async () => {
    assert.equal(await app.url(), 'tamblet://localhost/index.html');
    assert.equal(await app.title(), 'Tamblet');
    assert.equal(await app.exec('return window.tamblet.IN_SHELL'), true);
    const rect = await app.windowRect();
    assert.deepEqual([rect.width, rect.height], [1320, 860]);
    // The menu bar takes its share of the window; the page gets the full width.
    assert.equal(await app.exec('return innerWidth'), 1320);
  });

  test('the bridge refuses what it does not know, and says why', async () => {
    const cases = [
      ['no_such_command', {}, 'command no_such_command not found'],
      ['start_drag', {}, 'no pointer button is held'],
      ['open_url', { url: 'file:///etc/passwd' }, 'url not allowed: file:///etc/passwd'],
      ['open_url', {}, 'invalid args for command `open_url`: missing key `url`'],
      ['chat', { req: { message: 'hi' } }, 'invalid args for command `chat`: key `req`: missing key `doc`'],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await app.execAsync(INVOKE, [cmd, args]), ['err', error], cmd);
    }
    const raw = await app.execAsync(`
      const done = arguments[0];
      const post = (m) => window.webkit.messageHandlers.tamblet.postMessage(m);
      Promise.all([post('not json'), post('[1]'), post(JSON.stringify({ cmd: 'chat', args: 5 }))])
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(raw.map((r) => JSON.parse(r).error), [
      'command message is not valid JSON',
      'command message must be a JSON object',
      'arguments of command `chat` must be a JSON object, got number',
    ]);
    // Still alive and answering.
    assert.deepEqual(await app.execAsync(INVOKE, ['no_such_command', {}]),
      ['err', 'command no_such_command not found']);
  });

  test('Save As… reaches a page listener by its action and by Ctrl+Shift+S', async () => {
    const known = await visibleWindows();
    await app.exec(LISTEN_MENU);
    await run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet',
      '--object-path', '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate',
      'save_as', '[]', '{}']);
    await app.waitFor('return window.__menus.length === 1');
    await closeNewWindows(known);
    await run('xdotool', ['search', '--onlyvisible', '--name', '^Tamblet$', 'windowfocus',
      'key', '--clearmodifiers', 'ctrl+shift+s']);
    await app.waitFor('return window.__menus.length === 2');
    await closeNewWindows(known);
    assert.deepEqual(await app.exec('return window.__menus'), ['save_as', 'save_as']);
  });

  test('every custom item sends its own id', async () => {
    const known = await visibleWindows();
    await app.exec(LISTEN_MENU);
    const ids = ['new', 'open', 'save', 'export_brief', 'docs', 'load_example', 'check_update'];
    for (const id of ids) {
      await run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet',
        '--object-path', '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate',
        id, '[]', '{}']);
    }
    await app.waitFor(`return window.__menus.length === ${ids.length}`);
    await closeNewWindows(known);
    assert.deepEqual(await app.exec('return window.__menus'), ids);
  });

  test('a removed listener hears nothing more', async () => {
    await app.exec(`
      window.__heard = [];
      const stop = window.tambletShell.listen('menu', (id) => window.__heard.push(id));
      window.__stop = stop;
      return true;`);
    await run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet', '--object-path',
      '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate', 'new', '[]', '{}']);
    await app.waitFor('return window.__heard.length === 1');
    await app.exec('window.__stop(); return true');
    await run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet', '--object-path',
      '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate', 'new', '[]', '{}']);
    await sleep(400);
    assert.deepEqual(await app.exec('return window.__heard'), ['new']);
  });

  test('the Edit items act on the focused field of the page', async () => {
    await app.exec(`
      const input = document.createElement('input');
      input.id = 'edit-probe';
      input.value = 'hello';
      document.body.append(input);
      input.focus();
      input.setSelectionRange(5, 5);
      return true;`);
    const activate = (action) => run('gdbus', ['call', '--session', '--dest', 'dev.tamblet.Tamblet',
      '--object-path', '/dev/tamblet/Tamblet', '--method', 'org.gtk.Actions.Activate', action, '[]', '{}']);
    await activate('select_all');
    await app.waitFor('const i = document.getElementById("edit-probe"); return i.selectionStart === 0 && i.selectionEnd === 5');
    await activate('copy');
    await app.exec('document.getElementById("edit-probe").setSelectionRange(5, 5); return true');
    await activate('paste');
    await app.waitFor('return document.getElementById("edit-probe").value === "hellohello"');
    await activate('undo');
    await app.waitFor('return document.getElementById("edit-probe").value === "hello"');
    await app.exec('document.getElementById("edit-probe").remove(); return true');
  });

  test('the view never leaves the app page', async () => {
    await app.exec('location.href = "https://example.com/"; return true');
    await sleep(500);
    await app.exec('location.href = "file:///etc/hostname"; return true');
    await sleep(500);
    assert.equal(await app.url(), 'tamblet://localhost/index.html');
    assert.equal(await app.exec('return window.tamblet.IN_SHELL'), true);
  });
});

describe('start-up without a display', () => {
  test('says so in one line and exits with status 101', async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = await run(process.env.TAMBLET_BIN, [], { env }).then(
      () => ({ code: 0, stderr: '' }), (e) => e);
    assert.equal(result.code, 101);
    assert.equal(result.stderr,
      'error while running Tamblet: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n');
  });
});

describe('local storage', () => {
  test('a value written in one run is read in the next', async () => {
    const home = makeHome();
    const first = await startApp({ home });
    await first.exec('localStorage.setItem("tamblet.test", "kept"); return true');
    await first.quit();
    const second = await startApp({ home });
    try {
      assert.equal(await second.exec('return localStorage.getItem("tamblet.test")'), 'kept');
    } finally {
      await second.quit();
    }
  });
});

// A stand-in for the assistant: streams a reply and a tool call, then edits the document.
function fakeClaude(dir) {
  const bin = join(dir, 'claude');
  const line = (o) => `printf '%s\\n' '${JSON.stringify(o)}'`;
  const delta = (text) => line({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } } });
  writeFileSync(bin, [
    '#!/bin/sh',
    line({ type: 'system', subtype: 'init', session_id: 'sess-1' }),
    delta('Adding '),
    line({ type: 'stream_event', event: { type: 'content_block_start', index: 1, content_block: { type: 'tool_use', id: 't1', name: 'Edit' } } }),
    "printf '\\n## Block: Cache\\n' >> current.md",
    delta('a cache.'),
    line({ type: 'result', subtype: 'success', result: 'Adding a cache.', session_id: 'sess-2' }),
    '',
  ].join('\n'));
  chmodSync(bin, 0o755);
  return bin;
}

describe('one assistant turn through the real bridge', () => {
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tamblet-fake-claude-'));
    app = await startApp({ env: { CLAUDE_BIN: fakeClaude(dir) } });
  });
  after(async () => { await app?.quit(); });

  test('the page hears text, tool and done in order, from the turn thread', async () => {
    assert.deepEqual(await app.execAsync(INVOKE, ['claude_available', {}]), ['ok', true]);
    const events = await app.execAsync(`
      const done = arguments[0];
      const seen = [];
      const stop = window.tambletShell.listen('chat-event', (e) => {
        seen.push(e);
        if (e.type === 'done') { stop(); done(seen); }
      });
      window.tambletShell.invoke('chat', { req: {
        message: 'add a cache', doc: '# Shop\\n', path: null, model: 'sonnet', effort: 'low',
        sessionId: null, attachments: [] } }).then((v) => { if (v !== null) done(['bad answer', v]); },
        (e) => done(['rejected', e]));`);
    assert.deepEqual(events.map((e) => e.type), ['text', 'tool', 'text', 'done']);
    assert.equal(events[0].text, 'Adding ');
    assert.equal(events[1].name, 'Edit');
    const doneEvent = events.at(-1);
    assert.equal(doneEvent.sessionId ?? doneEvent.session_id, 'sess-2');
    assert.equal(doneEvent.changed, true);
    assert.equal(doneEvent.doc ?? doneEvent.text, '# Shop\n\n## Block: Cache\n');
  });
});
