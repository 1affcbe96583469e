// The toolbar driven by real clicks and key presses: the mode switch, the flow picker, the
// Step, add and collapse buttons, the exports, the hint line and the shortcuts card.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPage } from './harness.js';

let page;
let errors;
sharedPage((opened) => ({ page, errors } = opened));

const t = (fn, arg) => page.evaluate(fn, arg);
const hidden = (id) => page.$eval(`#${id}`, (n) => n.hidden || getComputedStyle(n).display === 'none');
const lastToast = () => t(() => window.tamblet.lastToast());

// A new document (one bucket, Zero) in architecture mode at zoom 1, focus on the page; then
// `build(tamblet)` runs in the page and its result (names to ids) comes back.
async function fresh(build = () => ({}), { mode = 'arch' } = {}) {
  return page.evaluate(({ src, mode }) => {
    const tb = window.tamblet;
    document.activeElement?.blur();
    tb.closeShortcuts();
    tb.newDocument();
    tb.setMode(mode);
    Object.assign(tb.view, { tx: 0, ty: 0, scale: 1 });
    const ids = new Function('t', `return (${src})(t);`)(tb) ?? {};
    tb.renderToolbar();
    tb.renderInspector();
    tb.clearToasts();
    return ids;
  }, { src: build.toString(), mode });
}

const twoFlows = (tb) => {
  const bird = tb.addBlock('Bird', 100, 300);
  const sing = tb.addCapability('CanSing', 400, 300);
  const walk = tb.addFlow('Walk');
  const fly = tb.addFlow('Fly');
  tb.addStep(walk.id, bird.id);
  return { Bird: bird.id, CanSing: sing.id, Walk: walk.id, Fly: fly.id, Zero: tb.state.packages[0].id };
};

describe('the hint line and the mode switch', () => {
  // Runs first on a fresh page: nothing has switched the mode yet.
  test('the hint keeps its start text until the first switch, then follows the mode', async () => {
    const start = 'drag node = move · drag handle (right edge) = link · wheel = zoom · space+drag or middle-drag = pan · del = remove selected';
    assert.equal((await page.textContent('#hint')).replace(/\u00a0/g, ' '), start);
    await page.click('#btn-mode-flow');
    assert.equal(await page.textContent('#hint'),
      'click badge = select · drag badge→badge = chain (parent→child) · drag block = move · del = remove step · ? = shortcuts');
    await page.click('#btn-mode-arch');
    const arch = await page.textContent('#hint');
    assert.ok(arch.includes('p/m = add prop/method') && arch.endsWith('/ = search · ? = shortcuts'), arch);
    assert.notEqual(arch, start);
  });

  test('the mode buttons switch the controls, the active half and the inspector', async () => {
    await fresh();
    const archOnly = ['btn-add-block', 'btn-add-cap', 'btn-add-pkg', 'btn-collapse-all'];
    const flowOnly = ['flow-pick', 'btn-add-step'];
    for (const [button, mode] of [['btn-mode-flow', 'flow'], ['btn-mode-arch', 'arch']]) {
      await page.click(`#${button}`);
      assert.equal(await t(() => window.tamblet.ui.mode), mode);
      for (const id of archOnly) assert.equal(await hidden(id), mode === 'flow', id);
      for (const id of flowOnly) assert.equal(await hidden(id), mode === 'arch', id);
      assert.deepEqual(await page.$$eval('.mode-btn.active', (ns) => ns.map((n) => n.id)), [button]);
      assert.equal(await page.textContent('#inspector-body .insp-heading'), mode === 'flow' ? 'Flow' : 'Project');
    }
  });

  test('A and F switch the mode from the page, and are plain text in the title field', async () => {
    await fresh();
    await page.keyboard.press('f');
    assert.equal(await t(() => window.tamblet.ui.mode), 'flow');
    await page.keyboard.press('A');
    assert.equal(await t(() => window.tamblet.ui.mode), 'arch');
    await page.click('#proj-title');
    await page.keyboard.type('Faa');
    assert.equal(await t(() => window.tamblet.ui.mode), 'arch');
    assert.equal(await t(() => window.tamblet.state.project.title), 'Faa');
  });

  test('switching mode keeps the selection and the collapsed buckets', async () => {
    const ids = await fresh(twoFlows);
    await t((id) => { window.tamblet.select('block', id); window.tamblet.toggleCollapse(window.tamblet.state.packages[0].id); }, ids.Bird);
    await page.click('#btn-mode-flow');
    await page.click('#btn-mode-arch');
    assert.deepEqual(await t(() => window.tamblet.selected), { kind: 'block', id: ids.Bird });
    assert.deepEqual(await t(() => [...window.tamblet.ui.collapsed]), [ids.Zero]);
  });
});

