import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ui, view } from '../../page/src/model.js';
import { removePackage } from '../../page/src/edits.js';
import {
  NODE_W, frameIndex, nodeSize, nodeRect, nodeCenter, edgePoint, rectEdgePoint, screenToWorld,
  bucketEyeCenter, fitTransform, allNodeRects,
} from '../../page/src/canvas/geometry.js';
import { THEME, PKG_COLORS, pkgColor } from '../../page/src/canvas/theme.js';
import { clipText, nodeLines, nodeOverflows } from '../../page/src/canvas/text.js';
import {
  setSearchQuery, searchMatch, propRowText, nodeSearchHit,
} from '../../page/src/canvas/search.js';
import { fresh, pkg, block, cap, impl, prop } from './fixtures.js';

function reset() {
  fresh();
  ui.mode = 'arch';
  ui.collapsed.clear();
  view.tx = 0;
  view.ty = 0;
  view.scale = 1;
  setSearchQuery('');
}

// Every character is 7 units wide; counts measurements so the search's cost shows. Each
// context gets a font of its own, so what is known about one font never leaks into another.
let fonts = 0;
function fakeContext() {
  fonts += 1;
  const ctx = {
    font: `fake ${fonts}`,
    calls: 0,
    measureText(text) {
      ctx.calls += 1;
      return { width: Array.from(text).length * 7 };
    },
  };
  return ctx;
}

describe('card heights come from resolved rows', () => {
  beforeEach(reset);

  const props = (n) => Array.from({ length: n }, (_, i) => prop(`p${i}`, 'string'));
  // [what, build() → [kind, id], height]
  const cases = [
    ['an empty block', () => ['block', block('B').id], 54],
    ['a block with props only has no gap', () => ['block', block('B', { props: props(2) }).id], 90],
    ['a block with methods only has no gap', () => {
      const b = block('B');
      impl(b, cap('C', ['a()', 'b()']));
      return ['block', b.id];
    }, 90],
    ['2 props and 1 method: 54 + 3 × 18 + 8', () => {
      const b = block('B', { props: props(2) });
      impl(b, cap('C', ['run()']));
      return ['block', b.id];
    }, 116],
    ['inherited props and methods count', () => {
      const root = block('Root', { props: props(2) });
      impl(root, cap('C', ['run()', 'stop()']));
      const mid = block('Mid', { parentId: root.id, props: [prop('own', 'number')] });
      return ['block', block('Leaf', { parentId: mid.id }).id];
    }, 54 + 5 * 18 + 8],
    ['a redefined prop is one row', () => {
      const parent = block('P', { props: [prop('name', 'string')] });
      return ['block', block('C', { parentId: parent.id, props: [prop('name', 'number')] }).id];
    }, 72],
    ['a capability has one row per signature', () => ['capability', cap('C', ['a()', 'b()', 'c()']).id], 108],
    ['an open bucket has one row per member', () => {
      const p = pkg('P');
      block('B', { packageId: p.id });
      cap('C', [], { packageId: p.id });
      return ['package', p.id];
    }, 90],
    ['a collapsed bucket is 44 whatever it holds', () => {
      const p = pkg('P');
      for (const n of ['A', 'B', 'C']) block(n, { packageId: p.id });
      ui.collapsed.add(p.id);
      return ['package', p.id];
    }, 44],
    ['flow mode draws a collapsed bucket open', () => {
      const p = pkg('P');
      for (const n of ['A', 'B', 'C']) block(n, { packageId: p.id });
      ui.collapsed.add(p.id);
      ui.mode = 'flow';
      return ['package', p.id];
    }, 108],
  ];
  for (const [what, build, height] of cases) {
    test(what, () => {
      const [kind, id] = build();
      assert.deepEqual(nodeSize(kind, id), { w: NODE_W, h: height });
      assert.deepEqual(nodeSize(kind, id, frameIndex()), { w: NODE_W, h: height }, 'with a frame index');
    });
  }

  test("changing a parent's props or a capability's methods resizes descendants and implementers", () => {
    const parent = block('Parent');
    const child = block('Child', { parentId: parent.id });
    const c = cap('C', []);
    impl(parent, c);
    assert.equal(nodeSize('block', child.id).h, 54);
    parent.props.push(prop('x', 'number'));
    assert.equal(nodeSize('block', child.id).h, 72);
    c.methods.push('go()');
    assert.equal(nodeSize('block', child.id).h, 54 + 2 * 18 + 8);
  });
});

