// Opening and saving documents through the real binary: the host writes and reads real files,
// and the native file chooser is driven with real key presses.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { startApp } from './harness.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// GTK's own chooser, shown inside the program, rather than a desktop portal's.
const ENV = { GTK_USE_PORTAL: '0', NO_AT_BRIDGE: '1' };

// Starts a page call without waiting; its answer lands in window.__answer.
const START = `
  const [fn, args] = arguments;
  const [owner, name] = fn.split('.');
  window.__answer = undefined;
  Promise.resolve(window[owner][name](...args))
    .then((v) => { window.__answer = ['ok', v ?? null]; }, (e) => { window.__answer = ['err', e]; });
  return true;`;

const INVOKE = `
  const [cmd, args, done] = arguments;
  window.tambletShell.invoke(cmd, args).then((v) => done(['ok', v]), (e) => done(['err', e]));`;

async function visibleWindows(name) {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', name]).catch(() => ({ stdout: '' }));
  return out.stdout.split('\n').filter(Boolean);
}

// The chooser is the visible window that was not there before; it carries the program's name.
async function waitForDialog(known) {
  for (let i = 0; i < 100; i++) {
    const fresh = (await visibleWindows('^Tamblet$')).filter((id) => !known.includes(id));
    if (fresh.length) return fresh.at(-1);
    await sleep(100);
  }
  throw new Error('no file dialog appeared');
}

// Ctrl+L opens the chooser's location field in both modes; typing a whole path there and
// pressing Return picks that file. The field completes names from each folder once it has
// loaded, so typing pauses after every folder: a completion that arrives mid-word garbles
// the path.
async function choosePath(id, path) {
  await run('xdotool', ['windowfocus', '--sync', id]);
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
  await sleep(200);
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  for (const part of path.split(/(?<=\/)/)) {
    await run('xdotool', ['type', '--delay', '15', part]);
    await sleep(250);
  }
  await run('xdotool', ['key', '--clearmodifiers', 'Return']);
}

async function cancelDialog(id) {
  await run('xdotool', ['windowfocus', '--sync', id]);
  await run('xdotool', ['key', '--clearmodifiers', 'Escape']);
}