describe('the flow picker', () => {
  const pickText = () => page.textContent('#flow-pick-btn .flow-name');
  const menuItems = () => page.$$eval('#flow-menu .flow-item', (ns) => ns.map((n) => ({
    text: n.textContent, active: n.classList.contains('active'),
  })));

  test('entering flow mode makes the first flow active; the menu switches to the second', async () => {
    const ids = await fresh(twoFlows);
    await page.click('#btn-mode-flow');
    assert.equal(await t(() => window.tamblet.ui.activeFlowId), ids.Walk);
    assert.equal(await pickText(), 'Walk');
    assert.equal(await hidden('flow-menu'), true);
    await page.click('#flow-pick-btn');
    assert.equal(await hidden('flow-menu'), false);
    assert.deepEqual(await menuItems(), [
      { text: 'Walk', active: true }, { text: 'Fly', active: false }, { text: '＋ New flow', active: false },
    ]);
    assert.equal(await page.$$eval('#flow-menu .flow-sep', (ns) => ns.length), 1);
    await page.click('#flow-menu .flow-item:nth-child(2)');
    assert.equal(await t(() => window.tamblet.ui.activeFlowId), ids.Fly);
    assert.equal(await pickText(), 'Fly');
    assert.equal(await hidden('flow-menu'), true);
    assert.equal(await page.inputValue('#inspector-body .insp-field'), 'Fly');
    const dot = await page.$eval('#flow-pick-btn .flow-dot', (n) => n.style.background);
    assert.equal(dot, await t((id) => {
      const probe = document.createElement('span');
      probe.style.background = window.tamblet.findFlow(id).color;
      return probe.style.background;
    }, ids.Fly));
  });

  test('"＋ New flow" adds Flow 3, makes it active and opens its Flow panel', async () => {
    await fresh(twoFlows, { mode: 'flow' });
    await page.click('#flow-pick-btn');
    await page.click('#flow-menu .flow-new');
    const flows = await t(() => window.tamblet.state.flows.map((f) => f.name));
    assert.deepEqual(flows, ['Walk', 'Fly', 'Flow 3']);
    assert.equal(await t(() => window.tamblet.findFlow(window.tamblet.ui.activeFlowId)?.name), 'Flow 3');
    assert.equal(await pickText(), 'Flow 3');
    assert.equal(await page.inputValue('#inspector-body .insp-field'), 'Flow 3');
    assert.equal(await hidden('flow-menu'), true);
  });

  test('with no flows the picker reads "No flows" and offers only a new flow', async () => {
    await fresh(() => ({}), { mode: 'flow' });
    assert.equal(await pickText(), 'No flows');
    await page.click('#flow-pick-btn');
    assert.deepEqual(await menuItems(), [{ text: '＋ New flow', active: false }]);
    assert.equal(await page.$$eval('#flow-menu .flow-sep', (ns) => ns.length), 0);
  });

  test('a click elsewhere closes the menu; renaming the flow in its panel renames the picker', async () => {
    await fresh(twoFlows, { mode: 'flow' });
    await page.click('#flow-pick-btn');
    await page.click('#proj-title');
    assert.equal(await hidden('flow-menu'), true);
    await page.click('#flow-pick-btn');
    await page.click('#flow-pick-btn');
    assert.equal(await hidden('flow-menu'), true);
    await page.fill('#inspector-body .insp-field', 'Stroll');
    assert.equal(await pickText(), 'Stroll');
  });

  test('deleting the active flow makes the first remaining one active', async () => {
    const ids = await fresh(twoFlows, { mode: 'flow' });
    await t((id) => { window.tamblet.ui.activeFlowId = id; window.tamblet.renderToolbar(); window.tamblet.renderInspector(); }, ids.Fly);
    await page.click('#inspector-body >> text=Delete flow');
    assert.equal(await t(() => window.tamblet.ui.activeFlowId), ids.Walk);
    assert.equal(await pickText(), 'Walk');
  });
});

