import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  state, ui, selected, setSelected, isDirty, clearDirty, findBlock, propTypeLabel,
  FLOW_COLORS,
} from '../../page/src/model.js';
import {
  ancestorChain, wouldCycle, wouldCycleStep, resolveProps, resolveCapabilities, resolveMethods,
  currentPackage, packageMembers, designIndex, addBlock, addCapability, addPackage,
  removePackage, assignPackage, removeNode, setParent, addImpl, removeImpl, addFlow, removeFlow,
  addStep, removeStep, setStepFrom, setStepCalls, setStepAction, setStepNotes,
} from '../../page/src/edits.js';
import { flowLabels } from '../../page/src/derive.js';
import {
  recentToasts, clearToasts, setToastSink, toast, lastToast,
} from '../../page/src/notify.js';
import { fresh, pkg, block, cap, impl, flow, step, prop } from './fixtures.js';

const LOOP_SIZES = [1, 2, 3, 5];

function reset() {
  fresh();
  setSelected(null);
  ui.mode = 'arch';
  ui.activeFlowId = null;
  ui.collapsed.clear();
  clearToasts();
  clearDirty();
}

// n blocks, each extending the next, the last extending the first.
function blockLoop(n, prefix = 'L') {
  const blocks = Array.from({ length: n }, (_, i) => block(`${prefix}${i}`));
  blocks.forEach((b, i) => { b.parentId = blocks[(i + 1) % n].id; });
  return blocks;
}

function stepLoop(f, b, n) {
  const steps = Array.from({ length: n }, () => step(f, b));
  steps.forEach((s, i) => { s.fromId = steps[(i + 1) % n].id; });
  return steps;
}

const names = (list) => list.map((b) => b.name);

describe('toast', () => {
  beforeEach(reset);

  test('keeps recent messages and hands each to the installed sink', () => {
    const shown = [];
    toast('one');
    setToastSink((m) => shown.push(m));
    toast('two');
    setToastSink(null);
    toast('three');
    assert.deepEqual(shown, ['two']);
    assert.deepEqual(recentToasts(), ['one', 'two', 'three']);
    assert.equal(lastToast(), 'three');
  });
});

describe('ancestorChain', () => {
  beforeEach(reset);

  test('most distant ancestor first, the block itself left out', () => {
    pkg('Zero');
    const a = block('A');
    const b = block('B', { parentId: a.id });
    const c = block('C', { parentId: b.id });
    assert.deepEqual(names(ancestorChain(c.id)), ['A', 'B']);
    assert.deepEqual(ancestorChain(a.id), []);
    assert.deepEqual(ancestorChain('b_missing'), []);
  });

  test('stops at a parent id that names no block', () => {
    pkg('Zero');
    const a = block('A', { parentId: 'b_gone' });
    const b = block('B', { parentId: a.id });
    assert.deepEqual(names(ancestorChain(b.id)), ['A']);
  });

  test('a block that extends itself has itself as its chain', () => {
    pkg('Zero');
    const a = block('A');
    a.parentId = a.id;
    assert.deepEqual(names(ancestorChain(a.id)), ['A']);
  });

  test('A and B extending each other: the chain of A is A, B', () => {
    pkg('Zero');
    const [a] = blockLoop(2);
    assert.deepEqual(ancestorChain(a.id), [state.blocks[0], state.blocks[1]]);
  });

  for (const n of LOOP_SIZES) {
    test(`ends on a loop of ${n}, for members and for a block hanging from the loop`, () => {
      pkg('Zero');
      const loop = blockLoop(n);
      const tail = block('T', { parentId: loop[0].id });
      const chain = ancestorChain(loop[0].id);
      assert.equal(chain.length, n);
      assert.equal(chain.at(-1), loop[1 % n]); // direct parent last
      assert.equal(new Set(chain).size, n);
      assert.equal(ancestorChain(tail.id).length, n);
    });
  }
});

