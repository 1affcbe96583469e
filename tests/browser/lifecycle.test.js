// How designs enter the page: the first and later starts, storage that fails, and importing
// a file through the toolbar's chooser.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ARTIFACTS, launch, openPage } from './harness.js';

const BIRDS = readFileSync(new URL('../../examples/birds.md', import.meta.url));

const design = (page) => page.evaluate(() => {
  const t = window.tamblet;
  return {
    title: t.state.project.title,
    packages: t.state.packages.map((p) => ({ id: p.id, name: p.name, x: p.x, y: p.y })),
    blocks: t.state.blocks.map((b) => `${b.id} ${b.name}`),
    capabilities: t.state.capabilities.map((c) => `${c.id} ${c.name}`),
    flows: t.state.flows.map((f) => `${f.id} ${f.name} ${f.steps.map((s) => s.id).join(',')}`),
    view: { ...t.view },
    titleField: document.getElementById('proj-title').value,
    flag: (() => { try { return localStorage.getItem('tamblet.welcomed'); } catch { return 'unreadable'; } })(),
  };
});

// The screen rectangle of every card, and the canvas size, after the page has framed them.
const framing = (page) => page.evaluate(() => {
  const t = window.tamblet;
  const fx = t.canvas.frameIndex();
  const { tx, ty, scale } = t.view;
  const rects = t.canvas.allNodeRects(fx).map((r) => ({
    x0: r.x * scale + tx, y0: r.y * scale + ty, x1: (r.x + r.w) * scale + tx, y1: (r.y + r.h) * scale + ty,
  }));
  const box = document.getElementById('canvas').getBoundingClientRect();
  return { rects, scale, width: box.width, height: box.height };
});

async function withBrowser(fn) {
  const context = await launch();
  try {
    await fn(context);
  } finally {
    await context.close();
  }
}

const toastText = (page) => page.locator('#toast.show').textContent();

