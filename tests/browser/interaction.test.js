// The canvas driven with real mouse and keyboard input: selection, moves, pans, zoom, link
// and step drags, the canvas keys, the tooltip and the node search.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { sharedPage } from './harness.js';

const bucket = (name, x, y) => `## Bucket: ${name}\nposition: ${x}, ${y}\n\n`;
const block = (name, x, y, extra = '') => `## Block: ${name}\nbucket: Home\n${extra}position: ${x}, ${y}\n\n`;
const capability = (name, x, y) => `## Capability: ${name}\nbucket: Home\nposition: ${x}, ${y}\nmethods:\n- get(key: string): Value\n\n`;

// At zoom 1 with no pan, world units are canvas pixels. Cards are 210 wide; Home holds three
// members (108 high), Away none (54), a plain block is 54 high and Store 72.
const DESIGN = bucket('Home', 40, 40) + bucket('Away', 700, 40)
  + block('Base', 100, 300) + block('Child', 400, 300, 'extends: Base\n')
  + capability('Store', 100, 500);
const HANDLE = { Base: [310, 327], Child: [610, 327], Home: [250, 94], Away: [910, 67], Store: [310, 536] };

describe('canvas interaction', () => {
  let page;
  let errors;
  let box;

  sharedPage(async (opened) => {
    ({ page, errors } = opened);
    box = await page.evaluate(() => {
      const r = document.getElementById('canvas').getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
  });

  // Installs a document, frames it at zoom 1 with no pan and leaves the focus on the page.
  async function show(doc = DESIGN, { mode = 'arch', view = { tx: 0, ty: 0, scale: 1 } } = {}) {
    await page.mouse.up();
    await page.mouse.up({ button: 'middle' });
    await page.keyboard.up('Space');
    await page.evaluate((a) => {
      const t = window.tamblet;
      document.activeElement?.blur();
      t.applyDocument(a.doc);
      Object.assign(t.view, a.view);
      t.ui.mode = a.mode;
      t.ui.activeFlowId = t.state.flows[0]?.id ?? null;
      t.ui.hoverStepId = null;
      t.select(null);
      t.clearToasts();
      t.markDirty();
      t.canvas.drawAll();
    }, { doc, mode, view });
  }

  const move = (x, y, steps = 1) => page.mouse.move(box.x + x, box.y + y, { steps });
  async function click(x, y) {
    await move(x, y);
    await page.mouse.down();
    await page.mouse.up();
  }
  async function dragFrom(from, to, { button = 'left', steps = 5 } = {}) {
    await move(...from);
    await page.mouse.down({ button });
    await move(...to, steps);
    await page.mouse.up({ button });
  }
  const t = (fn, arg) => page.evaluate(fn, arg);
  const node = (name) => t((n) => {
    const s = window.tamblet.state;
    const found = [...s.packages, ...s.blocks, ...s.capabilities].find((x) => x.name === n);
    return found && { id: found.id, x: found.x, y: found.y, packageId: found.packageId, parentId: found.parentId };
  }, name);
  const selectedName = () => t(() => {
    const { selected, state, findNode } = window.tamblet;
    return selected && findNode(selected.kind, selected.id)?.name;
  });
  const cursor = () => t(() => document.getElementById('canvas').style.cursor);
  const lastToast = () => t(() => window.tamblet.lastToast());
  const view = () => t(() => ({ ...window.tamblet.view }));

  describe('selecting', () => {
    beforeEach(() => show());

    const cases = [
      ['a block', [200, 320], 'Base'],
      ['the capability', [200, 560], 'Store'],
      ['a bucket', [60, 120], 'Home'],
    ];
    for (const [name, at, expected] of cases) {
      test(`a click on ${name} selects it`, async () => {
        await click(...at);
        assert.equal(await selectedName(), expected);
      });
    }

    test('a click on the topmost of two overlapping cards selects that one', async () => {
      await show(DESIGN + block('Over', 150, 310));
      await click(200, 330);
      assert.equal(await selectedName(), 'Over');
    });

    test('a click on empty canvas selects nothing', async () => {
      await click(200, 320);
      await click(600, 700);
      assert.equal(await t(() => window.tamblet.selected), null);
    });

    test('selecting shows the card in the inspector', async () => {
      await click(200, 320);
      const fields = await t(() => [...document.querySelectorAll('#inspector-body input')].map((i) => i.value));
      assert.ok(fields.includes('Base'), JSON.stringify(fields));
    });
  });

  describe('moving', () => {
    beforeEach(() => show());

    test('dragging a block moves it by the pointer\'s travel and selects it', async () => {
      await dragFrom([200, 320], [260, 390]);
      const base = await node('Base');
      assert.deepEqual([base.x, base.y], [160, 370]);
      assert.equal(await selectedName(), 'Base');
    });

    test('the move follows the zoom: screen travel is divided by the scale', async () => {
      await show(DESIGN, { view: { tx: 0, ty: 0, scale: 2 } });
      await dragFrom([400, 640], [500, 740]);
      const base = await node('Base');
      assert.deepEqual([base.x, base.y], [150, 350]);
    });

    test('dragging a bucket leaves its members where they are', async () => {
      const before = await Promise.all(['Base', 'Child', 'Store'].map(node));
      await dragFrom([60, 120], [160, 170]);
      const home = await node('Home');
      assert.deepEqual([home.x, home.y], [140, 90]);
      assert.deepEqual(await Promise.all(['Base', 'Child', 'Store'].map(node)), before);
    });

    test('a drag goes on when the pointer leaves the canvas', async () => {
      await move(200, 320);
      await page.mouse.down();
      await page.mouse.move(box.x + box.w + 40, box.y + 330, { steps: 4 });
      await page.mouse.up();
      const base = await node('Base');
      assert.equal(base.x, 100 + box.w + 40 - 200);
    });
  });

  describe('panning and zooming', () => {
    beforeEach(() => show());

    test('a middle-button drag pans by the pointer\'s travel, over cards too', async () => {
      await dragFrom([200, 320], [150, 400], { button: 'middle' });
      assert.deepEqual(await view(), { tx: -50, ty: 80, scale: 1 });
      const base = await node('Base');
      assert.deepEqual([base.x, base.y], [100, 300]);
      assert.equal(await t(() => window.tamblet.selected), null);
    });

    test('space with a left drag pans, with the grabbing hand while dragging', async () => {
      await page.keyboard.down('Space');
      assert.equal(await cursor(), 'grab');
      await move(600, 700);
      await page.mouse.down();
      assert.equal(await cursor(), 'grabbing');
      await move(630, 690, 3);
      await page.mouse.up();
      assert.equal(await cursor(), 'grab');
      await page.keyboard.up('Space');
      assert.equal(await cursor(), 'default');
      assert.deepEqual(await view(), { tx: 30, ty: -10, scale: 1 });
    });

    test('the wheel zooms around the pointer: the world point under it stays put', async () => {
      await move(300, 200);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => window.tamblet.view.scale !== 1);
      const v = await view();
      assert.ok(Math.abs(v.scale - Math.exp(-0.15)) < 1e-9);
      assert.ok(Math.abs((300 - v.tx) / v.scale - 300) < 1e-9);
      assert.ok(Math.abs((200 - v.ty) / v.scale - 200) < 1e-9);
    });

    const limits = [['out', 4000, 0.25], ['in', -4000, 3]];
    for (const [way, delta, limit] of limits) {
      test(`zooming ${way} stops at ${limit}, and further wheeling leaves the view alone`, async () => {
        await move(300, 200);
        await page.mouse.wheel(0, delta);
        await page.waitForFunction((s) => window.tamblet.view.scale === s, limit);
        const stopped = await view();
        await page.mouse.wheel(0, delta);
        await page.mouse.wheel(0, delta);
        // A frame later the wheel events have surely been handled.
        await t(() => new Promise(requestAnimationFrame));
        assert.deepEqual(await view(), stopped);
      });
    }

    test('the wheel never scrolls the page', async () => {
      await move(300, 200);
      await page.mouse.wheel(0, 300);
      await page.waitForFunction(() => window.tamblet.view.scale !== 1);
      assert.deepEqual(await t(() => [window.scrollY, document.querySelector('.canvas-wrap').scrollTop]), [0, 0]);
    });
  });

  describe('linking', () => {
    beforeEach(() => show());

    const cases = [
      ['a block onto a capability implements it', 'Base', [200, 560], 'Base implements Store',
        () => window.tamblet.state.implementations.map((r) => [r.blockId, r.capabilityId]).length === 1],
      ['a block onto a bucket moves it there', 'Child', [800, 60], 'Child moved to Away',
        () => { const s = window.tamblet.state; return s.blocks[1].packageId === s.packages[1].id; }],
      ['a bucket onto a bucket explains that dependencies are derived', 'Home', [800, 60],
        'Bucket dependencies are derived from member references',
        () => window.tamblet.state.blocks.every((b) => b.packageId === window.tamblet.state.packages[0].id)],
      ['a block onto its own descendant shows only the refusal', 'Base', [500, 320],
        'Refused: would create inheritance cycle',
        () => window.tamblet.state.blocks[0].parentId == null && window.tamblet.recentToasts().length === 1],
      ['a capability onto a block implements it', 'Store', [500, 320], 'Child implements Store',
        () => window.tamblet.state.implementations.length === 1],
    ];
    for (const [name, from, to, message, check] of cases) {
      test(name, async () => {
        await dragFrom(HANDLE[from], to);
        assert.equal(await lastToast(), message);
        assert.equal(await page.evaluate(check), true);
        assert.equal(await t(() => window.tamblet.canvas.dragLink), null);
      });
    }

    test('a press a few units outside the card, near the handle, links rather than moves', async () => {
      await move(317, 327);
      await page.mouse.down();
      await move(330, 340, 2);
      const preview = await t(() => window.tamblet.canvas.dragLink);
      assert.equal(preview.mx, 330);
      assert.equal(preview.my, 340);
      await page.mouse.up();
      assert.deepEqual(await node('Base').then((b) => [b.x, b.y]), [100, 300]);
    });

    test('a second button pressed during a link drag ends it and its preview', async () => {
      await move(...HANDLE.Base);
      await page.mouse.down();
      await move(400, 600, 2);
      await page.mouse.down({ button: 'middle' });
      assert.equal(await t(() => window.tamblet.canvas.dragLink), null);
      assert.equal(await t(() => window.tamblet.canvas.drag.mode), 'pan');
      await page.mouse.up({ button: 'middle' });
      await page.mouse.up();
      assert.equal(await lastToast(), null);
    });

    const nothing = [['empty canvas', [600, 700]], ['the source itself', [200, 320]]];
    for (const [name, to] of nothing) {
      test(`a link released on ${name} does nothing`, async () => {
        const before = await t(() => window.tamblet.serializeMarkdown(window.tamblet.state));
        await dragFrom(HANDLE.Base, to);
        assert.equal(await t(() => window.tamblet.serializeMarkdown(window.tamblet.state)), before);
        assert.equal(await lastToast(), null);
        assert.equal(await t(() => window.tamblet.canvas.dragLink), null);
      });
    }

    test('a link released over a ghosted member of a collapsed bucket goes to the bucket', async () => {
      // Ghost, a member of Away, lies over Home's header; collapsing Away ghosts it.
      await show(DESIGN + '## Block: Ghost\nbucket: Away\nposition: 60, 50\n\n');
      await t(() => { const s = window.tamblet.state; window.tamblet.ui.collapsed.add(s.packages[1].id); });
      await dragFrom(HANDLE.Child, [100, 60]);
      assert.equal(await lastToast(), 'Child moved to Home');
      assert.equal(await t(() => window.tamblet.state.blocks[0].parentId), null);
    });

    test('in flow mode a handle does not link: the press moves the card', async () => {
      await show(DESIGN, { mode: 'flow' });
      await dragFrom([306, 327], [326, 347]);
      assert.equal(await lastToast(), null);
      assert.deepEqual(await node('Base').then((b) => [b.x, b.y]), [120, 320]);
    });
  });

  describe('the bucket eye', () => {
    beforeEach(() => show());

    test('a press on the eye toggles the bucket and neither selects nor moves it', async () => {
      // Home's eye is at (232, 57).
      await dragFrom([232, 57], [260, 80]);
      assert.deepEqual(await t(() => [...window.tamblet.ui.collapsed]), [(await node('Home')).id]);
      assert.equal(await t(() => window.tamblet.selected), null);
      assert.deepEqual(await node('Home').then((b) => [b.x, b.y]), [40, 40]);
      await click(232, 57);
      assert.deepEqual(await t(() => [...window.tamblet.ui.collapsed]), []);
    });

    test('in flow mode the eye does not react and the press selects the bucket', async () => {
      await show(DESIGN, { mode: 'flow' });
      await click(232, 57);
      assert.deepEqual(await t(() => [...window.tamblet.ui.collapsed]), []);
      assert.equal(await selectedName(), 'Home');
    });
  });

  describe('pointer shapes in architecture mode', () => {
    beforeEach(() => show());
    const cases = [
      ['over a bucket eye', [232, 57], 'pointer'],
      ['over a connect handle', HANDLE.Base, 'crosshair'],
      ['over a card', [200, 320], 'move'],
      ['over empty canvas', [600, 700], 'default'],
    ];
    for (const [name, at, shape] of cases) {
      test(name, async () => {
        await move(...at);
        assert.equal(await cursor(), shape);
      });
    }
  });

  describe('keys', () => {
    beforeEach(() => show());

    test('Delete removes the selected block', async () => {
      await click(200, 320);
      await page.keyboard.press('Delete');
      assert.equal(await node('Base'), undefined);
      assert.equal(await t(() => window.tamblet.selected), null);
    });

    test('Backspace removes the selected capability', async () => {
      await click(200, 560);
      await page.keyboard.press('Backspace');
      assert.equal(await node('Store'), undefined);
    });

    test('removing the last bucket is refused', async () => {
      await show(bucket('Only', 40, 40));
      await click(100, 60);
      await page.keyboard.press('Delete');
      assert.equal(await lastToast(), 'Refused: nodes cannot live outside a bucket');
      assert.ok(await node('Only'));
    });

    test('Delete in flow mode leaves a selected block alone, silently', async () => {
      await show(DESIGN, { mode: 'flow' });
      await click(200, 320);
      await page.keyboard.press('Delete');
      assert.ok(await node('Base'));
      assert.equal(await lastToast(), null);
    });

    const modes = [['f', 'flow'], ['Shift+F', 'flow'], ['a', 'arch']];
    for (const [key, mode] of modes) {
      test(`${key} switches to ${mode} mode`, async () => {
        await t((m) => { window.tamblet.ui.mode = m === 'flow' ? 'arch' : 'flow'; }, mode);
        await page.keyboard.press(key);
        assert.equal(await t(() => window.tamblet.ui.mode), mode);
      });
    }

    test('with the focus in a text field, letters, space and Backspace only edit the text', async () => {
      await click(200, 320);
      await page.click('#proj-title');
      await page.keyboard.type('f a');
      await page.keyboard.press('Backspace');
      assert.equal(await t(() => window.tamblet.ui.mode), 'arch');
      assert.equal(await t(() => window.tamblet.canvas.spaceDown), false);
      assert.equal(await selectedName(), 'Base');
      assert.equal(await t(() => document.getElementById('proj-title').value), 'f ');
    });

    test('Ctrl+B toggles the inspector, from a text field too', async () => {
      const collapsed = () => t(() => document.body.classList.contains('inspector-collapsed'));
      await page.keyboard.press('Control+b');
      assert.equal(await collapsed(), true);
      await page.click('#proj-title');
      await page.keyboard.press('Control+b');
      assert.equal(await collapsed(), false);
    });

    test('p on a selected block adds a prop row and keeps the letter out of it', async () => {
      await click(200, 320);
      await page.keyboard.press('p');
      const props = await t(() => window.tamblet.state.blocks[0].props.map((p) => p.name));
      assert.deepEqual(props, ['']);
    });
  });

  describe('node search', () => {
    beforeEach(() => show());

    test('/ opens and focuses the box; typing sets the query; Escape clears and hides it', async () => {
      await page.keyboard.press('/');
      const state = () => t(() => {
        const box = document.getElementById('search');
        return {
          open: getComputedStyle(box).display !== 'none',
          focused: document.activeElement === box,
          value: box.value,
          query: window.tamblet.canvas.searchQuery,
        };
      });
      assert.deepEqual(await state(), { open: true, focused: true, value: '', query: '' });
      await page.keyboard.type('  STore ');
      assert.deepEqual(await state(), { open: true, focused: true, value: '  STore ', query: 'store' });
      // A letter typed here stays in the box: the mode keys need the focus on the page.
      assert.equal(await t(() => window.tamblet.ui.mode), 'arch');
      await page.keyboard.press('Escape');
      assert.deepEqual(await state(), { open: false, focused: false, value: '', query: '' });
      await page.keyboard.press('f');
      assert.equal(await t(() => window.tamblet.ui.mode), 'flow');
    });

    test('reopening selects the earlier text, so typing replaces it', async () => {
      await page.keyboard.press('/');
      await page.keyboard.type('base');
      await click(600, 700);
      assert.equal(await t(() => window.tamblet.canvas.searchQuery), 'base');
      await page.keyboard.press('/');
      await page.keyboard.type('child');
      assert.equal(await t(() => window.tamblet.canvas.searchQuery), 'child');
    });
  });

  describe('the overflow tooltip', () => {
    const LONG = '- anExceedinglyLongPropertyNameThatNoCardCanShow: string\n';
    const WIDE = bucket('Home', 2000, 2000) + block('Wide', 100, 100, `props:\n${LONG}`);

    const tip = () => t(() => {
      const el = document.getElementById('node-tip');
      const r = el.getBoundingClientRect();
      const c = document.getElementById('canvas').getBoundingClientRect();
      return { shown: getComputedStyle(el).display !== 'none', text: el.textContent, x: r.x - c.x, y: r.y - c.y, w: r.width, h: r.height };
    });

    test('hovering a card with a clipped row shows its name and full rows below right of the pointer', async () => {
      await show(WIDE);
      await move(150, 150);
      const shown = await tip();
      assert.equal(shown.shown, true);
      assert.equal(shown.text, 'Wide\nanExceedinglyLongPropertyNameThatNoCardCanShow: string');
      assert.deepEqual([shown.x, shown.y], [166, 166]);
    });

    test('near the right edge it is placed left of the pointer', async () => {
      await show(WIDE, { view: { tx: box.w - 320, ty: 0, scale: 1 } });
      const px = box.w - 60;
      await move(px, 150);
      const shown = await tip();
      assert.equal(shown.shown, true);
      assert.ok(Math.abs(shown.x - Math.max(8, px - 16 - shown.w)) < 1, JSON.stringify(shown));
    });

    const hidden = [
      ['over a card whose rows all fit', DESIGN, [200, 320], 'arch'],
      ['over empty canvas', WIDE, [600, 700], 'arch'],
      ['in flow mode', WIDE, [150, 150], 'flow'],
    ];
    for (const [name, doc, at, mode] of hidden) {
      test(`it is hidden ${name}`, async () => {
        await show(WIDE);
        await move(150, 150);
        await show(doc, { mode });
        await move(...at);
        assert.equal((await tip()).shown, false);
      });
    }

    test('it is hidden by a press', async () => {
      await show(WIDE);
      await move(150, 150);
      await page.mouse.down();
      assert.equal((await tip()).shown, false);
      await page.mouse.up();
    });
  });

  describe('step badges in flow mode', () => {
    // Badges sit on the top edge of their blocks: A's at (108, 290), B's at (508, 290).
    const FLOW = bucket('Home', 2000, 2000) + block('A', 100, 300) + block('B', 500, 300)
      + '## Flow: Walk\ncolor: #3f7fbf\nsteps:\n- 1 @ A: wakes\n- 2 @ B: sings\n';
    const steps = () => t(() => window.tamblet.state.flows[0].steps.map((s) => ({ id: s.id, fromId: s.fromId })));
    const A = [112, 300];
    const B = [512, 300];

    beforeEach(() => show(FLOW, { mode: 'flow' }));

    test('hovering a badge sets the hovered step; leaving it clears it', async () => {
      const [s1] = await steps();
      await move(...A);
      assert.equal(await t(() => window.tamblet.ui.hoverStepId), s1.id);
      assert.equal(await cursor(), 'pointer');
      await move(200, 340);
      assert.equal(await t(() => window.tamblet.ui.hoverStepId), null);
      assert.equal(await cursor(), 'move');
    });

    test('a press clears the hover', async () => {
      await move(...A);
      await page.mouse.down();
      assert.equal(await t(() => window.tamblet.ui.hoverStepId), null);
      await page.mouse.up();
    });

    test('a click that wobbles at most 4 pixels selects the step on release', async () => {
      const [s1] = await steps();
      await move(...A);
      await page.mouse.down();
      await move(A[0] + 4, A[1], 2);
      assert.equal(await t(() => window.tamblet.selected), null);
      assert.equal(await t(() => window.tamblet.canvas.stepLink), null);
      await page.mouse.up();
      assert.deepEqual(await t(() => window.tamblet.selected), { kind: 'step', id: s1.id });
    });

    test('dragging a badge onto another chains the target under the source', async () => {
      const [s1, s2] = await steps();
      await move(...A);
      await page.mouse.down();
      await move(...B, 6);
      assert.deepEqual(await t(() => window.tamblet.canvas.stepLink), { stepId: s1.id, mx: B[0], my: B[1] });
      await page.mouse.up();
      assert.deepEqual(await steps(), [s1, { id: s2.id, fromId: s1.id }]);
      assert.equal(await t(() => window.tamblet.canvas.stepLink), null);
      assert.equal(await t(() => window.tamblet.selected), null);
    });

    test('chaining into a cycle is refused', async () => {
      const [s1, s2] = await steps();
      await dragFrom(A, B);
      await t(() => window.tamblet.canvas.drawAll());
      await dragFrom(B, A);
      assert.equal(await lastToast(), 'Refused: would create a step cycle');
      assert.deepEqual(await steps(), [s1, { id: s2.id, fromId: s1.id }]);
    });

    test('a badge dropped away from any badge does nothing', async () => {
      const before = await steps();
      await dragFrom(A, [300, 600]);
      assert.deepEqual(await steps(), before);
      assert.equal(await t(() => window.tamblet.selected), null);
    });

    test('Delete removes the selected step', async () => {
      const [, s2] = await steps();
      await click(...A);
      await page.keyboard.press('Delete');
      assert.deepEqual(await steps(), [{ id: s2.id, fromId: null }]);
    });
  });
});