describe('wouldCycle', () => {
  beforeEach(reset);

  test('refuses parents that close or join a loop', () => {
    pkg('Zero');
    const a = block('A');
    const b = block('B', { parentId: a.id });
    const c = block('C', { parentId: b.id });
    const free = block('Free');
    const cases = [
      [a, null, false], [a, undefined, false], [a, a.id, true], [a, b.id, true], [a, c.id, true],
      [c, a.id, false], [b, a.id, false], [free, c.id, false], [a, 'b_missing', false],
    ];
    for (const [child, parent, expected] of cases) {
      assert.equal(wouldCycle(child.id, parent), expected, `${child.name} → ${parent}`);
    }
  });

  for (const n of LOOP_SIZES) {
    test(`nothing can be attached into an existing loop of ${n}`, () => {
      pkg('Zero');
      const loop = blockLoop(n);
      const other = block('Other');
      for (const member of loop) assert.equal(wouldCycle(other.id, member.id), true);
      assert.equal(wouldCycle(loop[0].id, other.id), false);
    });
  }
});

describe('wouldCycleStep', () => {
  beforeEach(reset);

  test('the same walk over the steps of one flow', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const other = flow('G');
    const s1 = step(f, b);
    const s2 = step(f, b, s1);
    const s3 = step(f, b, s2);
    const elsewhere = step(other, b);
    const cases = [
      [s1, null, false], [s1, s1.id, true], [s1, s3.id, true], [s3, s1.id, false],
      [s1, elsewhere.id, false], [s1, 's_missing', false],
    ];
    for (const [s, from, expected] of cases) {
      assert.equal(wouldCycleStep(f.id, s.id, from), expected, `${s.id} → ${from}`);
    }
  });

  for (const n of LOOP_SIZES) {
    test(`a loop of ${n} steps from a document takes no new child`, () => {
      pkg('Zero');
      const b = block('B');
      const f = flow('F');
      const loop = stepLoop(f, b, n);
      const root = step(f, b);
      for (const member of loop) assert.equal(wouldCycleStep(f.id, root.id, member.id), true);
    });
  }
});

describe('resolveProps', () => {
  beforeEach(reset);

  test('a redefined prop keeps the ancestor row with the child as owner', () => {
    pkg('Zero');
    const animal = block('Animal', { props: [prop('name', 'string'), prop('age', 'number')] });
    const bird = block('Bird', {
      parentId: animal.id,
      props: [prop('wings', 'number'), prop('name', 'array', { elem: 'string' })],
    });
    assert.deepEqual(resolveProps(bird.id), [
      { name: 'name', type: 'array', refId: null, refKind: null, elem: 'string', owner: bird.id },
      { name: 'age', type: 'number', refId: null, refKind: null, elem: null, owner: animal.id },
      { name: 'wings', type: 'number', refId: null, refKind: null, elem: null, owner: bird.id },
    ]);
  });

  test('two own props of one name give one entry, the later one, at the earlier place', () => {
    pkg('Zero');
    const b = block('B', {
      props: [prop('x', 'string'), prop('y', 'bool'), prop('x', 'struct', { refId: 'b_9' })],
    });
    const resolved = resolveProps(b.id);
    assert.deepEqual(resolved.map((p) => [p.name, p.type, p.refId]),
      [['x', 'struct', 'b_9'], ['y', 'bool', null]]);
  });

  test('a missing block has no props; a loop of parents resolves each name once', () => {
    pkg('Zero');
    assert.deepEqual(resolveProps('b_missing'), []);
    const [a, b] = blockLoop(2);
    a.props = [prop('p', 'string')];
    b.props = [prop('p', 'number'), prop('q', 'bool')];
    // Chain of A is A, B, then A itself: A's own definition is met last and wins.
    assert.deepEqual(resolveProps(a.id).map((p) => [p.name, p.type, p.owner]),
      [['p', 'string', a.id], ['q', 'bool', b.id]]);
  });
});

