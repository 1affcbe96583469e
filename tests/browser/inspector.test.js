// The inspector driven by real typing and clicking, read back from the design and the DOM.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { sharedPage } from './harness.js';

let page;
let errors;
sharedPage((opened) => ({ page, errors } = opened), { expectNoErrors: false });

// A fresh design built in the page by `build(t)`, whose result (names to ids) comes back.
// The selection and mode are set afterwards and the panel rebuilt.
async function setup(build, { select = null, mode = 'arch', flow = null } = {}) {
  return page.evaluate(({ src, select, mode, flow }) => {
    const t = window.tamblet;
    t.newDocument();
    t.clearToasts();
    t.ui.mode = mode;
    const ids = new Function('t', `return (${src})(t);`)(t) ?? {};
    if (flow) t.ui.activeFlowId = ids[flow];
    if (select) t.setSelected({ kind: select[0], id: ids[select[1]] });
    t.renderInspector();
    return ids;
  }, { src: build.toString(), select, mode, flow });
}

const body = '#inspector-body';
const texts = (sel) => page.$$eval(sel, (nodes) => nodes.map((n) => n.textContent));
const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  const inBody = document.getElementById('inspector-body').contains(a);
  return { tag: a.tagName, cls: a.className, inBody, value: a.value ?? null };
});
const blockProps = (name) => page.evaluate((n) => window.tamblet.state.blocks.find((b) => b.name === n).props, name);

// A block Bird with parent Animal, a capability, and Bird selected.
const birdDesign = (t) => {
  const animal = t.addBlock('Animal');
  const bird = t.addBlock('Bird');
  const egg = t.addBlock('Egg');
  const sing = t.addCapability('CanSing');
  t.setParent(bird.id, animal.id);
  return { Animal: animal.id, Bird: bird.id, Egg: egg.id, CanSing: sing.id };
};

describe('the project panel', () => {
  test('shows the project and writes the title through to the toolbar as it is typed', async () => {
    await setup(() => {});
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Project');
    assert.deepEqual(await texts(`${body} .insp-label`), ['TITLE', 'DESCRIPTION', 'NOTES']);
    await page.click(`${body} .insp-field`);
    await page.keyboard.type('Aviary');
    await page.click(`${body} .insp-area`);
    await page.keyboard.type('line one');
    await page.keyboard.press('Enter');
    await page.keyboard.type('two');
    const project = await page.evaluate(() => window.tamblet.state.project);
    assert.equal(project.title, 'Aviary');
    assert.equal(project.description, 'line one\ntwo');
    assert.equal(await page.inputValue('#proj-title'), 'Aviary');
    assert.match(await page.textContent(`${body} .insp-note`), /Click a node to edit it/);
  });
});

describe('focus helpers and plain fields', () => {
  test('focusNameInput selects the name; typing keeps the same field and writes each keystroke', async () => {
    await setup(birdDesign, { select: ['block', 'Egg'] });
    const name = await page.$(`${body} .insp-top`);
    await page.evaluate(() => window.tamblet.focusNameInput());
    assert.deepEqual(await name.evaluate((n) => [document.activeElement === n, n.selectionStart, n.selectionEnd]), [true, 0, 3]);
    await page.keyboard.type('Nest');
    assert.equal(await page.evaluate(() => window.tamblet.state.blocks[2].name), 'Nest');
    assert.equal(await name.evaluate((n) => n.isConnected && document.activeElement === n), true);
  });

  test('Enter in the project title leaves the field', async () => {
    await setup(() => {});
    await page.click(`${body} .insp-top`);
    await page.keyboard.press('Enter');
    assert.equal((await focused()).inBody, false);
    assert.equal(await page.evaluate(() => window.tamblet.state.project.title), '');
  });
});