describe('document files in the shell', () => {
  let app;
  let dir;
  let mainWindows;
  const dirs = [];
  before(async () => {
    app = await startApp({ env: ENV });
    mainWindows = await visibleWindows('^Tamblet$');
  });
  after(async () => {
    await app?.quit();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });
  beforeEach(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tamblet-files-'));
    dirs.push(dir);
    await app.exec('window.tamblet.newDocument(); window.tamblet.clearToasts(); return true');
  });

  // Runs a page function that shows a dialog, lets `drive` answer it, and returns the answer.
  async function withDialog(fn, args, drive) {
    await app.exec(START, [fn, args]);
    await drive(await waitForDialog(mainWindows));
    await app.waitFor('return window.__answer !== undefined');
    return app.exec('return window.__answer');
  }

  const pageState = () => app.exec(`const t = window.tamblet;
    return { path: t.currentFilePath, title: document.title, toasts: t.recentToasts(),
             project: t.state.project.title, view: { ...t.view } };`);

  test('save_doc with a path writes the bytes as given, with no dialog', async () => {
    const cases = [
      ['crlf.md', '# Shop\r\n\r\n## Block: Cart\r\n'],
      ['tail.md', '# Shop\n- no final newline'],
      ['bom.md', '\uFEFF# Café 🐦\n'],
    ];
    for (const [name, text] of cases) {
      const path = join(dir, name);
      assert.deepEqual(await app.execAsync(INVOKE, ['save_doc', { path, text }]), ['ok', path], name);
      assert.equal(readFileSync(path, 'utf8'), text, name);
    }
    assert.deepEqual(await visibleWindows('^Tamblet$'), mainWindows);
  });

  test('Save with a current file writes the document there and names it in the title', async () => {
    const path = join(dir, 'shop.md');
    await app.exec(`const t = window.tamblet;
      t.state.project.title = 'Shop'; t.setCurrentFile(arguments[0]); return true;`, [path]);
    assert.deepEqual(await app.execAsync(`const done = arguments[0];
      window.tamblet.nativeSave().then(() => done(true), (e) => done(String(e)));`), true);
    const expected = await app.exec('return window.tamblet.serializeMarkdown()');
    assert.equal(readFileSync(path, 'utf8'), expected);
    const s = await pageState();
    assert.equal(s.path, path);
    assert.equal(s.title, 'Tamblet — shop.md');
    assert.deepEqual(s.toasts, ['Saved shop.md']);
  });

  test('a failed save says why and keeps the current file', async () => {
    const path = join(dir, 'gone', 'shop.md');
    await app.exec('window.tamblet.setCurrentFile(arguments[0]); return true', [path]);
    await app.execAsync(`const done = arguments[0];
      window.tamblet.nativeSave().then(() => done(true), (e) => done(String(e)));`);
    const s = await pageState();
    assert.deepEqual(s.toasts, ['Save failed: No such file or directory (os error 2)']);
    assert.equal(s.path, path);
    assert.equal(s.title, 'Tamblet — shop.md');
  });

  test('Open shows the chooser; the chosen file becomes the document and the current file', async () => {
    const path = join(dir, 'birds nest.md');
    writeFileSync(path, '# Nest\n\n## Bucket: Twigs\n');
    await app.exec('const v = window.tamblet.view; v.tx = 50; v.ty = -20; v.scale = 2; return true');
    const answer = await withDialog('tamblet.nativeOpen', [], (id) => choosePath(id, path));
    assert.deepEqual(answer, ['ok', null]);
    const s = await pageState();
    assert.equal(s.project, 'Nest');
    assert.equal(s.path, path);
    assert.equal(s.title, 'Tamblet — birds nest.md');
    assert.deepEqual(s.toasts, ['Opened birds nest.md']);
    assert.deepEqual(s.view, { tx: 0, ty: 0, scale: 1 });
  });

  test('open_doc answers the chosen path and text, and null when cancelled', async () => {
    const path = join(dir, 'lines.md');
    const text = '# Lines\r\nno final newline';
    writeFileSync(path, text);
    assert.deepEqual(
      await withDialog('tambletShell.invoke', ['open_doc', {}], (id) => choosePath(id, path)),
      ['ok', { path, text }]);
    assert.deepEqual(await withDialog('tambletShell.invoke', ['open_doc', {}], cancelDialog), ['ok', null]);
  });

  test('cancelling Open says nothing and keeps the document and its file', async () => {
    const path = join(dir, 'kept.md');
    await app.exec(`const t = window.tamblet;
      t.state.project.title = 'Kept'; t.setCurrentFile(arguments[0]); return true;`, [path]);
    await withDialog('tamblet.nativeOpen', [], cancelDialog);
    const s = await pageState();
    assert.deepEqual([s.project, s.path, s.title, s.toasts], ['Kept', path, 'Tamblet — kept.md', []]);
  });

  test('opening a file that is not UTF-8 fails and changes nothing', async () => {
    const path = join(dir, 'latin1.md');
    writeFileSync(path, Buffer.from('# Caf\xe9\n', 'latin1'));
    await withDialog('tamblet.nativeOpen', [], (id) => choosePath(id, path));
    const s = await pageState();
    assert.deepEqual(s.toasts, ['Open failed: stream did not contain valid UTF-8']);
    assert.equal(s.path, null);
    assert.equal(s.title, 'Tamblet');
  });

  test('an export is saved where chosen and never becomes the current file', async () => {
    const current = join(dir, 'shop.md');
    const target = join(dir, 'shop-brief.md');
    await app.exec('window.tamblet.setCurrentFile(arguments[0]); return true', [current]);
    // downloadText returns at once; the toast tells when the host has written the file.
    const answer = await withDialog('tamblet.downloadText', ['shop-brief.md', '# Brief\n'],
      (id) => choosePath(id, target));
    assert.deepEqual(answer, ['ok', null]);
    await app.waitFor('return window.tamblet.lastToast() === "Saved shop-brief.md"');
    assert.equal(readFileSync(target, 'utf8'), '# Brief\n');
    assert.equal(existsSync(current), false);
    const s = await pageState();
    assert.equal(s.path, current);
    assert.equal(s.title, 'Tamblet — shop.md');
  });

  test('Save As with the dialog cancelled writes nothing and stays silent', async () => {
    await withDialog('tamblet.nativeSaveAs', [], cancelDialog);
    const s = await pageState();
    assert.deepEqual([s.path, s.title, s.toasts], [null, 'Tamblet', []]);
  });
});
