import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  state, ui, findBlock, findCap, propRefTarget, REF_TYPES,
} from '../../page/src/model.js';
import { removeNode, removeImpl } from '../../page/src/edits.js';
import {
  GHOST_ALPHA, isCollapsed, nodeKey, archEdges, methodTypeRefs, packageDepEdges, collapseView,
  flowLabels, brokenCalls, flowCallLabel,
} from '../../page/src/derive.js';
import { fresh, pkg, block, cap, impl, flow, step, prop } from './fixtures.js';

function reset() {
  fresh();
  ui.mode = 'arch';
  ui.collapsed.clear();
}

const ref = (target, fields = {}) => ({ refId: target.id, ...fields });
const short = (e) => `${e.kind} ${e.aKind}:${e.aId}>${e.bKind}:${e.bId}`;
const depPairs = (deps) => deps.map((d) => [d.from, d.to, d.circular]);

describe('nodeKey and isCollapsed', () => {
  beforeEach(reset);

  test('a key is the kind, a colon and the id', () => {
    assert.equal(nodeKey('block', 'b_4'), 'block:b_4');
  });

  test('collapse counts only outside flow mode', () => {
    ui.collapsed.add('p_1');
    assert.equal(isCollapsed('p_1'), true);
    assert.equal(isCollapsed('p_2'), false);
    ui.mode = 'flow';
    assert.equal(isCollapsed('p_1'), false);
  });
});

describe('archEdges', () => {
  beforeEach(reset);

  test('inherit, impl, uses from props, uses from signatures, in that order', () => {
    const a = pkg('A');
    const b = pkg('B');
    const base = block('Base', { packageId: b.id });
    const draw = cap('Drawer', ['draw(): void'], { packageId: b.id });
    const bird = block('Bird', {
      packageId: a.id, parentId: base.id,
      props: [prop('d', 'struct', ref(draw, { refKind: 'capability' }))],
    });
    const nest = cap('Nest', ['put(b: Bird, d: Drawer)'], { packageId: a.id });
    impl(bird, draw);
    assert.deepEqual(archEdges(), [
      { aKind: 'block', aId: bird.id, aPkg: a.id, bKind: 'block', bId: base.id, bPkg: b.id,
        kind: 'inherit' },
      { aKind: 'capability', aId: draw.id, aPkg: b.id, bKind: 'block', bId: bird.id, bPkg: a.id,
        kind: 'impl' },
      { aKind: 'block', aId: bird.id, aPkg: a.id, bKind: 'capability', bId: draw.id, bPkg: b.id,
        kind: 'uses' },
      { aKind: 'capability', aId: nest.id, aPkg: a.id, bKind: 'block', bId: bird.id, bPkg: a.id,
        kind: 'uses' },
      { aKind: 'capability', aId: nest.id, aPkg: a.id, bKind: 'capability', bId: draw.id,
        bPkg: b.id, kind: 'uses' },
    ]);
  });

  test('links to missing nodes, self references and plain props give no edge', () => {
    pkg('Zero');
    const other = block('Other');
    const c = cap('C');
    const b = block('B', {
      parentId: 'b_gone',
      props: [
        prop('self', 'struct', { refId: 'PLACEHOLDER' }),
        prop('gone', 'array', { refId: 'b_gone' }),
        prop('money', 'Money', ref(other)), // only struct, array and map link
        prop('wrongKind', 'map', ref(c)), // refKind says block
        prop('plain', 'map'),
      ],
    });
    b.props[0].refId = b.id;
    state.implementations.push({ blockId: b.id, capabilityId: 'c_gone' });
    state.implementations.push({ blockId: 'b_gone', capabilityId: c.id });
    assert.deepEqual(archEdges(), []);
  });

  test('only the first prop per block and target makes an edge', () => {
    pkg('Zero');
    const nest = block('Nest');
    const c = cap('Nest'); // same id space differs by kind: its own edge
    const b = block('B', {
      props: [
        prop('one', 'struct', ref(nest)), prop('two', 'array', ref(nest)),
        prop('three', 'map', ref(c, { refKind: 'capability' })),
      ],
    });
    const b2 = block('B2', { props: [prop('x', 'struct', ref(nest))] });
    assert.deepEqual(archEdges().map(short), [
      `uses block:${b.id}>block:${nest.id}`, `uses block:${b.id}>capability:${c.id}`,
      `uses block:${b2.id}>block:${nest.id}`,
    ]);
  });

  test('a block that extends itself draws an edge to itself, and every loop ends', () => {
    pkg('Zero');
    const a = block('A');
    a.parentId = a.id;
    assert.deepEqual(archEdges().map(short), [`inherit block:${a.id}>block:${a.id}`]);
  });
});