describe('the Step button', () => {
  const cases = [
    ['a block', (ids) => ['block', ids.Bird], true],
    ['a capability', (ids) => ['capability', ids.CanSing], false],
    ['a bucket', (ids) => ['package', ids.Zero], false],
    ['a step', (ids) => ['step', 'STEP'], false],
    ['nothing', () => [null, null], false],
  ];
  for (const [what, pick, enabled] of cases) {
    test(`is ${enabled ? 'enabled' : 'disabled'} with ${what} selected`, async () => {
      const ids = await fresh(twoFlows, { mode: 'flow' });
      const [kind, id] = pick(ids);
      await t(([k, i]) => {
        const tb = window.tamblet;
        const stepId = tb.state.flows[0].steps[0].id;
        tb.select(k, i === 'STEP' ? stepId : i);
      }, [kind, id]);
      assert.equal(await page.isEnabled('#btn-add-step'), enabled);
    });
  }

  test('adds a root step for the selected block to the active flow and selects it', async () => {
    const ids = await fresh(twoFlows, { mode: 'flow' });
    await t((id) => window.tamblet.select('block', id), ids.Bird);
    await page.click('#btn-add-step');
    const walk = await t((id) => window.tamblet.findFlow(id).steps, ids.Walk);
    assert.equal(walk.length, 2);
    assert.deepEqual({ ...walk[1], id: null }, { id: null, blockId: ids.Bird, fromId: null, calls: [], action: '', notes: '' });
    assert.deepEqual(await t(() => window.tamblet.selected), { kind: 'step', id: walk[1].id });
    assert.equal(await page.isEnabled('#btn-add-step'), false);
  });

  test('stays disabled with no flows, and a click on it adds nothing', async () => {
    const ids = await fresh((tb) => ({ Bird: tb.addBlock('Bird').id }), { mode: 'flow' });
    await t((id) => window.tamblet.select('block', id), ids.Bird);
    assert.equal(await page.isEnabled('#btn-add-step'), false);
    await page.click('#btn-add-step', { force: true });
    assert.equal(await t(() => window.tamblet.state.flows.length), 0);
  });
});

