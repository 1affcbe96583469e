import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  state, newId, replaceState, findBlock, findCap, findPackage, findFlow, findStep, findNode,
  propRefTarget, propTypeLabel, methodNameOf, markDirty, isDirty, clearDirty, ui, view,
  selected, setSelected, FLOW_COLORS, PROP_TYPES, REF_TYPES, NATIVE_TYPES,
} from '../../page/src/model.js';
import * as model from '../../page/src/model.js';
import { fresh, pkg, block, cap, flow, step, prop } from './fixtures.js';

const num = (id) => Number(id.split('_')[1]);

describe('identifiers', () => {
  test('one counter shared by every prefix, growing past deletions', () => {
    const b = newId('b');
    const c = newId('c');
    assert.match(b, /^b_\d+$/);
    assert.equal(num(c), num(b) + 1);
    fresh();
    const p = pkg('P');
    const blk = block('X');
    state.blocks.length = 0; // deleting does not give numbers back
    const again = newId('b');
    assert.deepEqual([num(p.id), num(blk.id), num(again)], [num(c) + 1, num(c) + 2, num(c) + 3]);
  });

  test('installing a design does not reset the counter', () => {
    const before = num(newId('s'));
    replaceState({ packages: [{ id: 'p_1', name: 'Zero' }] });
    replaceState({});
    assert.equal(num(newId('p')), before + 1);
  });

  test('the counter is private: no export lets it be reset', () => {
    assert.equal('nextId' in model, false);
  });
});

describe('replaceState', () => {
  test('keeps the state object and fills missing parts', () => {
    const ref = state;
    const blocks = [{ id: 'b_x', name: 'X' }];
    replaceState({ project: { title: 'T' }, blocks });
    assert.equal(state, ref);
    assert.equal(state.blocks, blocks);
    assert.deepEqual(state.project, { title: 'T', description: '', notes: '' });
    for (const key of ['packages', 'capabilities', 'implementations', 'flows']) {
      assert.deepEqual(state[key], [], key);
    }
  });
});

describe('lookups', () => {
  beforeEach(fresh);

  test('find each kind by id, nothing for a removed or unknown id', () => {
    const p = pkg('P');
    const b = block('B');
    const c = cap('C');
    const f = flow('F');
    assert.equal(findPackage(p.id), p);
    assert.equal(findBlock(b.id), b);
    assert.equal(findCap(c.id), c);
    assert.equal(findFlow(f.id), f);
    state.blocks.splice(0);
    for (const found of [findBlock(b.id), findCap('c_0'), findPackage(undefined), findFlow(null)]) {
      assert.equal(found, null);
    }
  });

  test('a step is found only within its own flow', () => {
    const b = block('B');
    const f1 = flow('one');
    const f2 = flow('two');
    const s = step(f1, b);
    assert.equal(findStep(f1.id, s.id), s);
    assert.equal(findStep(f2.id, s.id), null);
    assert.equal(findStep('f_missing', s.id), null);
  });

  test('findNode knows buckets, blocks and capabilities, never steps', () => {
    const p = pkg('P');
    const b = block('B');
    const c = cap('C');
    const f = flow('F');
    const s = step(f, b);
    const cases = [
      ['package', p.id, p], ['block', b.id, b], ['capability', c.id, c],
      ['step', s.id, null], ['flow', f.id, null], ['block', c.id, null], ['capability', b.id, null],
    ];
    for (const [kind, id, expected] of cases) assert.equal(findNode(kind, id), expected, kind);
  });

  test('propRefTarget follows refKind, block when absent', () => {
    const b = block('Nest');
    const c = cap('Drawer');
    const cases = [
      [{ refId: b.id }, b], [{ refId: b.id, refKind: 'block' }, b],
      [{ refId: b.id, refKind: null }, b], [{ refId: c.id, refKind: 'capability' }, c],
      [{ refId: c.id }, null], [{ refId: b.id, refKind: 'capability' }, null],
      [{ refId: null }, null], [{}, null],
    ];
    for (const [p, expected] of cases) assert.equal(propRefTarget(p), expected, JSON.stringify(p));
  });
});

describe('propTypeLabel', () => {
  test('shows element, live target or the bare type text', () => {
    fresh();
    const nest = block('Nest');
    const drawer = cap('Drawer');
    const gone = block('Gone');
    state.blocks.splice(state.blocks.indexOf(gone), 1);
    const cases = [
      [prop('a', 'array', { elem: 'number' }), 'array(number)'],
      [prop('m', 'map', { elem: 'string' }), 'map(string)'],
      [prop('s', 'struct', { refId: nest.id }), 'struct(Nest)'],
      [prop('d', 'array', { refId: drawer.id, refKind: 'capability' }), 'array(Drawer)'],
      [prop('r', 'struct', { refId: gone.id }), 'struct'],
      [prop('k', 'map', { refId: drawer.id }), 'map'], // refKind says block: no such block
      [prop('u', 'struct'), 'struct'],
      [prop('x', 'Money'), 'Money'],
      [prop('y', 'string'), 'string'],
    ];
    for (const [p, expected] of cases) assert.equal(propTypeLabel(p), expected, p.name);
  });

  test('a renamed target shows its new name', () => {
    fresh();
    const nest = block('Nest');
    const p = prop('s', 'struct', { refId: nest.id });
    nest.name = 'Home';
    assert.equal(propTypeLabel(p), 'struct(Home)');
  });
});

describe('methodNameOf', () => {
  const cases = [
    ['draw(d: Drawer): void', 'draw'],
    ['  draw (x: number)', 'draw'],
    ['\tget_x\t()', 'get_x'],
    ['_private()', '_private'],
    ['x2y()', 'x2y'],
    ['draw', 'method'],
    ['get-x()', 'method'],
    ['2draw()', 'method'],
    ['draw x()', 'method'],
    ['(x)', 'method'],
    ['', 'method'],
    ['   ', 'method'],
    ['dräw()', 'method'],
  ];
  for (const [sig, expected] of cases) {
    test(JSON.stringify(sig), () => assert.equal(methodNameOf(sig), expected));
  }
});

describe('view-only state', () => {
  test('starts as documented', () => {
    assert.deepEqual({ ...ui, collapsed: [...ui.collapsed] },
      { mode: 'arch', activeFlowId: null, hoverStepId: null, collapsed: [] });
    assert.deepEqual(view, { tx: 0, ty: 0, scale: 1 });
    assert.equal(selected, null);
  });

  test('dirty is set at start, cleared by the draw loop, set again by markDirty', () => {
    assert.equal(isDirty(), true);
    clearDirty();
    assert.equal(isDirty(), false);
    markDirty();
    assert.equal(isDirty(), true);
  });

  test('setSelected is seen by importers through the live binding', () => {
    setSelected({ kind: 'block', id: 'b_1' });
    assert.deepEqual(model.selected, { kind: 'block', id: 'b_1' });
    setSelected(null);
    assert.equal(model.selected, null);
  });
});

describe('vocabulary', () => {
  test('lists in their documented order', () => {
    assert.deepEqual(REF_TYPES, ['struct', 'array', 'map']);
    assert.deepEqual(NATIVE_TYPES, ['string', 'number', 'bool']);
    assert.deepEqual(PROP_TYPES, ['string', 'number', 'bool', 'struct', 'array', 'map']);
    assert.deepEqual(FLOW_COLORS,
      ['#9fc9a2', '#9fbbe0', '#c0a8dd', '#dfa88f', '#c08532', '#daa35a']);
  });
});