describe('methodTypeRefs', () => {
  beforeEach(reset);

  const refs = (c) => methodTypeRefs(c).map((r) => `${r.kind}:${r.node.name}`);

  test('each node once, in order of first mention', () => {
    pkg('Zero');
    block('Nest');
    cap('Drawer');
    const c = cap('Builder', ['build(n: Nest, d: Drawer): Nest', 'again(n: Nest)']);
    assert.deepEqual(refs(c), ['block:Nest', 'capability:Drawer']);
  });

  test('identifiers are ASCII words: 2D gives D, x2y is one word', () => {
    pkg('Zero');
    block('D');
    block('x2y');
    block('x');
    block('y');
    const c = cap('Shape', ['area(s: 2D, k: x2y): Rect']);
    assert.deepEqual(refs(c), ['block:D', 'block:x2y']);
  });

  test('a block wins a name shared with a capability; the last of a name wins', () => {
    pkg('Zero');
    cap('Shared');
    const sharedBlock = block('Shared');
    const first = block('Twin');
    const last = block('Twin');
    const c = cap('User', ['use(a: Shared, b: Twin)']);
    assert.deepEqual(methodTypeRefs(c).map((r) => r.node), [sharedBlock, last]);
    assert.notEqual(first, last);
  });

  test('a capability never names itself, but a block of its name and its namesakes count', () => {
    pkg('Zero');
    const self = cap('Loop', ['next(): Loop']);
    assert.deepEqual(methodTypeRefs(self), []);
    const earlier = cap('Echo', []);
    const echo = cap('Echo', ['again(): Echo']);
    assert.deepEqual(methodTypeRefs(echo).map((r) => r.node), [earlier]);
    assert.deepEqual(methodTypeRefs(earlier), []);
    earlier.methods = ['call(): Echo'];
    assert.deepEqual(methodTypeRefs(earlier).map((r) => r.node), [echo]);
    const b = block('Loop');
    assert.deepEqual(methodTypeRefs(self).map((r) => r.node), [b]);
  });

  test('agrees with a table built per capability, on designs full of namesakes', () => {
    pkg('Zero');
    let seed = 11;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    const pool = ['A', 'B', 'C', 'D', 'E', '_f', 'g2'];
    for (let i = 0; i < 25; i++) block(pool[rnd(pool.length)]);
    for (let i = 0; i < 25; i++) {
      const sig = () => `${pool[rnd(7)]}(x: ${pool[rnd(7)]}, y: 2${pool[rnd(7)]}): ${pool[rnd(7)]}`;
      cap(pool[rnd(pool.length)], [sig(), sig()]);
    }
    for (const c of state.capabilities) assert.deepEqual(methodTypeRefs(c), naiveTypeRefs(c));
  });
});

// The name table exactly as described: every other capability, then every block.
function naiveTypeRefs(c) {
  const table = new Map();
  for (const o of state.capabilities) {
    if (o !== c) table.set(o.name, { kind: 'capability', node: o });
  }
  for (const b of state.blocks) table.set(b.name, { kind: 'block', node: b });
  const out = [];
  for (const sig of c.methods) {
    for (const [w] of sig.matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)) {
      const hit = table.get(w);
      if (hit && !out.some((r) => r.node === hit.node)) out.push(hit);
    }
  }
  return out;
}