describe('resolveCapabilities and resolveMethods', () => {
  beforeEach(reset);

  test('the most distant implementer owns a capability; chain order, then record order', () => {
    pkg('Zero');
    const animal = block('Animal');
    const bird = block('Bird', { parentId: animal.id });
    const sing = cap('CanSing', ['sing(): void']);
    const fly = cap('CanFly', ['fly(): void', 'land(): void']);
    const eat = cap('CanEat', ['eat(): void']);
    impl(bird, fly);
    impl(bird, sing);
    impl(animal, eat);
    impl(animal, sing);
    assert.deepEqual(resolveCapabilities(bird.id).map(({ cap: c, owner }) => [c.name, owner]),
      [['CanEat', animal.id], ['CanSing', animal.id], ['CanFly', bird.id]]);
    assert.deepEqual(resolveMethods(bird.id).map((m) => [m.signature, m.capName, m.owner]), [
      ['eat(): void', 'CanEat', animal.id], ['sing(): void', 'CanSing', animal.id],
      ['fly(): void', 'CanFly', bird.id], ['land(): void', 'CanFly', bird.id],
    ]);
  });

  test('a record of a removed capability is skipped; same signatures are not merged', () => {
    pkg('Zero');
    const b = block('B');
    const one = cap('One', ['draw(): void']);
    const two = cap('Two', ['draw(): void']);
    impl(b, one);
    state.implementations.push({ blockId: b.id, capabilityId: 'c_gone' });
    impl(b, two);
    assert.deepEqual(resolveCapabilities(b.id).map((r) => r.cap), [one, two]);
    assert.equal(resolveMethods(b.id).length, 2);
    assert.deepEqual(resolveCapabilities('b_missing'), []);
  });

  for (const n of LOOP_SIZES) {
    test(`ends on a loop of ${n} parents`, () => {
      pkg('Zero');
      const loop = blockLoop(n);
      const c = cap('C', ['m()']);
      impl(loop[n - 1], c);
      assert.equal(resolveCapabilities(loop[0].id).length, 1);
      assert.equal(resolveMethods(loop[0].id).length, 1);
    });
  }
});

describe('designIndex', () => {
  beforeEach(reset);

  test('answers exactly as the linear lookups, duplicates and dangling links included', () => {
    pkg('Zero');
    const blocks = Array.from({ length: 30 }, (_, i) => block(`B${i}`));
    const caps = Array.from({ length: 8 }, (_, i) => cap(`C${i}`, [`m${i}()`]));
    let seed = 7;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (const b of blocks) {
      const r = rnd(10);
      b.parentId = r < 7 ? blocks[rnd(30)].id : r < 9 ? null : 'b_gone';
      b.props = [prop('a', 'string'), prop(`p${rnd(4)}`, 'number'), prop('a', 'bool')];
      for (let k = rnd(3); k > 0; k--) impl(b, caps[rnd(8)]);
    }
    state.implementations.push({ blockId: blocks[0].id, capabilityId: 'c_gone' });
    state.blocks.push({ ...blocks[3], name: 'Shadow', props: [prop('z', 'map')] }); // same id
    const idx = designIndex();
    for (const b of state.blocks) {
      assert.deepEqual(ancestorChain(b.id, idx), ancestorChain(b.id));
      assert.deepEqual(resolveProps(b.id, idx), resolveProps(b.id));
      assert.deepEqual(resolveCapabilities(b.id, idx), resolveCapabilities(b.id));
      assert.deepEqual(resolveMethods(b.id, idx), resolveMethods(b.id));
    }
  });
});

describe('currentPackage', () => {
  beforeEach(reset);

  test('the selected bucket, the selected node\'s bucket, else the first bucket', () => {
    const home = pkg('Home');
    const other = pkg('Other');
    const b = block('B', { packageId: other.id });
    const c = cap('C', [], { packageId: other.id });
    const lost = block('Lost', { packageId: 'p_gone' });
    const f = flow('F');
    const s = step(f, b);
    const cases = [
      [null, home], [{ kind: 'package', id: other.id }, other],
      [{ kind: 'block', id: b.id }, other],
      [{ kind: 'capability', id: c.id }, other], [{ kind: 'step', id: s.id }, home],
      [{ kind: 'block', id: lost.id }, home], [{ kind: 'package', id: 'p_gone' }, home],
      [{ kind: 'block', id: 'b_gone' }, home],
    ];
    for (const [sel, expected] of cases) {
      setSelected(sel);
      assert.equal(currentPackage(), expected, JSON.stringify(sel));
    }
  });
});

describe('packageMembers', () => {
  beforeEach(reset);

  test('blocks first, then capabilities, each in design order and tagged', () => {
    const p = pkg('P');
    const q = pkg('Q');
    const c1 = cap('C1', [], { packageId: p.id });
    const b1 = block('B1', { packageId: p.id });
    block('Elsewhere', { packageId: q.id });
    const b2 = block('B2', { packageId: p.id });
    assert.deepEqual(packageMembers(p.id), [
      { kind: 'block', node: b1 }, { kind: 'block', node: b2 }, { kind: 'capability', node: c1 },
    ]);
    assert.deepEqual(packageMembers('p_gone'), []);
  });
});

