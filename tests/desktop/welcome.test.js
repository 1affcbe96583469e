import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { makeHome, startApp } from './harness.js';

const ARTIFACTS = process.env.TAMBLET_ARTIFACTS ?? join(tmpdir(), 'tamblet-artifacts');

const shown = (app) => app.exec(`
  const t = window.tamblet;
  return {
    title: t.state.project.title,
    blocks: t.state.blocks.map((b) => b.name),
    packages: t.state.packages.map((p) => [p.name, p.x, p.y]),
    view: { ...t.view },
    flag: localStorage.getItem('tamblet.welcomed'),
    canvas: [document.getElementById('canvas').width, document.getElementById('canvas').clientWidth],
    layout: {
      background: getComputedStyle(document.body).backgroundColor,
      canvasWidth: document.getElementById('canvas').clientWidth + 340 === innerWidth,
    },
  };
`);

describe('the welcome example in the desktop window', () => {
  test('shows at the first start and not again at the next, with the flag kept between runs', async () => {
    const home = makeHome();
    // The program's own first load of its page is the first start.
    const first = await startApp({ home, navigate: false });
    try {
      await first.waitFor('return window.tamblet && window.tamblet.state.blocks.length === 5');
      const d = await shown(first);
      assert.equal(d.title, 'Birds');
      assert.deepEqual(d.blocks, ['Animal', 'Nest', 'Bird', 'Tamblet', 'Sparrow']);
      assert.equal(d.flag, '1');
      assert.ok(d.view.scale > 0 && d.view.scale <= 1, `framed at ${d.view.scale}`);
      assert.ok(d.canvas[0] >= d.canvas[1] && d.canvas[1] > 0, `surface ${d.canvas}`);
      // The stylesheet came through the program's own scheme and laid the page out.
      assert.deepEqual(d.layout, { background: 'rgb(254, 249, 242)', canvasWidth: true });
      // Let a frame draw before taking the picture.
      await first.execAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)))');
      mkdirSync(ARTIFACTS, { recursive: true });
      writeFileSync(join(ARTIFACTS, 'welcome-desktop.png'), Buffer.from(await first.screenshot(), 'base64'));
    } finally {
      await first.quit();
    }

    const second = await startApp({ home, navigate: false });
    try {
      const d = await shown(second);
      assert.deepEqual(d.packages, [['Zero', 40, 40]]);
      assert.deepEqual(d.blocks, []);
      assert.deepEqual(d.view, { tx: 0, ty: 0, scale: 1 });
    } finally {
      await second.quit();
    }
  });
});