describe('packageDepEdges', () => {
  beforeEach(reset);

  test('reasons of every kind, in the order found', () => {
    const a = pkg('A');
    const b = pkg('B');
    const nest = block('Nest', { packageId: b.id });
    const sing = cap('CanSing', [], { packageId: b.id });
    const bird = block('Bird', {
      packageId: a.id, parentId: nest.id,
      props: [prop('home', 'struct', ref(nest)), prop('spare', 'array', ref(nest))],
    });
    impl(bird, sing);
    cap('Tell', ['tell(s: CanSing)'], { packageId: a.id });
    assert.deepEqual(packageDepEdges(), [{
      from: a.id, to: b.id, circular: false,
      reasons: [
        'Bird extends Nest', 'Bird.home → Nest', 'Bird.spare → Nest', 'Bird implements CanSing',
        'Tell references CanSing',
      ],
    }]);
    // Two props to one target: two reasons above, but a single arrow.
    assert.equal(archEdges().filter((e) => e.kind === 'uses' && e.aId === bird.id).length, 1);
  });

  test('links inside one bucket, to nothing, or from no bucket give no dependency', () => {
    const a = pkg('A');
    const b = pkg('B');
    const self = block('Self', { packageId: a.id });
    self.props = [prop('me', 'struct', ref(self))];
    block('Sibling', { packageId: a.id, parentId: self.id });
    block('Stray', { packageId: '', parentId: self.id });
    block('Orphan', { packageId: a.id, props: [prop('x', 'struct', { refId: 'b_gone' })] });
    block('Plain', { packageId: b.id, props: [prop('x', 'Money', ref(self))] });
    assert.deepEqual(packageDepEdges(), []);
  });

  test('circular marks exactly the dependencies on a cycle of buckets', () => {
    const [a, b, c, d, e] = ['A', 'B', 'C', 'D', 'E'].map((n) => pkg(n));
    const member = new Map([a, b, c, d, e].map(
      (p) => [p, block(`in${p.name}`, { packageId: p.id })]));
    // Each dependency through an implementation of a capability living in the target bucket.
    const depend = (from, to) => {
      impl(member.get(from), cap(`${from.name}to${to.name}`, [], { packageId: to.id }));
    };
    depend(a, b); // A ↔ B
    depend(b, a);
    depend(b, c); // B → C → D → B: a cycle of three
    depend(c, d);
    depend(d, b);
    depend(d, e); // leads out, no way back
    assert.deepEqual(depPairs(packageDepEdges()), [
      [a.id, b.id, true], [b.id, a.id, true], [b.id, c.id, true], [c.id, d.id, true],
      [d.id, b.id, true], [d.id, e.id, false],
    ]);
  });

  test('a chain with no way back has no circular dependency', () => {
    const ps = ['A', 'B', 'C'].map((n) => pkg(n));
    const bs = ps.map((p) => block(`in${p.name}`, { packageId: p.id }));
    bs[0].parentId = bs[1].id;
    bs[1].parentId = bs[2].id;
    assert.deepEqual(depPairs(packageDepEdges()),
      [[ps[0].id, ps[1].id, false], [ps[1].id, ps[2].id, false]]);
  });

  for (const n of [1, 2, 3, 5]) {
    test(`a loop of ${n} parents across buckets ends and is circular when it spans buckets`, () => {
      const ps = Array.from({ length: n }, (_, i) => pkg(`P${i}`));
      const bs = ps.map((p, i) => block(`B${i}`, { packageId: p.id }));
      bs.forEach((b, i) => { b.parentId = bs[(i + 1) % n].id; });
      const deps = packageDepEdges();
      assert.equal(deps.length, n === 1 ? 0 : n);
      assert.ok(deps.every((d) => d.circular));
      assert.equal(archEdges().length, n);
    });
  }

  test('agrees with linear lookups and a search per dependency on random designs', () => {
    let seed = 5;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let round = 0; round < 20; round++) {
      fresh();
      const ps = Array.from({ length: 2 + rnd(5) }, (_, i) => pkg(`P${i}`));
      const somePkg = () => ({ packageId: ps[rnd(ps.length)].id });
      const bs = Array.from({ length: 12 }, () => block(`B${rnd(8)}`, somePkg()));
      const cs = Array.from({ length: 6 }, () =>
        cap(`C${rnd(8)}`, [`m(x: B${rnd(8)}): C${rnd(8)}`], somePkg()));
      for (const b of bs) {
        if (rnd(3) === 0) b.parentId = bs[rnd(bs.length)].id;
        const target = rnd(2) ? ref(bs[rnd(12)]) : ref(cs[rnd(6)], { refKind: 'capability' });
        b.props = [prop('p', REF_TYPES[rnd(3)], target), prop('q', 'struct', ref(bs[rnd(12)]))];
        if (rnd(2)) impl(b, cs[rnd(cs.length)]);
      }
      removeNode('block', bs[0].id); // leave some links dangling
      assert.deepEqual(packageDepEdges(), naiveDeps(), `round ${round}`);
    }
  });
});