describe('adding nodes', () => {
  beforeEach(reset);

  test('defaults, fresh ids and the current bucket', () => {
    const home = pkg('Home');
    const other = pkg('Other');
    const b = addBlock();
    assert.deepEqual({ ...b, id: null }, {
      id: null, name: 'NewBlock', x: 0, y: 0, parentId: null, packageId: home.id, props: [],
      description: '', notes: '', extras: {},
    });
    setSelected({ kind: 'package', id: other.id });
    const c = addCapability('Cap', 10, -20);
    assert.deepEqual({ ...c, id: null }, {
      id: null, name: 'Cap', x: 10, y: -20, packageId: other.id, methods: [], description: '',
      notes: '', extras: {},
    });
    const p = addPackage();
    assert.deepEqual({ ...p, id: null },
      { id: null, name: 'NewBucket', x: 0, y: 0, description: '', notes: '', extras: {} });
    assert.match(b.id, /^b_\d+$/);
    assert.match(c.id, /^c_\d+$/);
    assert.match(p.id, /^p_\d+$/);
    assert.deepEqual(state.blocks, [b]);
    assert.deepEqual(state.capabilities, [c]);
    assert.equal(state.packages.at(-1), p);
  });

  test('with a step selected a new block goes to the first bucket', () => {
    const home = pkg('Home');
    const other = pkg('Other');
    const b = block('B', { packageId: other.id });
    const f = flow('F');
    setSelected({ kind: 'step', id: step(f, b).id });
    assert.equal(addBlock().packageId, home.id);
  });
});

describe('removePackage', () => {
  beforeEach(reset);

  test('members move to the home bucket with a count; the last bucket stays', () => {
    const a = pkg('A');
    const b = pkg('B');
    const x = block('X', { packageId: a.id });
    const y = cap('Y', [], { packageId: a.id });
    const z = block('Z', { packageId: b.id });
    setSelected({ kind: 'package', id: a.id });
    removePackage(a.id);
    assert.deepEqual(state.packages, [b]);
    assert.deepEqual([x.packageId, y.packageId, z.packageId], [b.id, b.id, b.id]);
    assert.deepEqual(recentToasts(), ['2 member(s) moved to B']);
    assert.equal(selected, null);
    removePackage(b.id);
    assert.deepEqual(state.packages, [b]);
    assert.equal(lastToast(), 'Refused: nodes cannot live outside a bucket');
  });

  test('an empty bucket goes silently, and the refusal does not depend on the id', () => {
    const a = pkg('A');
    const b = pkg('B');
    setSelected({ kind: 'package', id: a.id });
    removeNode('package', b.id);
    assert.deepEqual(recentToasts(), []);
    assert.deepEqual(selected, { kind: 'package', id: a.id });
    removePackage('p_gone');
    assert.deepEqual(recentToasts(), ['Refused: nodes cannot live outside a bucket']);
  });

  test('with several buckets an unknown id changes nothing', () => {
    pkg('A');
    pkg('B');
    removePackage('p_gone');
    assert.equal(state.packages.length, 2);
    assert.deepEqual(recentToasts(), []);
    assert.equal(isDirty(), false);
  });
});

describe('assignPackage', () => {
  beforeEach(reset);

  test('moves a block or capability; unknown node, bucket or kind changes nothing', () => {
    const a = pkg('A');
    const b = pkg('B');
    const x = block('X', { packageId: a.id });
    const c = cap('C', [], { packageId: a.id });
    assignPackage('block', x.id, b.id);
    assignPackage('capability', c.id, b.id);
    assert.deepEqual([x.packageId, c.packageId], [b.id, b.id]);
    assignPackage('block', x.id, 'p_gone');
    assignPackage('capability', x.id, a.id);
    assignPackage('package', b.id, a.id);
    assert.equal(x.packageId, b.id);
    assert.equal('packageId' in b, false);
  });
});