describe('fast keyboard entry of props', () => {
  test('name, Enter, prop, Enter, type list with arrows, Enter, next prop, Escape', async () => {
    await setup(birdDesign, { select: ['block', 'Bird'] });
    await page.click(`${body} .insp-top`);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Robin');
    await page.keyboard.press('Enter');
    let f = await focused();
    assert.ok(f.inBody && f.cls.includes('row-input'), JSON.stringify(f));
    await page.keyboard.type('wings');
    await page.keyboard.press('Enter');
    f = await focused();
    assert.ok(f.tag === 'SELECT' && f.cls.includes('row-select'), JSON.stringify(f));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    f = await focused();
    assert.ok(f.tag === 'SELECT' && f.value === 'bool', JSON.stringify(f));
    await page.keyboard.press('Enter');
    await page.keyboard.type('beak');
    await page.keyboard.press('Escape');
    f = await focused();
    assert.equal(f.inBody, false);
    const props = await blockProps('Robin');
    assert.deepEqual(props.map((p) => [p.name, p.type]), [['wings', 'bool'], ['beak', 'string']]);
    assert.deepEqual(await page.$$eval(`${body} .insp-row .row-input`, (n) => n.map((x) => x.value)), ['wings', 'beak']);
  });

  const cycles = [
    ['string', 'Alt+ArrowDown', 'number'],
    ['string', 'Alt+ArrowUp', 'map'],
    ['map', 'Alt+ArrowDown', 'string'],
    ['Money', 'Alt+ArrowDown', 'string'],
  ];
  for (const [from, key, to] of cycles) {
    test(`${key} on a ${from} prop makes it ${to}, the caret staying in the name`, async () => {
      await setup(new Function('t', `const b = t.addBlock('B');
        b.props.push({ name: 'x', type: '${from}', elem: null, refId: null, refKind: null });
        return { B: b.id };`), { select: ['block', 'B'] });
      await page.click(`${body} .row-input`);
      await page.keyboard.press(key);
      assert.equal((await blockProps('B'))[0].type, to);
      const f = await focused();
      assert.ok(f.cls.includes('row-input') && f.value === 'x', JSON.stringify(f));
      assert.equal(await page.inputValue(`${body} .row-select`), to);
    });
  }

  test('an unknown type is shown without being changed', async () => {
    await setup((t) => {
      const b = t.addBlock('B');
      b.props.push({ name: 'cost', type: 'Money', elem: null, refId: null, refKind: null });
      return { B: b.id };
    }, { select: ['block', 'B'] });
    assert.equal(await page.inputValue(`${body} .row-select`), 'Money');
    assert.equal((await blockProps('B'))[0].type, 'Money');
  });
});