describe('adding nodes', () => {
  // The canvas centre in world units at zoom 1 without pan is half the canvas size.
  const centre = () => t(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return { x: r.width / 2, y: r.height / 2 };
  });
  const nameFocus = () => t(() => {
    const a = document.activeElement;
    return {
      inBody: document.getElementById('inspector-body').contains(a),
      value: a.value, selected: a.value?.slice(a.selectionStart, a.selectionEnd),
    };
  });

  const cases = [
    ['B', 'block', 'Block1', 'blocks'],
    ['C', 'capability', 'Capability1', 'capabilities'],
    ['V', 'package', 'Bucket2', 'packages'],
    ['#btn-add-block', 'block', 'Block1', 'blocks'],
    ['#btn-add-cap', 'capability', 'Capability1', 'capabilities'],
    ['#btn-add-pkg', 'package', 'Bucket2', 'packages'],
  ];
  for (const [input, kind, name, list] of cases) {
    test(`${input} adds ${name} at the centre of the view, selected with its name ready to type over`, async () => {
      const ids = await fresh((tb) => ({ Zero: tb.state.packages[0].id }));
      // The centre is taken before the inspector reopens and narrows the canvas.
      await t(() => window.tamblet.setInspector(false));
      const c = await centre();
      if (input.startsWith('#')) await page.click(input);
      else await page.keyboard.press(input);
      assert.notDeepEqual(await centre(), c);
      const node = await t((l) => window.tamblet.state[l].at(-1), list);
      assert.equal(node.name, name);
      assert.deepEqual([node.x, node.y], [c.x - 105, c.y - 30]);
      if (kind !== 'package') assert.equal(node.packageId, ids.Zero);
      assert.deepEqual(await t(() => window.tamblet.selected), { kind, id: node.id });
      assert.equal(await t(() => document.body.classList.contains('inspector-collapsed')), false);
      assert.deepEqual(await nameFocus(), { inBody: true, value: name, selected: name });
      await page.keyboard.type('Renamed');
      assert.equal(await t((l) => window.tamblet.state[l].at(-1).name, list), 'Renamed');
    });
  }

  test('with a bucket selected, C puts Capability1 into that bucket; the view pan moves the spot', async () => {
    const ids = await fresh((tb) => ({ Away: tb.addPackage('Away', 600, 40).id }));
    await t((id) => { window.tamblet.select('package', id); Object.assign(window.tamblet.view, { tx: 50, ty: -20, scale: 2 }); }, ids.Away);
    const c = await centre();
    await page.keyboard.press('c');
    const cap = await t(() => window.tamblet.state.capabilities[0]);
    assert.equal(cap.name, 'Capability1');
    assert.equal(cap.packageId, ids.Away);
    assert.deepEqual([cap.x, cap.y], [(c.x - 50) / 2 - 105, (c.y + 20) / 2 - 30]);
  });

  test('names count the nodes of their kind, and the add keys do nothing in flow mode', async () => {
    await fresh((tb) => { tb.addBlock('X'); tb.addBlock('Y'); return {}; });
    await page.keyboard.press('b');
    assert.equal(await t(() => window.tamblet.state.blocks.at(-1).name), 'Block3');
    await t(() => document.activeElement.blur());
    await page.click('#btn-mode-flow');
    await t(() => document.activeElement.blur());
    await page.keyboard.press('b');
    assert.equal(await t(() => window.tamblet.state.blocks.length), 3);
  });
});

describe('the collapse controls', () => {
  const collapseBtn = () => page.$eval('#btn-collapse-all', (n) => ({ title: n.title, state: n.dataset.state }));
  const OPEN = { title: 'Collapse all buckets (focus on cross-bucket links)', state: 'open' };
  const CLOSED = { title: 'Show all bucket contents', state: 'closed' };

  test('collapsing every bucket by its eye closes the button\'s eye; one click opens all', async () => {
    await fresh((tb) => { tb.addPackage('Away', 600, 40); return {}; });
    const eyes = await t(() => {
      const tb = window.tamblet;
      const r = document.getElementById('canvas').getBoundingClientRect();
      tb.canvas.drawAll();
      return tb.state.packages.map((p) => {
        const e = tb.canvas.bucketEyeCenter(p);
        return [r.x + e.x, r.y + e.y];
      });
    });
    assert.deepEqual(await collapseBtn(), OPEN);
    await page.mouse.click(...eyes[0]);
    assert.deepEqual(await collapseBtn(), OPEN);
    await page.mouse.click(...eyes[1]);
    assert.equal(await t(() => window.tamblet.ui.collapsed.size), 2);
    assert.deepEqual(await collapseBtn(), CLOSED);
    await page.click('#btn-collapse-all');
    assert.equal(await t(() => window.tamblet.ui.collapsed.size), 0);
    assert.deepEqual(await collapseBtn(), OPEN);
  });

  test('with some buckets open the button collapses them all', async () => {
    const ids = await fresh((tb) => ({ Away: tb.addPackage('Away', 600, 40).id }));
    await t((id) => window.tamblet.toggleCollapse(id), ids.Away);
    await page.click('#btn-collapse-all');
    assert.deepEqual(await t(() => [...window.tamblet.ui.collapsed].sort()),
      await t(() => window.tamblet.state.packages.map((p) => p.id).sort()));
    assert.deepEqual(await collapseBtn(), CLOSED);
  });
});

