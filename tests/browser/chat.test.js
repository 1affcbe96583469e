// The chat panel in Chromium. Shell mode runs against a stand-in for the desktop shell's
// bridge object, which records every command and lets the test deliver `chat-event`s; browser
// mode runs against a small stand-in for the loopback bridge.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { describe, test } from 'node:test';
import { launch, openPage } from './harness.js';

const FAKE_SHELL = () => {
  const listeners = new Map();
  window.__shell = { calls: [], available: true, refuse: null };
  window.__emit = (name, payload) => {
    for (const fn of [...(listeners.get(name) ?? [])]) fn(payload);
  };
  window.__listenerCount = (name) => (listeners.get(name)?.size ?? 0);
  window.tambletShell = {
    invoke(cmd, args) {
      window.__shell.calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      if (cmd === 'claude_available') return Promise.resolve(window.__shell.available);
      if (cmd === 'chat' && window.__shell.refuse) return Promise.reject(window.__shell.refuse);
      return Promise.resolve(null);
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
  };
};

async function withShellPage(fn, { available = true } = {}) {
  const context = await launch();
  try {
    await context.addInitScript(FAKE_SHELL);
    if (!available) await context.addInitScript(() => { window.__shell.available = false; });
    const { page, errors } = await openPage(context);
    await fn(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const chatCalls = (page) => page.evaluate(() => window.__shell.calls.filter(([c]) => c === 'chat').map(([, a]) => a));
const emit = (page, payload) => page.evaluate((p) => window.__emit('chat-event', p), payload);
const log = (page) => page.evaluate(() => [...document.querySelectorAll('#chat-log > .msg')].map((m) => {
  const pill = m.querySelector('.tool-pill');
  return pill ? `${m.className} [${pill.className}] ${pill.textContent}` : `${m.className}: ${m.textContent}`;
}));
const busy = (page) => page.evaluate(() => ({
  busy: window.tamblet.chat.chatBusy,
  send: document.getElementById('chat-send').disabled,
  improve: document.getElementById('chat-improve').disabled,
}));
const IDLE = { busy: false, send: false, improve: false };
const BUSY = { busy: true, send: true, improve: true };

async function openChat(page) {
  await page.waitForFunction(() => document.body.classList.contains('chat-ready'));
  await page.click('#chat-tab');
  await page.waitForSelector('#chat.open');
}

async function say(page, text) {
  await page.fill('#chat-text', text);
  await page.press('#chat-text', 'Enter');
}

const DOC_B = '# Shop\n\n## Bucket: Core\nposition: 10, 20\n\n## Block: Cache\nbucket: Core\nposition: 100, 200\n';

describe('the chat panel in shell mode', () => {
  test('is reachable only when the host finds the assistant, and the tab appears on a later focus', () => withShellPage(async (page) => {
    assert.equal(await page.evaluate(() => document.body.classList.contains('chat-ready')), false);
    assert.equal(await page.isVisible('#chat-tab'), false);
    await page.evaluate(() => window.tamblet.chat.toggleChat());
    assert.equal(await page.evaluate(() => window.tamblet.lastToast()), 'Claude Code CLI not found');
    assert.equal(await page.isVisible('#chat'), false);

    await page.evaluate(() => { window.__shell.available = true; window.dispatchEvent(new Event('focus')); });
    await page.waitForFunction(() => document.body.classList.contains('chat-ready'));
    assert.equal(await page.isVisible('#chat-tab'), true);
    await page.click('#chat-tab');
    assert.equal(await page.isVisible('#chat'), true);
    assert.equal(await page.isVisible('#chat-tab'), false, 'the tab hides while the panel is open');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-text');
    const width = await page.evaluate(() => document.getElementById('chat').getBoundingClientRect().width);
    assert.equal(width, 320);
    await page.click('#chat-collapse');
    assert.equal(await page.isVisible('#chat'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('chat-open')), false);
  }, { available: false }));

  test('sends the message, the document, the choices, the session and the open file; one turn at a time', () => withShellPage(async (page) => {
    await openChat(page);
    await page.selectOption('#chat-model', 'haiku');
    await page.selectOption('#chat-effort', 'low');
    const doc = await page.evaluate(() => window.tamblet.serializeMarkdown());
    await say(page, '  add a cache  ');
    assert.deepEqual(await chatCalls(page), [{ req: {
      message: 'add a cache', doc, path: null, model: 'haiku', effort: 'low', sessionId: null, attachments: [],
    } }]);
    assert.equal(await page.inputValue('#chat-text'), '');
    assert.deepEqual(await busy(page), BUSY);
    assert.equal(await page.evaluate(() => window.__listenerCount('chat-event')), 1);

    // While the turn runs nothing else goes out, and the typed text stays.
    await say(page, 'second');
    await page.click('#chat-improve', { force: true });
    assert.equal((await chatCalls(page)).length, 1);
    assert.equal(await page.inputValue('#chat-text'), 'second');

    await emit(page, { type: 'done', sessionId: 'sess-1', reply: 'ok', doc, changed: false });
    assert.deepEqual(await busy(page), IDLE);
    assert.equal(await page.evaluate(() => window.__listenerCount('chat-event')), 0, 'stops listening after done');

    await page.evaluate(() => window.tamblet.setCurrentFile('/home/u/shop.md'));
    await say(page, 'again');
    const second = (await chatCalls(page))[1].req;
    assert.equal(second.sessionId, 'sess-1');
    assert.equal(second.path, '/home/u/shop.md');
    assert.deepEqual(Object.keys(second).sort(), ['attachments', 'doc', 'effort', 'message', 'model', 'path', 'sessionId']);

    // A "done" without a session keeps the one before.
    await emit(page, { type: 'done', sessionId: null, reply: '', doc, changed: false });
    await say(page, 'third');
    assert.equal((await chatCalls(page))[2].req.sessionId, 'sess-1');
    await emit(page, { type: 'done', sessionId: 'sess-1', reply: '', doc, changed: false });

    // New forgets the session and empties the log.
    await page.click('#chat-new');
    assert.deepEqual(await log(page), ['msg meta: New session.']);
    await say(page, 'fresh');
    assert.equal((await chatCalls(page))[3].req.sessionId, null);
  }));

  test('streams text into one bubble, shows tool pills by kind and opens a new bubble after a tool', () => withShellPage(async (page) => {
    await openChat(page);
    await say(page, 'hello');
    await emit(page, { type: 'tool', name: 'Read' });
    await emit(page, { type: 'text', text: 'Hel' });
    await emit(page, { type: 'text', text: 'lo <b>there</b>' });
    for (const name of ['Grep', 'Glob', 'Edit', 'Write', 'Bash']) await emit(page, { type: 'tool', name });
    await emit(page, { type: 'text', text: 'Done.' });
    await emit(page, { type: 'whatever', text: 'ignored' });
    await emit(page, { type: 'done', sessionId: 's', reply: 'Hello <b>there</b> Done.', doc: '', changed: false });
    assert.deepEqual(await log(page), [
      'msg user: hello',
      'msg meta [tool-pill read] Read',
      'msg claude: Hello <b>there</b>',
      'msg meta [tool-pill grep] Grep',
      'msg meta [tool-pill grep] Glob',
      'msg meta [tool-pill edit] Edit',
      'msg meta [tool-pill edit] Write',
      'msg meta [tool-pill think] Bash',
      'msg claude: Done.',
    ]);
    assert.equal(await page.locator('#chat-log b').count(), 0, 'assistant text is never markup');

    // A later message starts its own bubble; a whitespace-only bubble is dropped at a tool.
    await say(page, 'next');
    await emit(page, { type: 'text', text: '  ' });
    await emit(page, { type: 'tool', name: 'Edit' });
    await emit(page, { type: 'text', text: 'Fresh' });
    await emit(page, { type: 'done', sessionId: 's', reply: '', doc: '', changed: false });
    assert.deepEqual((await log(page)).slice(9), [
      'msg user: next',
      'msg meta [tool-pill edit] Edit',
      'msg claude: Fresh',
    ]);
  }));

  test('shows the final reply only when nothing streamed, and drops an empty bubble at the end', () => withShellPage(async (page) => {
    await openChat(page);
    const cases = [
      [[], 'The answer', ['msg claude: The answer']],
      [[{ type: 'tool', name: 'Read' }], 'After a tool', ['msg meta [tool-pill read] Read', 'msg claude: After a tool']],
      [[{ type: 'text', text: 'Streamed' }], 'Streamed', ['msg claude: Streamed']],
      [[{ type: 'text', text: ' \n' }], '', []],
    ];
    for (const [events, reply, expected] of cases) {
      await page.click('#chat-new');
      await say(page, 'q');
      for (const e of events) await emit(page, e);
      await emit(page, { type: 'done', sessionId: 's', reply, doc: '', changed: false });
      assert.deepEqual(await log(page), ['msg meta: New session.', 'msg user: q', ...expected], JSON.stringify(events));
    }
  }));

  test('shows errors from the turn and a refused command, and is idle again after either', () => withShellPage(async (page) => {
    await openChat(page);
    await say(page, 'one');
    await emit(page, { type: 'error', message: 'claude CLI not found. Install Claude Code or set CLAUDE_BIN.' });
    assert.deepEqual(await busy(page), BUSY, 'an error is not the end of the turn');
    await emit(page, { type: 'done', sessionId: null, reply: '', doc: '', changed: false });
    assert.deepEqual(await busy(page), IDLE);

    await page.evaluate(() => { window.__shell.refuse = 'invalid type: null, expected a string at key message'; });
    await say(page, 'two');
    await page.waitForFunction(() => !window.tamblet.chat.chatBusy);
    assert.deepEqual((await log(page)).slice(1), [
      'msg meta: ✗ claude CLI not found. Install Claude Code or set CLAUDE_BIN.',
      'msg user: two',
      'msg meta: ✗ invalid type: null, expected a string at key message',
    ]);
    assert.deepEqual(await busy(page), IDLE);
    assert.equal(await page.evaluate(() => window.__listenerCount('chat-event')), 0);
  }));

  test('a changed document replaces the design with the view unchanged; an unchanged or empty one does not', () => withShellPage(async (page) => {
    await openChat(page);
    await page.evaluate(() => { Object.assign(window.tamblet.view, { tx: 33, ty: -12, scale: 0.75 }); });
    const before = await page.evaluate(() => window.tamblet.serializeMarkdown());
    const ids = () => page.evaluate(() => window.tamblet.state.blocks.map((b) => b.id).join(','));
    const firstIds = await ids();
    for (const [changed, doc] of [[false, DOC_B], [true, '']]) {
      await page.evaluate(() => window.tamblet.clearToasts());
      await say(page, 'maybe');
      await emit(page, { type: 'done', sessionId: 's', reply: '', doc, changed });
      assert.equal(await ids(), firstIds, `changed ${changed}, doc ${JSON.stringify(doc)}`);
      assert.equal(await page.evaluate(() => window.tamblet.serializeMarkdown()), before);
      assert.deepEqual(await page.evaluate(() => window.tamblet.recentToasts()), []);
    }

    await say(page, 'add a cache');
    await emit(page, { type: 'done', sessionId: 's', reply: 'Added.', doc: DOC_B, changed: true });
    const after = await page.evaluate(() => ({
      title: window.tamblet.state.project.title,
      blocks: window.tamblet.state.blocks.map((b) => b.name),
      view: { ...window.tamblet.view },
      toast: window.tamblet.lastToast(),
    }));
    assert.deepEqual(after, { title: 'Shop', blocks: ['Cache'], view: { tx: 33, ty: -12, scale: 0.75 }, toast: 'Diagram updated by Claude' });
    assert.equal(await page.inputValue('#proj-title'), 'Shop');
  }));

  test('attaches chosen and dropped files; a removed chip stays out; sending takes and clears them', () => withShellPage(async (page) => {
    await openChat(page);
    assert.equal(await page.isVisible('#chat-files'), false);
    await page.setInputFiles('#chat-file-input', [
      { name: 'a.md', mimeType: 'text/markdown', buffer: Buffer.from('# A\n') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('bé') },
    ]);
    await page.waitForFunction(() => document.querySelectorAll('#chat-files .chat-chip').length === 2);
    assert.equal(await page.inputValue('#chat-file-input'), '', 'cleared, so the same file can be chosen again');
    assert.equal(await page.isVisible('#chat-files'), true);
    const chipNames = () => page.locator('#chat-files .chat-chip-name').allTextContents();
    await page.locator('#chat-files .chat-chip', { hasText: 'a.md' }).locator('button[title="remove"]').click();
    assert.deepEqual(await chipNames(), ['b.txt']);

    // A drop of any kind of file is read as text too; the drag marks the panel meanwhile.
    await page.evaluate(() => {
      const panel = document.getElementById('chat');
      const dt = new DataTransfer();
      dt.items.add(new File(['{"k":1}'], 'c.json', { type: 'application/json' }));
      panel.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      window.__marked = panel.classList.contains('dragover');
      panel.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    assert.equal(await page.evaluate(() => window.__marked), true);
    assert.equal(await page.evaluate(() => document.getElementById('chat').classList.contains('dragover')), false);
    await page.waitForFunction(() => document.querySelectorAll('#chat-files .chat-chip').length === 2);

    await say(page, 'read these');
    assert.deepEqual((await chatCalls(page))[0].req.attachments, [{ name: 'b.txt', text: 'bé' }, { name: 'c.json', text: '{"k":1}' }]);
    assert.deepEqual(await log(page), ['msg user: read these', 'msg meta: 📎 b.txt, c.json']);
    assert.equal(await page.isVisible('#chat-files'), false);
    assert.equal(await page.evaluate(() => window.tamblet.chat.chatAttachments.length), 0);
  }));

  test('Enter sends, Shift+Enter breaks the line, white space alone sends nothing', () => withShellPage(async (page) => {
    await openChat(page);
    await page.fill('#chat-text', '   ');
    await page.press('#chat-text', 'Enter');
    assert.equal(await page.inputValue('#chat-text'), '   ');
    await page.fill('#chat-text', 'line one');
    await page.press('#chat-text', 'Shift+Enter');
    await page.keyboard.type('line two');
    assert.equal(await page.inputValue('#chat-text'), 'line one\nline two');
    assert.deepEqual(await chatCalls(page), []);
    await page.click('#chat-send');
    assert.equal((await chatCalls(page))[0].req.message, 'line one\nline two');
  }));

  test('Improve layout shows its label, sends the whole canned prompt and leaves the text area alone', () => withShellPage(async (page) => {
    await openChat(page);
    await page.fill('#chat-text', 'draft');
    await page.click('#chat-improve');
    const [{ req }] = await chatCalls(page);
    assert.equal(req.message, await page.evaluate(() => window.tamblet.chat.IMPROVE_LAYOUT_PROMPT));
    assert.ok(req.message.startsWith('Improve the layout of this Tamblet diagram by rewriting ONLY the position:'));
    assert.ok(req.message.endsWith('— only move things.'));
    assert.deepEqual(await log(page), ['msg user: ✨ Improve layout']);
    assert.equal(await page.inputValue('#chat-text'), 'draft');
  }));

  test('a turn runs on with the panel closed and with the log emptied by New', () => withShellPage(async (page) => {
    await openChat(page);
    await say(page, 'long job');
    await page.click('#chat-collapse');
    await emit(page, { type: 'text', text: 'Working' });
    await page.click('#chat-tab');
    assert.deepEqual(await log(page), ['msg user: long job', 'msg claude: Working']);
    await page.click('#chat-new');
    await emit(page, { type: 'text', text: ' still' });
    await emit(page, { type: 'done', sessionId: 'late', reply: 'Working still', doc: '', changed: false });
    assert.deepEqual(await log(page), ['msg meta: New session.', 'msg claude:  still']);
    assert.equal(await page.evaluate(() => window.tamblet.chat.chatSessionId), 'late');
  }));

  test('Ctrl+R opens and closes the panel', () => withShellPage(async (page) => {
    await page.waitForFunction(() => document.body.classList.contains('chat-ready'));
    await page.keyboard.press('Control+r');
    await page.waitForSelector('#chat.open');
    await page.keyboard.press('Control+r');
    await page.waitForSelector('#chat:not(.open)', { state: 'attached' });
    assert.equal(await page.isVisible('#chat'), false);
  }));
});

// ---- browser mode -------------------------------------------------------------------------

// Answers /health and /chat like the loopback bridge; each POST /chat is answered by the
// next scripted reply: a status and the chunks of its body.
function startBridge(replies) {
  const requests = [];
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
    res.setHeader('Access-Control-Allow-Private-Network', 'true');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    if (req.url === '/health') return res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
    if (req.url !== '/chat' || req.method !== 'POST') return res.writeHead(404).end();
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      requests.push({ type: req.headers['content-type'], body: JSON.parse(body) });
      const { status = 200, chunks = [] } = replies.shift() ?? {};
      res.writeHead(status, { 'Content-Type': 'text/event-stream' });
      for (const chunk of chunks) {
        res.write(chunk);
        await new Promise((r) => setTimeout(r, 20));
      }
      res.end();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(8787, '127.0.0.1', () => resolve({
      requests,
      close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
    }));
  });
}

const record = (event) => `data: ${JSON.stringify(event)}\n\n`;

describe('the chat panel in browser mode', () => {
  test('talks to the loopback bridge: health, the request, streamed records and its failures', async (t) => {
    const replies = [];
    let bridge;
    try {
      bridge = await startBridge(replies);
    } catch (err) {
      if (err.code === 'EADDRINUSE') {
        t.skip('port 8787 is in use on 127.0.0.1; the browser-mode chat cannot be tested here');
        return;
      }
      throw err;
    }
    const context = await launch();
    try {
      const { page, errors } = await openPage(context);
      assert.equal(await page.evaluate(() => window.tamblet.IN_SHELL), false);
      assert.equal(await page.evaluate(() => window.tamblet.chat.BRIDGE_URL), 'http://127.0.0.1:8787');
      await openChat(page);
      const doc = await page.evaluate(() => window.tamblet.serializeMarkdown());

      // One record cut across two writes, a comment record, and the done event.
      const done = record({ type: 'done', sessionId: 'b-1', reply: 'Hi there', doc: DOC_B, changed: true });
      replies.push({ chunks: [
        record({ type: 'text', text: 'Hi' }).slice(0, 12), record({ type: 'text', text: 'Hi' }).slice(12),
        ': keep-alive\n\n', record({ type: 'tool', name: 'Edit' }), record({ type: 'text', text: 'there' }), done,
      ] });
      await say(page, 'hello bridge');
      await page.waitForFunction(() => !window.tamblet.chat.chatBusy);
      assert.deepEqual(bridge.requests[0], { type: 'application/json', body: {
        message: 'hello bridge', doc, model: 'opus', effort: 'high', sessionId: null, attachments: [],
      } });
      assert.deepEqual(await log(page), [
        'msg user: hello bridge', 'msg claude: Hi', 'msg meta [tool-pill edit] Edit', 'msg claude: there',
      ]);
      assert.deepEqual(await page.evaluate(() => window.tamblet.state.blocks.map((b) => b.name)), ['Cache']);
      assert.equal(await page.evaluate(() => window.tamblet.lastToast()), 'Diagram updated by Claude');

      // The session goes with the next message; a body that ends without "done", or with an
      // unfinished last record, ends the turn and applies nothing.
      const ids = await page.evaluate(() => window.tamblet.state.blocks.map((b) => b.id).join());
      replies.push({ chunks: [record({ type: 'text', text: 'partial' }), 'data: {"type":"done","changed":true,"doc":"# X\\n"}'] });
      await say(page, 'second');
      await page.waitForFunction(() => !window.tamblet.chat.chatBusy);
      assert.equal(bridge.requests[1].body.sessionId, 'b-1');
      assert.equal(await page.evaluate(() => window.tamblet.state.blocks.map((b) => b.id).join()), ids);
      assert.deepEqual((await log(page)).slice(-2), ['msg user: second', 'msg claude: partial']);

      const failures = [
        [{ status: 500 }, '✗ Bridge offline? Run: node bridge.mjs (bridge responded 500)'],
        [{ chunks: ['data: {not json\n\n'] }, /^msg meta: ✗ Bridge offline\? Run: node bridge\.mjs \(.+\)$/],
      ];
      for (const [reply, expected] of failures) {
        replies.push(reply);
        await say(page, 'fail');
        await page.waitForFunction(() => !window.tamblet.chat.chatBusy);
        const last = (await log(page)).at(-1);
        if (typeof expected === 'string') assert.equal(last, `msg meta: ${expected}`);
        else assert.match(last, expected);
        assert.deepEqual(await busy(page), IDLE);
      }

      // With the bridge gone the panel cannot be opened again.
      await bridge.close();
      bridge = null;
      await page.click('#chat-collapse');
      await page.evaluate(() => window.tamblet.chat.toggleChat());
      assert.equal(await page.evaluate(() => window.tamblet.chat.chatAvailable), true, 'once reachable it is not tested again');
      await say(page, 'down');
      await page.waitForFunction(() => !window.tamblet.chat.chatBusy);
      assert.match((await log(page)).at(-1), /^msg meta: ✗ Bridge offline\? Run: node bridge\.mjs \(.+\)$/);
      assert.deepEqual(errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED|500/.test(e)), []);
    } finally {
      await context.close();
      await bridge?.close();
    }
  });

  test('without a bridge the tab stays hidden and opening says how to start it', async (t) => {
    const probe = createServer();
    const free = await new Promise((resolve) => {
      probe.once('error', () => resolve(false));
      probe.listen(8787, '127.0.0.1', () => probe.close(() => resolve(true)));
    });
    if (!free) {
      t.skip('port 8787 is in use on 127.0.0.1, so "no bridge" cannot be arranged here');
      return;
    }
    const context = await launch();
    try {
      const { page } = await openPage(context);
      await page.waitForFunction(() => window.tamblet.chat.chatAvailable === false);
      assert.equal(await page.isVisible('#chat-tab'), false);
      await page.evaluate(() => window.tamblet.chat.toggleChat());
      assert.equal(await page.evaluate(() => window.tamblet.lastToast()), 'Bridge offline — run: node bridge.mjs');
      assert.equal(await page.isVisible('#chat'), false);
    } finally {
      await context.close();
    }
  });
});