describe('prop types and targets', () => {
  const changes = [
    ['struct with a block target to string clears the target',
      { type: 'struct', refKind: 'block', ref: 'Egg' }, 'string', { refId: null, elem: null }],
    ['array of number to struct clears the element',
      { type: 'array', elem: 'number' }, 'struct', { elem: null }],
    ['array with a block target to map keeps the target',
      { type: 'array', refKind: 'block', ref: 'Egg' }, 'map', { refId: 'Egg', elem: null }],
  ];
  for (const [name, fields, type, expected] of changes) {
    test(name, async () => {
      const ids = await setup(new Function('t', `const ids = (${birdDesign})(t);
        const f = ${JSON.stringify(fields)};
        t.findBlock(ids.Bird).props.push({ name: 'p', type: f.type, elem: f.elem ?? null,
          refId: f.ref ? ids[f.ref] : null, refKind: f.refKind ?? null });
        return ids;`), { select: ['block', 'Bird'] });
      await page.selectOption(`${body} .row-select`, type);
      const p = (await blockProps('Bird'))[0];
      assert.equal(p.type, type);
      for (const [key, value] of Object.entries(expected)) {
        assert.equal(p[key], key === 'refId' && value ? ids[value] : value, key);
      }
      const f = await focused();
      assert.ok(f.cls.includes('row-select'), JSON.stringify(f));
    });
  }

  test('a struct offers blocks and capabilities only; array and map add the native types', async () => {
    await setup((t) => {
      const ids = {};
      for (const n of ['A', 'B', 'C']) ids[n] = t.addBlock(n).id;
      t.addCapability('Cap');
      t.findBlock(ids.B).props.push({ name: 's', type: 'struct', elem: null, refId: null, refKind: null },
        { name: 'a', type: 'array', elem: null, refId: null, refKind: null });
      return ids;
    }, { select: ['block', 'B'] });
    const lists = await page.$$eval(`${body} .of-row select`,
      (ss) => ss.map((s) => [...s.options].map((o) => o.textContent)));
    assert.deepEqual(lists, [
      ['— pick block —', 'A', 'C', '◇ Cap'],
      ['— plain —', 'string', 'number', 'bool', 'A', 'C', '◇ Cap'],
    ]);
    const [, arrayList] = await page.$$(`${body} .of-row select`);
    const picks = [
      ['◇ Cap', { elem: null, refKind: 'capability', cap: true }],
      ['number', { elem: 'number', refId: null }],
      ['A', { elem: null, refKind: 'block', block: 'A' }],
      ['— plain —', { elem: null, refId: null, refKind: 'block' }],
    ];
    for (const [text, expected] of picks) {
      await arrayList.selectOption({ label: text });
      const p = (await blockProps('B'))[1];
      const ids = await page.evaluate(() => ({
        cap: window.tamblet.state.capabilities[0].id,
        A: window.tamblet.state.blocks[0].id,
      }));
      if (expected.cap) assert.equal(p.refId, ids.cap, text);
      if (expected.block) assert.equal(p.refId, ids.A, text);
      for (const key of ['elem', 'refId', 'refKind']) {
        if (key in expected) assert.equal(p[key], expected[key], `${text}: ${key}`);
      }
    }
    // Choosing a target does not rebuild: the list stays the focused element.
    assert.equal(await arrayList.evaluate((s) => s.isConnected), true);
  });

  test('the remove button drops exactly its prop', async () => {
    await setup((t) => {
      const b = t.addBlock('B');
      for (const n of ['a', 'b', 'c']) b.props.push({ name: n, type: 'string', elem: null, refId: null, refKind: null });
      return { B: b.id };
    }, { select: ['block', 'B'] });
    await page.click(`${body} .row-remove >> nth=1`);
    assert.deepEqual((await blockProps('B')).map((p) => p.name), ['a', 'c']);
  });
});