describe('removeNode', () => {
  beforeEach(reset);

  test('a removed block leaves its children as roots, without inherited props', () => {
    pkg('Zero');
    const b = block('B', { props: [prop('fromB', 'string')] });
    const c = block('C', { parentId: b.id, props: [prop('fromC', 'string')] });
    const d = block('D', { parentId: c.id, props: [prop('own', 'number')] });
    const user = block('User', { props: [prop('c', 'struct', { refId: c.id })] });
    const sing = cap('CanSing');
    impl(c, sing);
    impl(d, sing);
    setSelected({ kind: 'block', id: c.id });
    removeNode('block', c.id);
    assert.equal(d.parentId, null);
    assert.deepEqual(resolveProps(d.id).map((p) => p.name), ['own']);
    assert.deepEqual(state.implementations, [{ blockId: d.id, capabilityId: sing.id }]);
    assert.equal(user.props[0].refId, c.id); // left dangling
    assert.equal(propTypeLabel(user.props[0]), 'struct');
    assert.equal(selected, null);
    assert.equal(findBlock(c.id), null);
  });

  test('steps the block performed go from every flow, their children hang from their parent',
    () => {
      pkg('Zero');
      const keep = block('Keep');
      const gone = block('Gone');
      const f = flow('F');
      const g = flow('G');
      const s1 = step(f, keep);
      const s2 = step(f, gone, s1);
      const s3 = step(f, keep, s2);
      const s4 = step(f, gone, s3);
      const s5 = step(f, keep, s4);
      const t1 = step(g, gone);
      const t2 = step(g, keep, t1);
      setSelected({ kind: 'step', id: s4.id });
      removeNode('block', gone.id);
      assert.deepEqual(f.steps.map((s) => [s.id, s.fromId]),
        [[s1.id, null], [s3.id, s1.id], [s5.id, s3.id]]);
      assert.deepEqual(g.steps.map((s) => [s.id, s.fromId]), [[t2.id, null]]);
      assert.equal(selected, null);
    });

  test('a removed capability takes its records but leaves calls in place', () => {
    pkg('Zero');
    const b = block('B');
    const c = cap('C', ['go()']);
    const other = cap('Other');
    impl(b, c);
    impl(b, other);
    const f = flow('F');
    const s = step(f, b, null, { calls: [{ capabilityId: c.id, method: 'go' }] });
    removeNode('capability', c.id);
    assert.deepEqual(state.capabilities, [other]);
    assert.deepEqual(state.implementations, [{ blockId: b.id, capabilityId: other.id }]);
    assert.deepEqual(s.calls, [{ capabilityId: c.id, method: 'go' }]);
  });

  test('an unknown id or kind changes nothing', () => {
    pkg('Zero');
    block('B');
    for (const [kind, id] of [['block', 'b_gone'], ['capability', 'c_gone'], ['step', 'x']]) {
      removeNode(kind, id);
    }
    assert.equal(state.blocks.length, 1);
    assert.equal(isDirty(), false);
  });
});

describe('setParent', () => {
  beforeEach(reset);

  test('refuses loops with the message and changes nothing', () => {
    pkg('Zero');
    const a = block('A');
    const b = block('B', { parentId: a.id });
    assert.equal(setParent(a.id, b.id), false);
    assert.equal(setParent(a.id, a.id), false);
    assert.deepEqual(recentToasts(),
      ['Refused: would create inheritance cycle', 'Refused: would create inheritance cycle']);
    assert.equal(a.parentId, null);
    assert.equal(isDirty(), false);
  });

  test('sets, moves and clears a parent; a missing child is false without a message', () => {
    pkg('Zero');
    const a = block('A');
    const b = block('B');
    const c = block('C');
    assert.equal(setParent(c.id, a.id), true);
    assert.equal(c.parentId, a.id);
    assert.equal(setParent(c.id, b.id), true);
    assert.equal(c.parentId, b.id);
    for (const none of [null, undefined, '']) {
      c.parentId = a.id;
      assert.equal(setParent(c.id, none), true);
      assert.equal(c.parentId, null);
    }
    assert.equal(setParent('b_gone', a.id), false);
    assert.deepEqual(recentToasts(), []);
  });

  for (const n of LOOP_SIZES) {
    test(`inside a loop of ${n}: attaching is refused, clearing succeeds`, () => {
      pkg('Zero');
      const loop = blockLoop(n);
      const other = block('Other');
      assert.equal(setParent(other.id, loop[n - 1].id), false);
      assert.equal(other.parentId, null);
      assert.equal(setParent(loop[0].id, null), true);
      assert.equal(loop[0].parentId, null);
    });
  }
});

describe('implementations', () => {
  beforeEach(reset);

  test('addImpl never records a pair twice; removeImpl removes every record of the pair', () => {
    pkg('Zero');
    const b = block('B');
    const c = cap('C');
    const d = cap('D');
    addImpl(b.id, c.id);
    addImpl(b.id, c.id);
    addImpl(b.id, d.id);
    assert.deepEqual(state.implementations,
      [{ blockId: b.id, capabilityId: c.id }, { blockId: b.id, capabilityId: d.id }]);
    state.implementations.push({ blockId: b.id, capabilityId: c.id }); // as a document might
    removeImpl(b.id, c.id);
    assert.deepEqual(state.implementations, [{ blockId: b.id, capabilityId: d.id }]);
  });
});