describe('page start', () => {
  test('the first start shows the welcome example, framed, and remembers it was shown', () => withBrowser(async (context) => {
    const { page, errors } = await openPage(context);
    const d = await design(page);
    assert.equal(d.title, 'Birds');
    assert.equal(d.titleField, 'Birds');
    assert.equal(d.flag, '1');
    // The counter starts at 1, so the example's records are numbered in document order.
    assert.deepEqual(d.packages.map((p) => `${p.id} ${p.name}`), ['p_1 Animals', 'p_2 Birds']);
    assert.deepEqual(d.capabilities, ['c_3 CanSing', 'c_4 BuildsNest']);
    assert.deepEqual(d.blocks, ['b_5 Animal', 'b_6 Nest', 'b_7 Bird', 'b_8 Tamblet', 'b_9 Sparrow']);
    assert.deepEqual(d.flows, ['f_10 Morning routine s_11,s_12,s_13,s_14']);
    assert.equal(await page.evaluate(() => window.tamblet.currentFilePath), null);

    const { rects, scale, width, height } = await framing(page);
    const left = Math.min(...rects.map((r) => r.x0));
    const right = width - Math.max(...rects.map((r) => r.x1));
    const top = Math.min(...rects.map((r) => r.y0));
    const bottom = height - Math.max(...rects.map((r) => r.y1));
    for (const margin of [left, right, top, bottom]) assert.ok(margin >= 60 - 1e-6, `margin ${margin}`);
    assert.ok(Math.abs(left - right) < 1e-6 && Math.abs(top - bottom) < 1e-6, 'centred');
    assert.ok(scale === 1 || Math.abs(Math.min(left, top) - 60) < 1e-6, 'as large as fits');

    mkdirSync(ARTIFACTS, { recursive: true });
    await page.waitForTimeout(100);
    await page.screenshot({ path: join(ARTIFACTS, 'welcome-browser.png') });
    assert.deepEqual(errors, []);
  }));

  test('a later start shows one empty bucket "Zero" at (40, 40) with the view at (0, 0), scale 1', () => withBrowser(async (context) => {
    const { page, errors } = await openPage(context);
    await page.reload();
    const d = await design(page);
    assert.deepEqual(d.packages.map(({ name, x, y }) => ({ name, x, y })), [{ name: 'Zero', x: 40, y: 40 }]);
    assert.deepEqual([d.blocks, d.capabilities, d.flows, d.title], [[], [], [], '']);
    assert.deepEqual(d.view, { tx: 0, ty: 0, scale: 1 });
    assert.equal(d.flag, '1');
    assert.deepEqual(errors, []);
  }));

  const brokenStorage = [
    ['storage that cannot be read', 'unreadable', () => {
      Object.defineProperty(window, 'localStorage', {
        get() { throw new DOMException('The operation is insecure.', 'SecurityError'); },
      });
    }],
    ['storage that refuses writes', null, () => {
      Storage.prototype.setItem = () => {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    }],
  ];
  for (const [what, flag, breakStorage] of brokenStorage) {
    test(`with ${what} every start shows the welcome example`, () => withBrowser(async (context) => {
      await context.addInitScript(breakStorage);
      const { page, errors } = await openPage(context);
      for (let start = 0; start < 2; start++) {
        if (start > 0) await page.reload();
        const d = await design(page);
        assert.equal(d.blocks.length, 5, `start ${start + 1}`);
        assert.equal(d.title, 'Birds');
        assert.equal(d.flag, flag);
      }
      assert.deepEqual(errors, []);
    }));
  }
});

describe('new document and the welcome example', () => {
  test('New leaves one bucket "Zero" with a higher id each time, and forgets the file', () => withBrowser(async (context) => {
    const { page, errors } = await openPage(context);
    await page.evaluate(() => window.tamblet.setCurrentFile('/home/me/designs/shop.md'));
    assert.equal(await page.title(), 'Tamblet — shop.md');
    const ids = [];
    for (let i = 0; i < 2; i++) {
      await page.click('#btn-new');
      const d = await design(page);
      assert.deepEqual(d.packages.map(({ name, x, y }) => [name, x, y]), [['Zero', 40, 40]]);
      assert.deepEqual([d.blocks, d.title, d.titleField, d.view], [[], '', '', { tx: 0, ty: 0, scale: 1 }]);
      ids.push(Number(d.packages[0].id.slice(2)));
      assert.equal(await toastText(page), 'New document');
    }
    assert.ok(ids[1] > ids[0], `ids ${ids}`);
    assert.equal(await page.title(), 'Tamblet');
    assert.equal(await page.evaluate(() => window.tamblet.currentFilePath), null);
    assert.deepEqual(errors, []);
  }));

  test('loading the welcome example replaces the design, forgets the open file and clears the view state', () => withBrowser(async (context) => {
    const { page } = await openPage(context);
    const after = await page.evaluate(() => {
      const t = window.tamblet;
      t.newDocument();
      t.setCurrentFile('/tmp/work.md');
      t.ui.collapsed.add(t.state.packages[0].id);
      t.ui.activeFlowId = 'f_999';
      t.setSelected({ kind: 'package', id: t.state.packages[0].id });
      t.loadWelcomeExample();
      return {
        blocks: t.state.blocks.length, file: t.currentFilePath, title: document.title,
        collapsed: t.ui.collapsed.size, flow: t.ui.activeFlowId, selected: t.selected,
        scale: t.view.scale,
      };
    });
    assert.deepEqual(after, {
      blocks: 5, file: null, title: 'Tamblet', collapsed: 0, flow: null, selected: null,
      scale: after.scale,
    });
    assert.ok(after.scale < 1, 'framed');
  }));

  test('a document applied as the assistant would keeps the view and the mode', () => withBrowser(async (context) => {
    const { page } = await openPage(context);
    const r = await page.evaluate(() => {
      const t = window.tamblet;
      Object.assign(t.view, { tx: 12, ty: -30, scale: 1.5 });
      t.ui.mode = 'flow';
      const read = t.applyDocument('# Shop\n\n## Block: Cart\n');
      return { view: { ...t.view }, mode: t.ui.mode, read: read.blocks.map((b) => b.name), title: document.getElementById('proj-title').value };
    });
    assert.deepEqual(r, { view: { tx: 12, ty: -30, scale: 1.5 }, mode: 'flow', read: ['Cart'], title: 'Shop' });
  }));
});

describe('importing a document in the browser', () => {
  const imports = [
    ['the welcome example', 'birds.md', BIRDS, 'Imported 2 bucket(s), 5 block(s), 2 capability/ies'],
    ['a document without buckets counts the one the reader adds', 'plain.markdown',
      '# Shop\n\n## Block: Cart\n\n## Capability: Pays\nmethods:\n- pay(): void\n',
      'Imported 1 bucket(s), 1 block(s), 1 capability/ies'],
    ['an empty file', 'empty.md', '', 'Imported 1 bucket(s), 0 block(s), 0 capability/ies'],
  ];
  for (const [what, name, content, message] of imports) {
    test(`${what}: "${message}"`, () => withBrowser(async (context) => {
      const { page, errors } = await openPage(context);
      // Start from a view that is not the reset one, so the reset shows.
      await page.evaluate(() => Object.assign(window.tamblet.view, { tx: 33, ty: 44, scale: 0.5 }));
      for (let round = 1; round <= 2; round++) {
        await page.evaluate(() => window.tamblet.clearToasts());
        await page.setInputFiles('#file-import', { name, mimeType: 'text/markdown', buffer: Buffer.from(content) });
        await page.waitForFunction((m) => window.tamblet.lastToast() === m, message);
        assert.equal(await toastText(page), message, `round ${round}`);
        const d = await design(page);
        assert.deepEqual(d.view, { tx: 0, ty: 0, scale: 1 });
        // Emptied, so that choosing the same file again imports it again (round 2).
        assert.equal(await page.inputValue('#file-import'), '');
      }
      assert.deepEqual(errors, []);
    }));
  }

  test('a file that cannot be read says so, logs the error and keeps the design', () => withBrowser(async (context) => {
    await context.addInitScript(() => {
      Blob.prototype.text = () => Promise.reject(
        new DOMException('The requested file could not be read', 'NotReadableError'));
    });
    const { page, errors } = await openPage(context);
    const before = await design(page);
    await page.setInputFiles('#file-import', { name: 'gone.md', mimeType: 'text/markdown', buffer: Buffer.from('# Gone\n') });
    await page.waitForFunction(() => /^Import failed/.test(window.tamblet.lastToast() ?? ''));
    assert.equal(await toastText(page), 'Import failed: The requested file could not be read');
    assert.deepEqual(await design(page), before);
    assert.equal(await page.inputValue('#file-import'), '');
    assert.equal(errors.length, 1);
    assert.match(errors[0], /could not be read/);
  }));

  test('the chooser accepts Markdown and text files and is hidden behind its label', () => withBrowser(async (context) => {
    const { page } = await openPage(context);
    assert.equal(await page.getAttribute('#file-import', 'accept'), '.md,.markdown,text/markdown,text/plain');
    assert.equal(await page.isVisible('#file-import'), false);
    assert.equal((await page.textContent('#btn-import-wrap')).trim(), 'Import .md');
  }));
});
