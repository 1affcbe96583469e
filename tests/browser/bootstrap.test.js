// The page's wiring to the desktop shell. A stand-in bridge object, put in place before any
// page script runs, records every host command and lets a test deliver host events, so the
// shell-mode behaviour is observable in a plain browser; without it nothing of the wiring runs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { launch, openPage } from './harness.js';

// `answers` maps a command to ['ok', value] or ['err', text]; anything else answers null.
function fakeShell(answers) {
  const handlers = {};
  window.__calls = [];
  window.__answers = answers;
  window.__emit = (event, payload) => { for (const fn of handlers[event] ?? []) fn(payload); };
  window.tambletShell = Object.freeze({
    invoke(cmd, args) {
      window.__calls.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
      const [kind, value] = window.__answers[cmd] ?? ['ok', null];
      return kind === 'err' ? Promise.reject(value) : Promise.resolve(value);
    },
    listen(event, fn) {
      (handlers[event] ??= []).push(fn);
      return () => { handlers[event] = handlers[event].filter((f) => f !== fn); };
    },
  });
}

const DEFAULT_ANSWERS = {
  check_and_update: ['err', 'could not reach the update server'],
  start_drag: ['err', 'no pointer button is held'],
  open_url: ['err', 'no browser to open it in'],
};

async function withShellPage(fn, answers = DEFAULT_ANSWERS) {
  const context = await launch();
  try {
    await context.addInitScript(fakeShell, answers);
    const { page, errors } = await openPage(context);
    await fn(page, errors);
  } finally {
    await context.close();
  }
}

const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

// Delivers one host event and returns the commands and toasts it caused.
async function deliver(page, event, payload) {
  await page.evaluate(() => { window.__calls.length = 0; window.tamblet.clearToasts(); });
  await page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
  await settle(page);
  return page.evaluate(() => ({ calls: window.__calls, toasts: window.tamblet.recentToasts() }));
}

const snapshot = (page) => page.evaluate(() => ({
  doc: window.tamblet.serializeMarkdown(),
  file: window.tamblet.currentFilePath,
  packages: window.tamblet.state.packages.map((p) => p.name),
  blocks: window.tamblet.state.blocks.length,
}));