describe('where cards sit and where arrows meet them', () => {
  beforeEach(reset);

  test('rectangle and centre follow the position', () => {
    const b = block('B', { x: 100, y: 40, props: [prop('a', 'string')] });
    assert.deepEqual(nodeRect('block', b.id), { x: 100, y: 40, w: 210, h: 72 });
    assert.deepEqual(nodeCenter('block', b.id), { x: 205, y: 76 });
  });

  // Rectangle 0,0 200×100: centre (100, 50), half sizes 100 and 50.
  const r = { x: 0, y: 0, w: 200, h: 100 };
  const cases = [
    ['right', [500, 50], { x: 200, y: 50 }],
    ['left', [-500, 50], { x: 0, y: 50 }],
    ['straight up', [100, -300], { x: 100, y: 0 }],
    ['shallow slope leaves through the side', [400, 110], { x: 200, y: 70 }],
    ['steep slope leaves through the bottom', [160, 350], { x: 110, y: 100 }],
    ['the centre itself', [100, 50], { x: 100, y: 50 }],
  ];
  for (const [what, [tx, ty], expected] of cases) {
    test(`edge point toward ${what}`, () => {
      assert.deepEqual(rectEdgePoint(r, tx, ty), expected);
    });
  }

  test('edgePoint uses the card rectangle', () => {
    const b = block('B', { x: 10, y: 20 });
    assert.deepEqual(edgePoint('block', b.id, 1000, 47), { x: 220, y: 47 });
  });

  test('screen to world undoes pan and zoom', () => {
    view.tx = 40;
    view.ty = -20;
    view.scale = 2;
    assert.deepEqual(screenToWorld(240, 80), { x: 100, y: 50 });
  });

  test("a bucket's eye sits 192 right of and 17 below its corner", () => {
    assert.deepEqual(bucketEyeCenter(pkg('P', { x: 10, y: 20 })), { x: 202, y: 37 });
  });
});

describe('framing every card', () => {
  beforeEach(reset);

  test('cards that fit are centred at zoom 1', () => {
    const t = fitTransform([{ x: 100, y: 100, w: 210, h: 54 }], 1000, 800);
    assert.equal(t.scale, 1);
    assert.equal(t.tx, (1000 - 210) / 2 - 100);
    assert.equal(t.ty, (800 - 54) / 2 - 100);
  });

  test('a wide design is scaled to leave 60 pixels each side and centred vertically', () => {
    const rects = [{ x: 0, y: 0, w: 210, h: 54 }, { x: 1790, y: 300, w: 210, h: 100 }];
    const t = fitTransform(rects, 1120, 800);
    assert.equal(t.scale, 0.5);
    assert.equal(t.tx, 60);
    assert.equal(t.ty, (800 - 400 * 0.5) / 2);
  });

  test('hidden members of collapsed buckets are framed too', () => {
    const p = pkg('P');
    block('Far', { packageId: p.id, x: 3000, y: 0 });
    ui.collapsed.add(p.id);
    const rects = allNodeRects();
    assert.equal(rects.length, 2);
    assert.ok(fitTransform(rects, 1000, 800).scale < 0.35);
  });

  test('nothing to frame, or no room to frame it in, gives no view', () => {
    assert.equal(fitTransform([], 1000, 800), null);
    assert.equal(fitTransform([{ x: 0, y: 0, w: 210, h: 54 }], 120, 800), null);
  });
});

describe('bucket colours follow the bucket order', () => {
  beforeEach(reset);

  test('position modulo six; an unknown bucket is muted', () => {
    const ids = Array.from({ length: 8 }, (_, i) => pkg(`P${i}`).id);
    assert.deepEqual(ids.map((id) => pkgColor(id)), [...PKG_COLORS, PKG_COLORS[0], PKG_COLORS[1]]);
    assert.equal(pkgColor('p_nowhere'), THEME.mutedSoft);
    assert.equal(pkgColor(ids[7], frameIndex().positions), PKG_COLORS[1]);
  });

  test('deleting the first bucket shifts every later colour one place', () => {
    const [a, b, c] = [pkg('A'), pkg('B'), pkg('C')];
    removePackage(a.id);
    assert.deepEqual([pkgColor(b.id), pkgColor(c.id)], [PKG_COLORS[0], PKG_COLORS[1]]);
  });
});