// Dependencies exactly as described: linear lookups, a depth-first search per dependency.
function naiveDeps() {
  const deps = [];
  const add = (from, to, reason) => {
    if (!from || !to || from === to) return;
    const d = deps.find((x) => x.from === from && x.to === to);
    if (d) d.reasons.push(reason);
    else deps.push({ from, to, reasons: [reason], circular: false });
  };
  for (const b of state.blocks) {
    const parent = findBlock(b.parentId);
    if (parent) add(b.packageId, parent.packageId, `${b.name} extends ${parent.name}`);
    for (const p of b.props) {
      const t = REF_TYPES.includes(p.type) && p.refId != null ? propRefTarget(p) : null;
      if (t) add(b.packageId, t.packageId, `${b.name}.${p.name} → ${t.name}`);
    }
  }
  for (const r of state.implementations) {
    const b = findBlock(r.blockId);
    const c = findCap(r.capabilityId);
    if (b && c) add(b.packageId, c.packageId, `${b.name} implements ${c.name}`);
  }
  for (const c of state.capabilities) {
    for (const { node } of naiveTypeRefs(c)) {
      add(c.packageId, node.packageId, `${c.name} references ${node.name}`);
    }
  }
  const reaches = (start, goal) => {
    const seen = new Set();
    const go = (at) => {
      if (at === goal) return true;
      if (seen.has(at)) return false;
      seen.add(at);
      return deps.some((d) => d.from === at && go(d.to));
    };
    return go(start);
  };
  for (const d of deps) d.circular = reaches(d.to, d.from);
  return deps;
}

describe('collapseView', () => {
  beforeEach(reset);

  test('inactive with nothing collapsed or in flow mode', () => {
    const a = pkg('A');
    block('B');
    const empty = { node: new Map(), bucket: new Map(), active: false };
    assert.deepEqual(collapseView(), empty);
    ui.collapsed.add(a.id);
    ui.mode = 'flow';
    assert.deepEqual(collapseView(), empty);
    ui.mode = 'arch';
    assert.equal(collapseView().active, true);
  });

  test('the id of a removed bucket left among the collapsed has no effect', () => {
    pkg('A');
    block('B');
    ui.collapsed.add('p_gone');
    assert.deepEqual(collapseView(), { node: new Map(), bucket: new Map(), active: false });
  });

  test('everything collapsed: no node shown, every bucket card in full', () => {
    const ps = ['A', 'B', 'C'].map((n) => pkg(n));
    const bs = ps.map((p) => block(`in${p.name}`, { packageId: p.id }));
    bs[0].parentId = bs[1].id;
    cap('Cap', [], { packageId: ps[2].id });
    for (const p of ps) ui.collapsed.add(p.id);
    const view = collapseView();
    assert.deepEqual([...view.node], []);
    assert.deepEqual([...view.bucket], ps.map((p) => [p.id, 1]));
    assert.equal(view.active, true);
  });

  test('one open bucket: nodes one link away ghosted, buckets one step further', () => {
    // Buckets in a line of dependencies Far → Two → One ← Open; Open → One holds the links.
    const open = pkg('Open');
    const one = pkg('One');
    const two = pkg('Two');
    const far = pkg('Far');
    const lone = pkg('Lone');
    const o = block('O', { packageId: open.id });
    const n1 = block('N1', { packageId: one.id });
    const n2 = block('N2', { packageId: two.id });
    const n3 = block('N3', { packageId: far.id });
    const hidden = cap('Hidden', [], { packageId: one.id });
    o.parentId = n1.id; // Open → One
    n2.parentId = n1.id; // Two → One
    n3.parentId = n2.id; // Far → Two
    for (const p of [one, two, far, lone]) ui.collapsed.add(p.id);
    const view = collapseView();
    assert.deepEqual(view.node, new Map([
      [nodeKey('block', o.id), 1], [nodeKey('block', n1.id), GHOST_ALPHA],
    ]));
    assert.equal(view.node.has(nodeKey('capability', hidden.id)), false);
    assert.deepEqual(view.bucket, new Map([
      [open.id, 1], [one.id, 1], [two.id, GHOST_ALPHA],
    ]));
  });

  test('a bucket the open one depends on, and one depending on it, are both shown', () => {
    const open = pkg('Open');
    const up = pkg('Up');
    const down = pkg('Down');
    const o = block('O', { packageId: open.id });
    const u = block('U', { packageId: up.id });
    block('D', { packageId: down.id, parentId: o.id });
    o.parentId = u.id;
    ui.collapsed.add(up.id);
    ui.collapsed.add(down.id);
    const view = collapseView();
    assert.deepEqual([...view.bucket.values()], [1, 1, 1]);
    assert.equal(view.node.size, 3);
    assert.deepEqual([...view.node.values()], [1, GHOST_ALPHA, GHOST_ALPHA]);
  });

  for (const n of [1, 2, 3, 4]) {
    test(`ends on a loop of ${n} parents`, () => {
      const a = pkg('A');
      const b = pkg('B');
      const bs = Array.from({ length: n },
        (_, i) => block(`L${i}`, { packageId: i % 2 ? b.id : a.id }));
      bs.forEach((x, i) => { x.parentId = bs[(i + 1) % n].id; });
      ui.collapsed.add(b.id);
      const view = collapseView();
      assert.equal(view.node.size, n);
      assert.equal(view.bucket.get(a.id), 1);
    });
  }
});