describe('browser mode', () => {
  test('none of the shell wiring runs', async () => {
    const context = await launch();
    try {
      const { page, errors } = await openPage(context);
      const seen = await page.evaluate(() => {
        const display = (id) => getComputedStyle(document.getElementById(id)).display;
        const key = new KeyboardEvent('keydown', { key: 'r', ctrlKey: true, bubbles: true, cancelable: true });
        window.dispatchEvent(key);
        return {
          inShell: document.body.classList.contains('in-shell'),
          padding: getComputedStyle(document.querySelector('.toolbar')).paddingLeft,
          newButton: display('btn-new'),
          importButton: display('btn-import-wrap'),
          ctrlRPrevented: key.defaultPrevented,
        };
      });
      assert.equal(seen.inShell, false);
      assert.notEqual(seen.padding, '84px');
      assert.notEqual(seen.newButton, 'none');
      assert.notEqual(seen.importButton, 'none');
      assert.equal(seen.ctrlRPrevented, false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the documentation opens in a new tab with no way back to the editor', async () => {
    const context = await launch();
    try {
      const { page, errors } = await openPage(context);
      const url = await page.evaluate(() => window.tamblet.DOCS_URL);
      assert.equal(url, 'https://tamblet.dev/docs/');
      await context.route(`${url}**`, (route) => route.fulfill({ contentType: 'text/html', body: '<title>docs</title>' }));
      const [tab] = await Promise.all([context.waitForEvent('page'), page.evaluate(() => window.tamblet.openDocs())]);
      await tab.waitForLoadState('load');
      assert.equal(tab.url(), url);
      assert.equal(await tab.evaluate(() => window.opener), null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('shell mode', () => {
  test('the native menu replaces the document buttons, and the body says it is in the shell', () => withShellPage(async (page, errors) => {
    const seen = await page.evaluate(() => ({
      inShell: window.tamblet.IN_SHELL,
      bodyClass: document.body.classList.contains('in-shell'),
      padding: getComputedStyle(document.querySelector('.toolbar')).paddingLeft,
      hidden: ['btn-new', 'btn-import-wrap'].map((id) => document.getElementById(id).style.display),
    }));
    assert.deepEqual(seen, { inShell: true, bodyClass: true, padding: '84px', hidden: ['none', 'none'] });
    assert.deepEqual(errors, []);
  }));

  test('each menu item starts its page action', () => withShellPage(async (page, errors) => {
    await page.evaluate(() => { window.tamblet.state.project.title = 'My Big Design'; });

    assert.deepEqual((await deliver(page, 'menu', 'open')).calls, [['open_doc', {}]]);

    // With no open file, Save asks where to write, as Save As always does.
    const suggest = 'my-big-design.md';
    const doc = await page.evaluate(() => window.tamblet.serializeMarkdown());
    assert.deepEqual((await deliver(page, 'menu', 'save')).calls, [['save_doc', { path: null, text: doc, suggest }]]);
    await page.evaluate(() => window.tamblet.setCurrentFile('/tmp/designs/big.md'));
    assert.deepEqual((await deliver(page, 'menu', 'save')).calls,
      [['save_doc', { path: '/tmp/designs/big.md', text: doc, suggest }]]);
    assert.deepEqual((await deliver(page, 'menu', 'save_as')).calls, [['save_doc', { path: null, text: doc, suggest }]]);

    const brief = await page.evaluate(() => window.tamblet.serializeBrief());
    assert.deepEqual((await deliver(page, 'menu', 'export_brief')).calls,
      [['save_doc', { path: null, text: brief, suggest: 'my-big-design-brief.md' }]]);
    // An export is a copy: the open file stays the open file.
    assert.equal((await snapshot(page)).file, '/tmp/designs/big.md');

    // A refused URL opener is not worth a message.
    assert.deepEqual(await deliver(page, 'menu', 'docs'),
      { calls: [['open_url', { url: 'https://tamblet.dev/docs/' }]], toasts: [] });

    await deliver(page, 'menu', 'new');
    const fresh = await snapshot(page);
    assert.deepEqual([fresh.packages, fresh.blocks], [['Zero'], 0]);
    await deliver(page, 'menu', 'load_example');
    const example = await snapshot(page);
    assert.equal(example.blocks, 5);
    assert.equal(await page.evaluate(() => window.tamblet.state.project.title), 'Birds');
    assert.deepEqual(errors, []);
  }));

  test('Check for Updates says it is checking, then reports a refused check', async () => {
    const cases = [
      [['err', 'could not reach the update server'],
        ['Checking for updates…', 'Update failed: could not reach the update server']],
      // Once the check has started, the host reports by itself.
      [['ok', null], ['Checking for updates…']],
    ];
    for (const [answer, toasts] of cases) {
      await withShellPage(async (page, errors) => {
        const seen = await deliver(page, 'menu', 'check_update');
        assert.deepEqual(seen, { calls: [['check_and_update', {}]], toasts });
        assert.deepEqual(errors, []);
      }, { ...DEFAULT_ANSWERS, check_and_update: answer });
    }
  });

  test('a menu id the page does not know changes nothing', () => withShellPage(async (page, errors) => {
    const before = await snapshot(page);
    for (const payload of ['frobnicate', 'New', '', 'toString', '__proto__', null, 7, { id: 'new' }]) {
      assert.deepEqual(await deliver(page, 'menu', payload), { calls: [], toasts: [] }, JSON.stringify(payload));
    }
    assert.deepEqual(await snapshot(page), before);
    assert.deepEqual(errors, []);
  }));

  test('update progress is shown as it arrives', () => withShellPage(async (page) => {
    for (const message of ['Downloading update…', 'Installing…']) {
      assert.deepEqual((await deliver(page, 'update-status', message)).toasts, [message]);
    }
  }));

  test('Ctrl+R toggles the chat and Ctrl+Shift+R reloads; neither is left to the web view', () => withShellPage(async (page, errors) => {
    const press = (init) => page.evaluate((i) => {
      const key = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i });
      (document.activeElement ?? document.body).dispatchEvent(key);
      return key.defaultPrevented;
    }, init);

    // Before the chat panel is there, Ctrl+R still must not reload the editor.
    assert.equal(await press({ key: 'r', ctrlKey: true }), true);
    await page.evaluate(() => { window.__toggles = 0; window.tamblet.setChatToggle(() => { window.__toggles++; }); });
    const cases = [
      [{ key: 'r', ctrlKey: true }, true, 1],
      [{ key: 'R', ctrlKey: true }, true, 1], // caps lock
      [{ key: 'r', metaKey: true }, true, 1],
      [{ key: 'r' }, false, 0],
      [{ key: 't', ctrlKey: true }, false, 0],
      [{ key: 'e', ctrlKey: true, code: 'KeyR' }, false, 0],
    ];
    for (const [init, prevented, toggles] of cases) {
      await page.evaluate(() => { window.__toggles = 0; });
      assert.equal(await press(init), prevented, JSON.stringify(init));
      assert.equal(await page.evaluate(() => window.__toggles), toggles, JSON.stringify(init));
    }

    // Real key presses, also while typing in a field: Ctrl+R keeps the page as it is.
    await page.evaluate(() => { window.__toggles = 0; window.__marker = 'kept'; });
    await page.keyboard.press('Control+r');
    await page.focus('#proj-title');
    await page.keyboard.press('Control+r');
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [window.__toggles, window.__marker]), [2, 'kept']);

    await Promise.all([page.waitForEvent('load'), page.keyboard.press('Control+Shift+R')]);
    assert.equal(await page.evaluate(() => window.__marker), undefined);
    // The fresh page is wired again.
    assert.equal(await page.evaluate(() => document.body.classList.contains('in-shell')), true);
    assert.deepEqual(errors, []);
  }));

  test('a primary press on the empty toolbar drags the window; controls keep their clicks', () => withShellPage(async (page, errors) => {
    // The toolbar's own controls are hidden in the shell, so probes stand in for every kind.
    await page.evaluate(() => {
      const bar = document.querySelector('.toolbar');
      const probe = (html) => { const t = document.createElement('template'); t.innerHTML = html; bar.append(t.content); };
      probe('<button id="p-button" type="button"><span id="p-in-button">Go</span></button>');
      probe('<select id="p-select"><option>one</option></select>');
      probe('<label id="p-label">Label</label>');
      probe('<a id="p-link" href="#nowhere">Link</a>');
    });
    const pressOn = async (selector, button = 'left') => {
      const box = await page.locator(selector).boundingBox();
      await page.evaluate(() => { window.__calls.length = 0; });
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
      await settle(page);
      return page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_drag').length);
    };
    const cases = [
      ['.toolbar .spacer', 'left', 1],
      ['.toolbar .brand', 'left', 1],
      ['.toolbar .spacer', 'middle', 0],
      ['.toolbar .spacer', 'right', 0],
      ['#proj-title', 'left', 0],
      ['#p-button', 'left', 0],
      ['#p-in-button', 'left', 0],
      ['#p-select', 'left', 0],
      ['#p-label', 'left', 0],
      ['#p-link', 'left', 0],
      ['#canvas', 'left', 0],
    ];
    for (const [selector, button, drags] of cases) {
      if (selector === '#p-select') await page.keyboard.press('Escape');
      assert.equal(await pressOn(selector, button), drags, `${button} on ${selector}`);
    }
    // The stand-in refuses every drag; the refusal must go nowhere.
    assert.deepEqual(errors, []);
  }));
});