describe('the block section', () => {
  test('EXTENDS omits the block itself and refuses a descendant, keeping the old parent', async () => {
    const ids = await setup(birdDesign, { select: ['block', 'Animal'] });
    const extendsList = `${body} .insp-list >> nth=1`;
    assert.deepEqual(await page.$eval(extendsList, (s) => [...s.options].map((o) => o.textContent)),
      ['— none —', 'Bird', 'Egg']);
    await page.selectOption(extendsList, { label: 'Bird' });
    assert.equal(await page.evaluate(() => window.tamblet.lastToast()), 'Refused: would create inheritance cycle');
    assert.equal(await page.evaluate((id) => window.tamblet.findBlock(id).parentId, ids.Animal), null);
    assert.equal(await page.inputValue(extendsList), '');
    await page.selectOption(extendsList, { label: 'Egg' });
    assert.equal(await page.evaluate((id) => window.tamblet.findBlock(id).parentId, ids.Animal), ids.Egg);
  });

  test('IMPLEMENTS ticks direct implementations only, and the boxes add and remove them', async () => {
    const ids = await setup(new Function('t', `const ids = (${birdDesign})(t);
      ids.CanFly = t.addCapability('CanFly').id;
      t.addImpl(ids.Animal, ids.CanFly);
      return ids;`), { select: ['block', 'Bird'] });
    const boxes = () => page.$$eval(`${body} .check-row`, (rows) => rows.map((r) => [r.textContent, r.querySelector('input').checked]));
    assert.deepEqual(await boxes(), [['CanSing', false], ['CanFly', false]]);
    await page.click(`${body} .check-row >> text=CanSing`);
    assert.deepEqual(await boxes(), [['CanSing', true], ['CanFly', false]]);
    const impls = () => page.evaluate(() => window.tamblet.state.implementations.map((r) => [r.blockId, r.capabilityId]));
    assert.deepEqual(await impls(), [[ids.Animal, ids.CanFly], [ids.Bird, ids.CanSing]]);
    await page.click(`${body} .check-row >> text=CanSing`);
    assert.deepEqual(await impls(), [[ids.Animal, ids.CanFly]]);
  });

  test('inherited props are listed with their owner; no capabilities gives the note', async () => {
    await setup((t) => {
      const a = t.addBlock('Animal');
      const b = t.addBlock('Bird');
      const egg = t.addBlock('Egg');
      a.props.push({ name: 'legs', type: 'number', elem: null, refId: null, refKind: null },
        { name: 'eggs', type: 'array', elem: null, refId: egg.id, refKind: 'block' });
      t.setParent(b.id, a.id);
      return { Bird: b.id };
    }, { select: ['block', 'Bird'] });
    assert.deepEqual(await texts(`${body} .insp-mono`), ['legs: number  ← Animal', 'eggs: array(Egg)  ← Animal']);
    assert.ok((await texts(`${body} .insp-note`)).includes('No capabilities yet.'));
  });

  test('the bucket list moves the block, and Delete removes it and shows the project', async () => {
    const ids = await setup((t) => {
      const b = t.addBlock('B');
      const p = t.addPackage('Other');
      return { B: b.id, Other: p.id };
    }, { select: ['block', 'B'] });
    await page.selectOption(`${body} .insp-list >> nth=0`, { label: 'Other' });
    assert.equal(await page.evaluate((id) => window.tamblet.findBlock(id).packageId, ids.B), ids.Other);
    await page.click(`${body} .insp-delete`);
    assert.equal(await page.evaluate(() => window.tamblet.state.blocks.length), 0);
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Project');
  });
});

describe('capabilities and buckets', () => {
  test('Enter in the name adds a method; Enter in a method adds the next; × removes one', async () => {
    await setup((t) => ({ C: t.addCapability('CanSing').id }), { select: ['capability', 'C'] });
    await page.click(`${body} .insp-top`);
    await page.keyboard.press('Enter');
    await page.keyboard.type('sing(): void');
    await page.keyboard.press('Enter');
    await page.keyboard.type('hum(): void');
    await page.keyboard.press('Enter');
    await page.keyboard.type('x');
    const methods = () => page.evaluate(() => window.tamblet.state.capabilities[0].methods);
    assert.deepEqual(await methods(), ['sing(): void', 'hum(): void', 'x']);
    assert.equal(await page.getAttribute(`${body} .row-input`, 'placeholder'), 'draw(): void');
    await page.click(`${body} .row-remove >> nth=1`);
    assert.deepEqual(await methods(), ['sing(): void', 'x']);
  });

  test('a bucket lists members and its dependencies, circular ones marked', async () => {
    await setup((t) => {
      const home = t.state.packages[0];
      const other = t.addPackage('Far');
      const a = t.addBlock('A');
      const c = t.addCapability('Cap');
      const b = t.addBlock('B');
      t.assignPackage('block', b.id, other.id);
      t.setParent(a.id, b.id);
      t.setParent(b.id, null);
      b.props.push({ name: 'back', type: 'struct', elem: null, refId: a.id, refKind: 'block' });
      void c;
      return { Zero: home.id };
    }, { select: ['package', 'Zero'] });
    const lines = await page.$$eval(`${body} .insp-mono`, (ns) => ns.map((n) => [n.textContent, n.title, n.classList.contains('circular')]));
    assert.deepEqual(lines, [['▪ A', '', false], ['◇ Cap', '', false], ['→ Far  ⚠ circular', 'A extends B', true]]);
  });

  test('deleting the only bucket is refused; deleting another moves its members home', async () => {
    await setup((t) => ({ Zero: t.state.packages[0].id }), { select: ['package', 'Zero'] });
    await page.click(`${body} .insp-delete`);
    assert.equal(await page.evaluate(() => window.tamblet.lastToast()), 'Refused: nodes cannot live outside a bucket');
    assert.equal(await page.evaluate(() => window.tamblet.state.packages.length), 1);
    await setup((t) => {
      const p = t.addPackage('Spare');
      t.setSelected({ kind: 'package', id: p.id });
      t.addBlock('X');
      t.addBlock('Y');
      return { Spare: p.id };
    }, { select: ['package', 'Spare'] });
    assert.deepEqual(await texts(`${body} .insp-mono`), ['▪ X', '▪ Y']);
    await page.click(`${body} .insp-delete`);
    assert.equal(await page.evaluate(() => window.tamblet.lastToast()), '2 member(s) moved to Zero');
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Project');
  });
});