describe('flowLabels', () => {
  beforeEach(reset);

  const storedPositions = (f) => [...flowLabels(f).keys()]
    .map((id) => f.steps.findIndex((s) => s.id === id));

  test('a chain is 1, 2, 3; two roots are 1a, 1b', () => {
    const b = block('B');
    const f = flow('F');
    const s1 = step(f, b);
    const s2 = step(f, b, s1);
    step(f, b, s2);
    assert.deepEqual([...flowLabels(f).values()], ['1', '2', '3']);
    const g = flow('G');
    step(g, b);
    step(g, b);
    assert.deepEqual([...flowLabels(g).values()], ['1a', '1b']);
  });

  test('letters run across a whole depth, in walkthrough order', () => {
    const blk = block('B');
    const f = flow('F');
    // Stored out of order on purpose: E, D before their parents.
    const a = step(f, blk);
    const e = step(f, blk);
    const d = step(f, blk);
    const bStep = step(f, blk, a);
    const c = step(f, blk, a);
    d.fromId = bStep.id;
    e.fromId = c.id;
    assert.deepEqual([...flowLabels(f)], [
      [a.id, '1'], [bStep.id, '2a'], [c.id, '2b'], [d.id, '3a'], [e.id, '3b'],
    ]);
    assert.deepEqual(storedPositions(f), [0, 3, 4, 2, 1]);
  });

  test('bijective base 26 letters', () => {
    const b = block('B');
    const f = flow('F');
    for (let i = 0; i < 703; i++) step(f, b);
    const labels = [...flowLabels(f).values()];
    const cases = [[0, '1a'], [25, '1z'], [26, '1aa'], [27, '1ab'], [51, '1az'], [52, '1ba'],
      [701, '1zz'], [702, '1aaa']];
    for (const [i, expected] of cases) assert.equal(labels[i], expected, `step ${i}`);
  });

  test('the 27th step at one depth is aa', () => {
    const b = block('B');
    const f = flow('F');
    const root = step(f, b);
    for (let i = 0; i < 27; i++) step(f, b, root);
    assert.equal([...flowLabels(f).values()].at(-1), '2aa');
  });

  test('a parent id naming no step of the flow makes a root', () => {
    const b = block('B');
    const f = flow('F');
    const g = flow('G');
    const other = step(g, b);
    step(f, b, null, { fromId: 's_gone' });
    step(f, b, other);
    assert.deepEqual([...flowLabels(f).values()], ['1a', '1b']);
  });

  for (const n of [1, 2, 3, 5]) {
    test(`steps in a loop of ${n} get no label, the rest are labelled`, () => {
      const b = block('B');
      const f = flow('F');
      const root = step(f, b);
      const loop = Array.from({ length: n }, () => step(f, b));
      loop.forEach((s, i) => { s.fromId = loop[(i + 1) % n].id; });
      const child = step(f, b, root);
      assert.deepEqual([...flowLabels(f)], [[root.id, '1'], [child.id, '2']]);
    });
  }

  test('a flow without steps has no labels; a long chain needs no deep recursion', () => {
    const b = block('B');
    assert.equal(flowLabels(flow('Empty')).size, 0);
    const f = flow('Long');
    let prev = null;
    for (let i = 0; i < 20000; i++) prev = step(f, b, prev);
    assert.equal(flowLabels(f).get(prev.id), '20000');
  });
});

