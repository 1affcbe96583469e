// The chat panel in the real binary: a message typed into the panel runs one turn of a
// stand-in `claude` that rewrites the document, and the page ends up showing the new design.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { startApp } from './harness.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const NEW_DOC = '# Shop\n\n## Bucket: Core\nposition: 40, 40\n\n## Block: Cache\nbucket: Core\nposition: 80, 120\n';

// Keeps what it was given (its arguments and the document as the host wrote it), streams a
// reply around an Edit call, and replaces the document in its working folder.
function fakeClaude(dir) {
  const bin = join(dir, 'claude');
  const line = (o) => `printf '%s\\n' '${JSON.stringify(o)}'`;
  const delta = (text) => line({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } } });
  writeFileSync(bin, [
    '#!/bin/sh',
    `printf '%s\\n' "$@" > '${join(dir, 'args.txt')}'`,
    `cp current.md '${join(dir, 'received.md')}'`,
    line({ type: 'system', subtype: 'init', session_id: 'sess-7' }),
    delta('Replacing the design '),
    line({ type: 'stream_event', event: { type: 'content_block_start', index: 1, content_block: { type: 'tool_use', id: 't1', name: 'Edit' } } }),
    `cat > current.md <<'DOC'\n${NEW_DOC}DOC`,
    delta('with a shop.'),
    line({ type: 'result', subtype: 'success', result: 'Replacing the design with a shop.', session_id: 'sess-7' }),
    '',
  ].join('\n'));
  chmodSync(bin, 0o755);
  return bin;
}

async function mainWindow() {
  for (let i = 0; i < 50; i++) {
    const out = await run('xdotool', ['search', '--onlyvisible', '--name', '^Tamblet$']).catch(() => ({ stdout: '' }));
    const ids = out.stdout.split('\n').filter(Boolean);
    if (ids.length) return ids[0];
    await sleep(100);
  }
  throw new Error('the Tamblet window did not show');
}

describe('the chat panel in the desktop window', () => {
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tamblet-chat-panel-'));
    app = await startApp({ env: { CLAUDE_BIN: fakeClaude(dir) } });
  });
  after(async () => {
    await app?.quit();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a typed message runs a turn that edits the document, and the page shows the new design', async () => {
    await app.waitFor('return document.body.classList.contains("chat-ready")');
    const sent = await app.exec(`
      Object.assign(window.tamblet.view, { tx: 21, ty: 13, scale: 0.8 });
      document.getElementById('chat-tab').click();
      return window.tamblet.serializeMarkdown();`);
    await app.waitFor('return document.activeElement && document.activeElement.id === "chat-text"');

    const win = await mainWindow();
    await run('xdotool', ['windowfocus', '--sync', win]);
    await run('xdotool', ['type', '--delay', '20', 'make it a shop']);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);

    await app.waitFor('return window.tamblet.state.blocks.some((b) => b.name === "Cache") && !window.tamblet.chat.chatBusy', { timeout: 20000 });
    const seen = await app.exec(`
      const t = window.tamblet;
      return {
        title: t.state.project.title,
        buckets: t.state.packages.map((p) => p.name),
        blocks: t.state.blocks.map((b) => b.name),
        view: { tx: t.view.tx, ty: t.view.ty, scale: t.view.scale },
        session: t.chat.chatSessionId,
        toast: t.lastToast(),
        text: document.getElementById('chat-text').value,
        log: [...document.querySelectorAll('#chat-log > .msg')].map((m) => m.className + ': ' + m.textContent),
      };`);
    assert.deepEqual(seen, {
      title: 'Shop',
      buckets: ['Core'],
      blocks: ['Cache'],
      view: { tx: 21, ty: 13, scale: 0.8 },
      session: 'sess-7',
      toast: 'Diagram updated by Claude',
      text: '',
      log: [
        'msg user: make it a shop',
        'msg claude: Replacing the design ',
        'msg meta: Edit',
        'msg claude: with a shop.',
      ],
    });
    // The host got the design as the page had it, and the panel's model and effort.
    assert.equal(readFileSync(join(dir, 'received.md'), 'utf8'), sent);
    const args = readFileSync(join(dir, 'args.txt'), 'utf8').split('\n');
    assert.deepEqual(args.slice(args.indexOf('--model'), args.indexOf('--model') + 4), ['--model', 'opus', '--effort', 'high']);
    assert.equal(args.includes('--resume'), false, 'the first message starts a session');
  });
});