describe('flows', () => {
  beforeEach(reset);

  test('new flows cycle through the palette', () => {
    const colors = Array.from({ length: 8 }, () => addFlow().color);
    assert.deepEqual(colors, [...FLOW_COLORS, FLOW_COLORS[0], FLOW_COLORS[1]]);
    assert.equal(state.flows[0].name, 'NewFlow');
    assert.deepEqual({ ...state.flows[0], id: null },
      { id: null, name: 'NewFlow', color: FLOW_COLORS[0], description: '', steps: [] });
  });

  test('removing a flow clears its selected step and the active flow', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const g = flow('G');
    const s = step(f, b);
    ui.activeFlowId = f.id;
    setSelected({ kind: 'step', id: s.id });
    removeFlow('f_gone');
    assert.equal(state.flows.length, 2);
    assert.equal(isDirty(), false);
    removeFlow(f.id);
    assert.deepEqual(state.flows, [g]);
    assert.equal(ui.activeFlowId, null);
    assert.equal(selected, null);
  });

  test('removing another flow keeps the selection and the active flow', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const g = flow('G');
    const s = step(f, b);
    ui.activeFlowId = f.id;
    setSelected({ kind: 'step', id: s.id });
    removeFlow(g.id);
    assert.equal(ui.activeFlowId, f.id);
    assert.deepEqual(selected, { kind: 'step', id: s.id });
  });
});

describe('steps', () => {
  beforeEach(reset);

  test('addStep appends a root step; a missing flow or block adds nothing', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const s = addStep(f.id, b.id);
    assert.deepEqual({ ...s, id: null },
      { id: null, blockId: b.id, fromId: null, calls: [], action: '', notes: '' });
    assert.match(s.id, /^s_\d+$/);
    assert.equal(addStep('f_gone', b.id), null);
    assert.equal(addStep(f.id, 'b_gone'), null);
    assert.deepEqual(f.steps, [s]);
  });

  test('removing step 2 of 1, 2, 3 with a branch 2 to 4 leaves 2a and 2b under 1', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const s1 = step(f, b);
    const s2 = step(f, b, s1);
    const s3 = step(f, b, s2);
    const s4 = step(f, b, s2);
    setSelected({ kind: 'step', id: s2.id });
    removeStep(f.id, s2.id);
    assert.deepEqual([s3.fromId, s4.fromId], [s1.id, s1.id]);
    assert.deepEqual([...flowLabels(f).values()], ['1', '2a', '2b']);
    assert.equal(selected, null);
  });

  test('removing a root makes its children roots', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const s1 = step(f, b);
    const s2 = step(f, b, s1);
    const s3 = step(f, b, s1);
    removeStep(f.id, s1.id);
    assert.deepEqual([s2.fromId, s3.fromId], [null, null]);
  });

  test('children of a step whose parent is itself or outside the flow become roots', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const g = flow('G');
    const self = step(f, b);
    self.fromId = self.id;
    const kid = step(f, b, self);
    const outside = step(g, b);
    const stray = step(f, b, outside); // names a step of another flow
    const strayKid = step(f, b, stray);
    removeStep(f.id, self.id);
    removeStep(f.id, stray.id);
    assert.deepEqual([kid.fromId, strayKid.fromId], [null, null]);
  });

  test('a step is removed only from its own flow', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const g = flow('G');
    const s = step(f, b);
    removeStep(g.id, s.id);
    removeStep('f_gone', s.id);
    assert.deepEqual(f.steps, [s]);
    assert.equal(isDirty(), false);
  });

  test('setStepFrom refuses loops with the message and sets or clears otherwise', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const s1 = step(f, b);
    const s2 = step(f, b, s1);
    const s3 = step(f, b);
    assert.equal(setStepFrom(f.id, s1.id, s2.id), false);
    assert.equal(setStepFrom(f.id, s1.id, s1.id), false);
    assert.deepEqual(recentToasts(),
      ['Refused: would create a step cycle', 'Refused: would create a step cycle']);
    assert.equal(s1.fromId, null);
    assert.equal(setStepFrom(f.id, s3.id, s2.id), true);
    assert.equal(s3.fromId, s2.id);
    assert.equal(setStepFrom(f.id, s3.id, ''), true);
    assert.equal(s3.fromId, null);
    assert.equal(setStepFrom(f.id, 's_gone', null), false);
    assert.equal(setStepFrom('f_gone', s3.id, s1.id), false);
    assert.equal(recentToasts().length, 2);
  });

  for (const n of LOOP_SIZES) {
    test(`a step loop of ${n} from a document: joining refused, leaving allowed`, () => {
      pkg('Zero');
      const b = block('B');
      const f = flow('F');
      const loop = stepLoop(f, b, n);
      const free = step(f, b);
      assert.equal(setStepFrom(f.id, free.id, loop[0].id), false);
      assert.equal(setStepFrom(f.id, loop[0].id, null), true);
      removeStep(f.id, loop[n - 1].id);
      assert.equal(f.steps.length, n);
    });
  }

  test('calls, action and notes replace the field; a missing step changes nothing', () => {
    pkg('Zero');
    const b = block('B');
    const f = flow('F');
    const s = step(f, b);
    const calls = [{ capabilityId: 'c_1', method: null }];
    setStepCalls(f.id, s.id, calls);
    setStepAction(f.id, s.id, 'sings');
    setStepNotes(f.id, s.id, 'loudly');
    assert.deepEqual([s.calls, s.action, s.notes], [calls, 'sings', 'loudly']);
    clearDirty();
    setStepCalls(f.id, 's_gone', []);
    setStepAction('f_gone', s.id, 'x');
    setStepNotes(f.id, 's_gone', 'x');
    assert.deepEqual([s.calls, s.action, s.notes], [calls, 'sings', 'loudly']);
    assert.equal(isDirty(), false);
  });
});