describe('brokenCalls', () => {
  beforeEach(reset);

  test('inherited capabilities count; a call breaks when its link to the model does', () => {
    const animal = block('Animal');
    const bird = block('Bird', { parentId: animal.id });
    const sing = cap('CanSing', ['sing(): void', 'hum (x)']);
    const whole = cap('Whole', []);
    const never = cap('Never', ['x()']);
    impl(animal, sing);
    impl(bird, whole);
    const f = flow('F');
    const calls = {
      sing: { capabilityId: sing.id, method: 'sing' },
      hum: { capabilityId: sing.id, method: 'hum' },
      asWhole: { capabilityId: sing.id, method: null },
      whole: { capabilityId: whole.id, method: null },
      unknownMethod: { capabilityId: sing.id, method: 'shout' },
      notImplemented: { capabilityId: never.id, method: null },
      noCap: { capabilityId: null, method: 'sing' },
      raw: { capabilityId: null, method: null, raw: 'CanSing.sing' },
      gone: { capabilityId: 'c_gone', method: null },
    };
    const s = step(f, bird, null, { calls: Object.values(calls) });
    const broken = (st) =>
      brokenCalls(st).map((c) => Object.keys(calls).find((k) => calls[k] === c));
    assert.deepEqual(broken(s), ['unknownMethod', 'notImplemented', 'noCap', 'raw', 'gone']);
    removeImpl(animal.id, sing.id);
    assert.deepEqual(broken(s),
      ['sing', 'hum', 'asWhole', 'unknownMethod', 'notImplemented', 'noCap', 'raw', 'gone']);
  });

  test('a removed capability breaks its calls; a step whose block is gone has only broken calls',
    () => {
      const b = block('B');
      const c = cap('C', ['go()']);
      impl(b, c);
      const f = flow('F');
      const call = { capabilityId: c.id, method: 'go' };
      const s = step(f, b, null, { calls: [call] });
      assert.deepEqual(brokenCalls(s), []);
      removeNode('capability', c.id);
      assert.deepEqual(brokenCalls(s), [call]);
      const orphan = { id: 's_x', blockId: 'b_gone', fromId: null, calls: [call] };
      assert.deepEqual(brokenCalls(orphan), [call]);
    });
});

describe('flowCallLabel', () => {
  beforeEach(reset);

  test('raw token, capability and method, capability alone, or nothing', () => {
    const c = cap('CanSing', ['sing()']);
    const cases = [
      [{ capabilityId: null, method: null, raw: 'Old.thing' }, 'Old.thing'],
      [{ capabilityId: c.id, method: 'sing' }, 'CanSing.sing'],
      [{ capabilityId: c.id, method: 'notThere' }, 'CanSing.notThere'],
      [{ capabilityId: c.id, method: null }, 'CanSing'],
      [{ capabilityId: 'c_gone', method: 'sing' }, null],
      [{ capabilityId: null, method: null }, null],
    ];
    for (const [call, expected] of cases) assert.equal(flowCallLabel(call), expected);
  });
});
