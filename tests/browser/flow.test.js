// The flow overlay as drawn, read back from the canvas's pixels.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ARTIFACTS, sharedPage } from './harness.js';

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const CANVAS = rgb('#fef9f2');
const WHITE = rgb('#ffffff');
const INK = rgb('#26251e');
const SURFACE_STRONG = rgb('#f0e4cd');
const FLOW = '#3f7fbf';
const FLOW_RGB = rgb(FLOW);
const near = (c, target, tol = 3) => c.every((v, i) => Math.abs(v - target[i]) <= tol);
const blend = (fg, bg, alpha) => fg.map((v, i) => v * alpha + bg[i] * (1 - alpha));

// The bucket sits far away so that its card stays out of every checked pixel.
const FAR = '## Bucket: Far\nposition: 2000, 2000\n\n';
const blockAt = (name, x, y) => `## Block: ${name}\nposition: ${x}, ${y}\n\n`;
const flowOf = (steps) => `## Flow: Walk\ncolor: ${FLOW}\nsteps:\n${steps.map((s) => `- ${s}`).join('\n')}\n`;

// Installs a document and draws it at zoom 1 with no pan, so world units are CSS pixels.
// `hover` and `select` name steps by label.
function show(page, doc, { mode = 'flow', active = true, hover = null, select = null } = {}) {
  return page.evaluate((a) => {
    const t = window.tamblet;
    t.applyDocument(a.doc);
    Object.assign(t.view, { tx: 0, ty: 0, scale: 1 });
    const flow = t.state.flows[0];
    const byLabel = new Map([...t.flowLabels(flow)].map(([id, label]) => [label, id]));
    t.ui.mode = a.mode;
    t.ui.activeFlowId = a.active ? flow.id : null;
    t.ui.hoverStepId = a.hover ? byLabel.get(a.hover) : null;
    t.setSelected(a.select ? { kind: 'step', id: byLabel.get(a.select) } : null);
    t.markDirty();
    t.canvas.drawAll();
    return t.canvas.badgeRects.map((r) => ({ ...r }));
  }, { doc, mode, active, hover, select });
}

function pixel(page, x, y) {
  return page.evaluate(([x, y]) => [...window.tamblet.canvas.surface.ctx.getImageData(x, y, 1, 1).data.slice(0, 3)], [x, y]);
}
async function column(page, x, y0, y1) {
  const out = [];
  for (let y = y0; y <= y1; y++) out.push(await pixel(page, x, y));
  return out;
}