describe('the document buttons in a browser', () => {
  test('are all shown', async () => {
    await fresh();
    for (const id of ['btn-new', 'btn-import-wrap', 'btn-export', 'btn-export-brief']) {
      assert.equal(await hidden(id), false, id);
    }
  });

  const exportCases = [
    ['#btn-export', 'bird-house.md', '# Bird House'],
    ['#btn-export-brief', 'bird-house-brief.md', null],
  ];
  for (const [button, file, head] of exportCases) {
    test(`${button} downloads ${file} and says so`, async () => {
      await fresh((tb) => { tb.state.project.title = 'Bird House!'; tb.addBlock('Bird'); return {}; });
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
      assert.equal(download.suggestedFilename(), file);
      const text = await (await download.createReadStream()).toArray().then((c) => Buffer.concat(c).toString());
      const expected = await t((brief) => (brief ? window.tamblet.serializeBrief() : window.tamblet.serializeMarkdown()), head == null);
      assert.equal(text, expected);
      assert.ok(text.includes('Bird'));
      assert.equal(await lastToast(), `Exported ${file}`);
    });
  }

  test('New empties the design', async () => {
    await fresh((tb) => { tb.addBlock('Bird'); return {}; });
    await page.click('#btn-new');
    assert.equal(await t(() => window.tamblet.state.blocks.length), 0);
    assert.equal(await lastToast(), 'New document');
  });
});

describe('the keyboard-shortcuts card', () => {
  const isOpen = () => page.$eval('#shortcuts', (n) => n.classList.contains('open'));

  test('lists its sections and keys', async () => {
    await fresh();
    await page.click('#btn-help');
    assert.equal(await page.textContent('.sc-title'), 'Keyboard shortcuts');
    assert.deepEqual(await page.$$eval('.sc-section-title', (ns) => ns.map((n) => n.textContent)),
      ['View', 'Create', 'Edit (block / capability selected)', 'Canvas']);
    const rows = await page.$$eval('.sc-list dt', (ns) => ns.map((n) => `${n.textContent}=${n.nextElementSibling.textContent}`));
    assert.equal(rows.length, 20);
    assert.ok(rows.includes('V=New bucket') && rows.includes('drag right edge=Link (extends / implements / ref)'));
    assert.equal(await page.getAttribute('.sc-close', 'title'), 'Close (Esc)');
  });

  const closers = [
    ['the ? key', async () => page.keyboard.press('?')],
    ['Escape', async () => page.keyboard.press('Escape')],
    ['the × button', async () => page.click('.sc-close')],
    ['a click on the dimmed layer', async () => page.mouse.click(5, 300)],
  ];
  for (const [what, close] of closers) {
    test(`opened, it closes with ${what}`, async () => {
      await fresh();
      await page.keyboard.press('?');
      assert.equal(await isOpen(), true);
      await page.click('.sc-foot');
      assert.equal(await isOpen(), true, 'a click in the card keeps it open');
      await t(() => document.activeElement?.blur());
      await close();
      assert.equal(await isOpen(), false);
    });
  }

  test('Escape closes the card before the selection or the search sees it', async () => {
    const ids = await fresh((tb) => ({ Bird: tb.addBlock('Bird').id }));
    await t((id) => window.tamblet.select('block', id), ids.Bird);
    await page.click('#btn-help');
    await t(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(), false);
    assert.deepEqual(await t(() => window.tamblet.selected), { kind: 'block', id: ids.Bird });
  });

  test('"Load welcome example" loads the example and closes the card', async () => {
    await fresh();
    await page.click('#btn-help');
    await page.click('#sc-welcome');
    assert.equal(await isOpen(), false);
    assert.ok(await t(() => window.tamblet.state.blocks.length) > 0);
    const [loaded, example] = await t(() => {
      const tb = window.tamblet;
      const names = (d) => [d.project.title, ...d.blocks.map((b) => b.name)];
      return [names(tb.state), names(tb.parseMarkdown(tb.WELCOME_DOC))];
    });
    assert.deepEqual(loaded, example);
  });

  test('"Documentation ↗" opens the documentation address', async () => {
    await fresh();
    await t(() => { window.__opened = []; window.open = (...a) => { window.__opened.push(a); return null; }; });
    await page.click('#btn-help');
    await page.click('#sc-docs');
    assert.deepEqual(await t(() => window.__opened.map((a) => a[0])), [await t(() => window.tamblet.DOCS_URL)]);
  });
});