describe('flows and steps', () => {
  // Robin inherits CanFly from Bird and implements CanSing and Marker (no methods) itself.
  const stepDesign = (t) => {
    const bird = t.addBlock('Bird');
    const robin = t.addBlock('Robin');
    t.setParent(robin.id, bird.id);
    const fly = t.addCapability('CanFly');
    fly.methods.push('fly(): void');
    const sing = t.addCapability('CanSing');
    sing.methods.push('sing(): void', 'hum(): void');
    const marker = t.addCapability('Marker');
    t.addImpl(bird.id, fly.id);
    t.addImpl(robin.id, sing.id);
    t.addImpl(robin.id, marker.id);
    const f = t.addFlow('Morning');
    const first = t.addStep(f.id, bird.id);
    const s = t.addStep(f.id, robin.id);
    t.setStepFrom(f.id, s.id, first.id);
    s.calls = [{ capabilityId: null, method: null, raw: 'Gone.go' }, { capabilityId: sing.id, method: 'shout' }];
    return { F: f.id, S: s.id, First: first.id, fly: fly.id, sing: sing.id, marker: marker.id };
  };
  const calls = () => page.evaluate(() => window.tamblet.state.flows[0].steps[1].calls);

  test('boxes in capability then method order; ticks in any order store that order, broken last', async () => {
    const ids = await setup(stepDesign, { select: ['step', 'S'], mode: 'flow', flow: 'F' });
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Step 2 — Robin');
    assert.deepEqual(await texts(`${body} .check-row`), ['fly', 'sing', 'hum', 'Marker']);
    assert.deepEqual(await texts(`${body} .cap-name`), ['CanFly', 'CanSing', 'Marker']);
    assert.deepEqual(await texts(`${body} .broken-text`), ['Gone.go', 'CanSing.shout']);
    for (const name of ['Marker', 'hum', 'fly', 'sing']) await page.click(`${body} .check-row >> text="${name}"`);
    assert.deepEqual((await calls()).map((c) => [c.capabilityId, c.method, c.raw]), [
      [ids.fly, 'fly', undefined], [ids.sing, 'sing', undefined], [ids.sing, 'hum', undefined],
      [ids.marker, null, undefined], [null, null, 'Gone.go'], [ids.sing, 'shout', undefined],
    ]);
    await page.click(`${body} .check-row >> text="sing"`);
    assert.deepEqual((await calls()).map((c) => c.raw ?? c.method), ['fly', 'hum', null, 'Gone.go', 'shout']);
    await page.click(`${body} .broken-row >> nth=0 >> .row-remove`);
    assert.deepEqual((await calls()).map((c) => c.raw ?? c.method), ['fly', 'hum', null, 'shout']);
    assert.deepEqual(await texts(`${body} .broken-text`), ['CanSing.shout']);
  });

  test('the action and notes follow the typing; Delete step moves children up', async () => {
    await setup(stepDesign, { select: ['step', 'First'], mode: 'flow', flow: 'F' });
    await page.click(`${body} .insp-top`);
    await page.keyboard.type('wakes up');
    await page.keyboard.press('Enter');
    assert.equal((await focused()).inBody, false);
    await page.click(`${body} .insp-area`);
    await page.keyboard.type('early');
    const first = await page.evaluate(() => window.tamblet.state.flows[0].steps[0]);
    assert.equal(first.action, 'wakes up');
    assert.equal(first.notes, 'early');
    await page.click(`${body} .insp-delete`);
    const steps = await page.evaluate(() => window.tamblet.state.flows[0].steps);
    assert.deepEqual(steps.map((s) => s.fromId), [null]);
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Flow');
  });

  test('a step outside the active flow is dropped from the selection', async () => {
    await setup((t) => {
      const ids = {};
      const b = t.addBlock('B');
      const f = t.addFlow('One');
      ids.S = t.addStep(f.id, b.id).id;
      ids.G = t.addFlow('Two').id;
      return ids;
    }, { select: ['step', 'S'], mode: 'flow', flow: 'G' });
    assert.equal(await page.evaluate(() => window.tamblet.selected), null);
    assert.equal(await page.textContent(`${body} .insp-heading`), 'Flow');
  });

  test('the flow panel: name, swatches (none active for a foreign colour), delete', async () => {
    await setup((t) => {
      const f = t.addFlow('Morning');
      f.color = 'tomato';
      return { F: f.id };
    }, { mode: 'flow', flow: 'F' });
    assert.equal(await page.$$eval(`${body} .swatch`, (s) => s.length), 6);
    assert.equal(await page.$$eval(`${body} .swatch.active`, (s) => s.length), 0);
    await page.click(`${body} .swatch >> nth=2`);
    assert.equal(await page.evaluate(() => window.tamblet.state.flows[0].color), '#c0a8dd');
    assert.equal(await page.$$eval(`${body} .swatch.active`, (s) => s.length), 1);
    await page.click(`${body} .insp-top`);
    await page.keyboard.type(' run');
    assert.equal(await page.evaluate(() => window.tamblet.state.flows[0].name), 'Morning run');
    await page.click(`${body} .insp-delete`);
    assert.equal(await page.evaluate(() => window.tamblet.state.flows.length), 0);
    assert.equal(await page.textContent(`${body} .insp-note`), 'No flow selected. Create one from the toolbar.');
  });

  test('in flow mode a block shows only its name and the read-only note; no rows are added', async () => {
    await setup((t) => ({ B: t.addBlock('Robin').id }), { select: ['block', 'B'], mode: 'flow' });
    assert.deepEqual(await texts(`${body} > *`), ['Robin', 'Architecture is read-only in Flow mode. Switch to Arch to edit.']);
    assert.equal(await page.evaluate(() => window.tamblet.addPropRow()), false);
    assert.equal(await page.evaluate(() => window.tamblet.addMethodRow()), false);
    assert.deepEqual(await blockProps('Robin'), []);
  });
});

describe('showing and hiding', () => {
  beforeEach(async () => { await page.evaluate(() => window.tamblet.setInspector(true)); });

  test('the collapse button hides the panel and the tab brings it back, resizing the canvas', async () => {
    const width = () => page.evaluate(() => document.getElementById('canvas').clientWidth);
    const open = await width();
    await page.click('#inspector-collapse');
    assert.equal(await page.isVisible('#inspector'), false);
    assert.equal(await width(), open + 340);
    await page.click('#inspector-tab');
    assert.equal(await page.isVisible('#inspector'), true);
    assert.equal(await width(), open);
  });

  // The chat's probe of its local bridge may fail to connect; that is not the inspector's.
  test('no script errors along the way', () => {
    assert.deepEqual(errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});