describe('the flow overlay', () => {
  let page;
  let errors;
  sharedPage((opened) => ({ page, errors } = opened));

  const ONE_STEP = FAR + blockAt('Nest', 100, 100) + flowOf(['1 @ Nest: waits']);

  test('a step is a badge in the flow\'s colour, at full opacity, on its block\'s top edge', async () => {
    const badges = await show(page, ONE_STEP);
    assert.equal(badges.length, 1);
    const b = badges[0];
    assert.deepEqual([b.x, b.y, b.h], [108, 90, 20]);
    // Left of the label, on the badge's middle row; above the block's edge and below it.
    for (const y of [b.y + 4, b.y + 16]) assert.deepEqual(await pixel(page, b.x + 3, y), FLOW_RGB);
  });

  describe('nothing of the overlay is drawn', () => {
    const cases = [
      ['in architecture mode', { mode: 'arch' }],
      ['in flow mode without an active flow', { mode: 'flow', active: false }],
    ];
    for (const [name, options] of cases) {
      test(name, async () => {
        await show(page, ONE_STEP);
        await show(page, ONE_STEP, options);
        // Above the block's top edge, where the badge would be, only the background shows.
        const c = await pixel(page, 111, 93);
        assert.ok(near(c, CANVAS, 12), `background expected, got ${c}`);
        if (options.mode === 'flow') {
          assert.deepEqual(await page.evaluate(() => window.tamblet.canvas.badgeRects.length), 0);
        }
      });
    }
  });

  test('a selected step\'s badge is outlined in ink', async () => {
    const badges = await show(page, ONE_STEP, { select: '1' });
    const b = badges[0];
    assert.ok(near(await pixel(page, b.x, b.y + 10), INK, 8));
    await show(page, ONE_STEP);
    assert.deepEqual(await pixel(page, b.x + 1, b.y + 10), FLOW_RGB);
  });

  test('two steps on one block are joined by a loop above the block', async () => {
    const doc = FAR + blockAt('Nest', 100, 300) + flowOf(['1 @ Nest: hops', '2 < 1 @ Nest: sits']);
    const badges = await show(page, doc);
    assert.deepEqual(badges.map((b) => b.x), [108, 132]);
    // The loop's apex is at x 130, about 24 units above the badges' tops (y 290).
    const hasFlowInk = (col) => col.some((c) => near(c, FLOW_RGB, 40));
    assert.ok(hasFlowInk(await column(page, 130, 258, 274)), 'loop drawn above the badges');
    await show(page, doc, { mode: 'arch' });
    assert.ok(!hasFlowInk(await column(page, 130, 258, 274)), 'no loop in architecture mode');
  });

  test('steps that do not fit on the block fold into an overflow badge', async () => {
    const labels = Array.from({ length: 9 }, (_, i) => i + 1);
    const doc = FAR + blockAt('Busy', 100, 300)
      + flowOf(labels.map((n) => (n === 1 ? '1 @ Busy' : `${n} < ${n - 1} @ Busy`)));
    const badges = await show(page, doc);
    const o = badges.at(-1);
    const shown = badges.length - 1;
    assert.ok(o.overflow && shown < 9);
    assert.equal(o.text, `(+${9 - shown})`);
    assert.ok(o.x + o.w <= 100 + 210 - 8, 'the overflow badge stays on the block');
    assert.deepEqual(await pixel(page, o.x + 3, o.y + 10), SURFACE_STRONG);
    assert.deepEqual(await pixel(page, badges[0].x + 3, o.y + 10), FLOW_RGB);
  });

  describe('hover', () => {
    // Three blocks in a row (each 210 wide); the badges sit at x 108, 508, 908 on y 290 to
    // 310, so each arrow is a horizontal line on y 300 (rows 299 and 300 at width 2).
    const CHAIN = FAR + blockAt('A', 100, 300) + blockAt('B', 500, 300) + blockAt('C', 900, 300)
      + flowOf(['1 @ A: wakes up', '2 < 1 @ B: sings', '3 < 2 @ C: builds its nest']);
    const FIRST_MID = 318; // between the badges' facing edges, 128 and 508
    const SECOND_LINE = 790; // on the second arrow, between the cards, its pill (at 718) and the grid

    test('no hover: every arrow at full strength, no pills', async () => {
      await show(page, CHAIN);
      assert.deepEqual(await pixel(page, SECOND_LINE, 300), FLOW_RGB);
      const c = await pixel(page, FIRST_MID, 292);
      assert.ok(!near(c, WHITE, 2), 'no pill on the first arrow');
    });

    test('hovering step 1 shows its action on its arrow and fades the others', async () => {
      await show(page, CHAIN, { mode: 'arch' });
      const behind = await pixel(page, SECOND_LINE, 300);
      await show(page, CHAIN, { hover: '1' });
      // The pill is 20 high around y 300: white above the text.
      assert.ok(near(await pixel(page, FIRST_MID, 292), WHITE, 2), 'pill fill at the first arrow\'s midpoint');
      const faded = await pixel(page, SECOND_LINE, 300);
      assert.ok(near(faded, blend(FLOW_RGB, behind, 0.35), 3), `faded arrow expected, got ${faded}`);
    });

    test('hovering the last step shows its own action above its badge', async () => {
      const badges = await show(page, CHAIN, { hover: '3' });
      const b = badges[2];
      // The pill spans y 260 to 280, centred over the badge.
      assert.ok(near(await pixel(page, b.x + b.w / 2, 262), WHITE, 2), 'pill above the last badge');
      await show(page, CHAIN);
      assert.ok(!near(await pixel(page, b.x + b.w / 2, 262), WHITE, 2));
    });
  });

  describe('the step-chain preview', () => {
    // Drawn after the frame, with the view at zoom 1 and no pan (as the frame leaves it), so
    // world units are CSS pixels: from badge 1's centre (118, 100) to the right.
    const cases = [
      ['from a step with a badge', '1', true],
      ['from a step without one', 'nothing', false],
    ];
    for (const [name, source, drawn] of cases) {
      test(name, async () => {
        await show(page, ONE_STEP);
        const row = await page.evaluate((source) => {
          const t = window.tamblet;
          const id = source === '1' ? t.state.flows[0].steps[0].id : 's_0';
          t.canvas.drawStepLinkPreview({ stepId: id, mx: 400, my: 100 });
          return [...t.canvas.surface.ctx.getImageData(330, 100, 30, 1).data];
        }, source);
        const px = Array.from({ length: 30 }, (_, i) => row.slice(i * 4, i * 4 + 3));
        const inked = px.filter((c) => !near(c, CANVAS, 12) && c[2] > c[0] + 40).length;
        // A dashed line of 4 on, 4 off covers about half of the row.
        if (drawn) assert.ok(inked >= 8 && inked <= 22, `${inked} of 30 pixels in the flow's colour`);
        else assert.equal(inked, 0);
      });
    }
  });

  test('the welcome example in flow mode', async () => {
    const badges = await page.evaluate(() => {
      const t = window.tamblet;
      t.loadWelcomeExample();
      t.canvas.fitView();
      t.ui.mode = 'flow';
      t.ui.activeFlowId = t.state.flows[0].id;
      t.ui.hoverStepId = null;
      t.setSelected(null);
      t.markDirty();
      t.canvas.drawAll();
      return t.canvas.badgeRects.map((r) => r.text);
    });
    assert.deepEqual(badges, ['1', '2', '3', '4']);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator('#canvas').screenshot({ path: join(ARTIFACTS, 'flow-welcome.png') });
  });
});