describe('clipping a row', () => {
  test('text that fits is returned unchanged; short plain text is not even measured', () => {
    const ctx = fakeContext();
    assert.equal(clipText(ctx, 'name: string', 190), 'name: string');
    const learned = ctx.calls; // the font's character widths, once
    assert.equal(clipText(ctx, 'legs: number', 190), 'legs: number');
    assert.equal(ctx.calls, learned);
    assert.equal(clipText(ctx, 'größe: string', 190), 'größe: string');
    assert.equal(ctx.calls, learned + 1, 'text outside ASCII is measured');
  });

  test('a wide character makes plain text too wide for the shortcut', () => {
    const ctx = fakeContext();
    const measure = ctx.measureText;
    ctx.measureText = (text) => ({ width: measure(text).width * (text.includes('W') ? 3 : 1) });
    assert.equal(clipText(ctx, 'W'.repeat(10), 190), `${'W'.repeat(8)}…`);
  });

  test('the longest prefix that fits with the ellipsis, in about log2(n) measurements', () => {
    const ctx = fakeContext();
    const text = 'x'.repeat(200);
    const clipped = clipText(ctx, text, 190); // 27 characters of 7 = 189, so 26 + "…"
    assert.equal(clipped, `${'x'.repeat(26)}…`);
    assert.ok(ctx.calls <= Math.ceil(Math.log2(200)) + 2, `${ctx.calls} measurements`);
  });

  test('just the ellipsis when not even one character fits', () => {
    assert.equal(clipText(fakeContext(), 'abc', 10), '…');
  });

  test('characters outside the basic plane are never split', () => {
    const clipped = clipText(fakeContext(), '😀😀😀😀😀', 22);
    assert.equal(clipped, '😀😀…');
  });
});

describe('full rows and overflow', () => {
  beforeEach(reset);

  test('a block lists resolved props, then methods; a bucket lists members by kind', () => {
    const p = pkg('P');
    const nest = block('Nest', { packageId: p.id });
    const parent = block('Bird', { packageId: p.id, props: [prop('wings', 'number')] });
    const b = block('Tamblet', {
      packageId: p.id, parentId: parent.id,
      props: [prop('nest', 'struct', { refId: nest.id, refKind: 'block' })],
    });
    const c = cap('BuildsNest', ['build(): Nest'], { packageId: p.id });
    impl(b, c);
    assert.deepEqual(nodeLines('block', b.id), ['wings: number', 'nest: struct(Nest)', 'build(): Nest']);
    assert.deepEqual(nodeLines('capability', c.id), ['build(): Nest']);
    assert.deepEqual(nodeLines('package', p.id), ['▪ Nest', '▪ Bird', '▪ Tamblet', '◇ BuildsNest']);
  });

  test('a card overflows when a row is wider than 190 units; the name does not count', () => {
    const ctx = fakeContext();
    const wide = block('a name far too long to fit on one card, which is fine', {
      props: [prop('x'.repeat(20), 'string')], // 28 characters: 196 units
    });
    const fits = block('B', { props: [prop('x'.repeat(17), 'string')] }); // 25: 175 units
    assert.equal(nodeOverflows(ctx, 'block', wide.id), true);
    assert.equal(nodeOverflows(ctx, 'block', fits.id), false);
    assert.match(ctx.font, /12px/);
  });
});

describe('search matches what the rows draw', () => {
  beforeEach(reset);

  test('an empty query matches nothing; the query is trimmed and lower-cased', () => {
    assert.equal(searchMatch('anything'), false);
    setSearchQuery('  NeSt ');
    assert.equal(searchMatch('BuildsNest'), true);
    assert.equal(searchMatch('Bird'), false);
  });

  test('the row text of a reference names its target', () => {
    const nest = block('Nest');
    assert.equal(propRowText(prop('home', 'struct', { refId: nest.id, refKind: 'block' })), 'home: struct(Nest)');
    assert.equal(propRowText(prop('tags', 'array', { elem: 'string' })), 'tags: array(string)');
  });

  test('cards that count as hits for "string"', () => {
    const p = pkg('strings');
    const parent = block('Parent', { packageId: p.id, props: [prop('name', 'string')] });
    const child = block('Child', { packageId: p.id, parentId: parent.id });
    const plain = block('Plain', { packageId: p.id, props: [prop('n', 'number')] });
    const sig = cap('Io', ['read(): string'], { packageId: p.id });
    const other = pkg('Other');
    const implementer = block('Impl', { packageId: other.id });
    impl(implementer, sig);
    setSearchQuery('string');
    const hits = [
      ['package', p], ['package', other], ['block', parent], ['block', child], ['block', plain],
      ['capability', sig], ['block', implementer],
    ].map(([kind, node]) => [node.name, nodeSearchHit(kind, node)]);
    assert.deepEqual(hits, [
      ['strings', true], ['Other', false], ['Parent', true], ['Child', true], ['Plain', false],
      ['Io', true], ['Impl', true],
    ]);
  });
});