describe('redraw requests', () => {
  beforeEach(reset);

  // Each case: an operation on the fixture and whether it changes the design.
  const cases = [
    ['addBlock', () => addBlock(), true],
    ['addCapability', () => addCapability(), true],
    ['addPackage', () => addPackage(), true],
    ['removePackage', (d) => removePackage(d.q.id), true],
    ['removePackage refused', (d) => {
      removePackage(d.q.id);
      clearDirty();
      removePackage(d.p.id);
    }, false],
    ['assignPackage', (d) => assignPackage('block', d.b.id, d.q.id), true],
    ['assignPackage unknown', (d) => assignPackage('block', 'b_gone', d.q.id), false],
    ['removeNode block', (d) => removeNode('block', d.b.id), true],
    ['removeNode capability', (d) => removeNode('capability', d.c.id), true],
    ['setParent', (d) => setParent(d.b.id, d.b2.id), true],
    ['setParent refused', (d) => setParent(d.b.id, d.b.id), false],
    ['addImpl', (d) => addImpl(d.b2.id, d.c.id), true],
    ['addImpl again', (d) => addImpl(d.b.id, d.c.id), false],
    ['removeImpl', (d) => removeImpl(d.b.id, d.c.id), true],
    ['removeImpl unknown', (d) => removeImpl(d.b2.id, d.c.id), false],
    ['addFlow', () => addFlow(), true],
    ['removeFlow', (d) => removeFlow(d.f.id), true],
    ['addStep', (d) => addStep(d.f.id, d.b.id), true],
    ['addStep unknown', (d) => addStep(d.f.id, 'b_gone'), false],
    ['removeStep', (d) => removeStep(d.f.id, d.s.id), true],
    ['setStepFrom', (d) => setStepFrom(d.f.id, d.s.id, null), true],
    ['setStepFrom refused', (d) => setStepFrom(d.f.id, d.s.id, d.s.id), false],
    ['setStepCalls', (d) => setStepCalls(d.f.id, d.s.id, []), true],
    ['setStepAction', (d) => setStepAction(d.f.id, d.s.id, 'a'), true],
    ['setStepNotes', (d) => setStepNotes(d.f.id, d.s.id, 'n'), true],
  ];
  for (const [name, run, changes] of cases) {
    test(`${name} ${changes ? 'asks' : 'does not ask'} for a redraw`, () => {
      const p = pkg('P');
      const q = pkg('Q');
      const b = block('B');
      const b2 = block('B2');
      const c = cap('C');
      impl(b, c);
      const f = flow('F');
      const s = step(f, b);
      clearDirty();
      run({ p, q, b, b2, c, f, s });
      assert.equal(isDirty(), changes);
    });
  }
});
