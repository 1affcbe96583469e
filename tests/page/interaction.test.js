import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, ui } from '../../page/src/model.js';
import { clearToasts, lastToast, recentToasts } from '../../page/src/notify.js';
import { badgeRects } from '../../page/src/canvas/flow.js';
import {
  HANDLE_HIT, ZOOM_MIN, ZOOM_MAX, nodeAt, handleAt, bucketEyeAt, stepAt, zoomAt,
  movedPastThreshold, tipPosition, stepLinkDrop, tryConnect,
} from '../../page/src/canvas/interaction-rules.js';
import { fresh, pkg, block, cap, impl } from './fixtures.js';

// Cards are 210 wide; an empty block or capability is 54 high, a bucket 54 + 18 per member.
function reset() {
  fresh();
  ui.mode = 'arch';
  ui.activeFlowId = null;
  ui.collapsed.clear();
  badgeRects.length = 0;
  clearToasts();
}

beforeEach(reset);

const hitName = (hit) => {
  if (!hit) return null;
  const list = { package: state.packages, block: state.blocks, capability: state.capabilities }[hit.kind];
  return list.find((n) => n.id === hit.id).name;
};

describe('nodeAt', () => {
  // A bucket under a block under a capability, all overlapping around (150, 150).
  function stack() {
    const p = pkg('Bucket', { x: 0, y: 0 });
    block('Lower', { x: 100, y: 100, packageId: p.id });
    block('Upper', { x: 120, y: 120, packageId: p.id });
    cap('Cap', [], { x: 140, y: 140, packageId: p.id });
    return p;
  }

  const cases = [
    ['the capability wins over blocks and the bucket', [150, 150], 'Cap'],
    ['a later block wins over an earlier one', [125, 125], 'Upper'],
    ['the earlier block where only it lies', [105, 105], 'Lower'],
    ['the bucket where only it lies', [5, 5], 'Bucket'],
    ['the top-left corner counts', [0, 0], 'Bucket'],
    ['the bottom-right corner counts', [350, 194], 'Cap'],
    ['just past the right edge is empty', [350.5, 194], null],
    ['far away is empty', [-5, 500], null],
  ];
  for (const [name, [x, y], expected] of cases) {
    test(name, () => {
      stack();
      assert.equal(hitName(nodeAt(x, y)), expected);
    });
  }

  test('members of a collapsed bucket are not hit; the bucket beneath is', () => {
    const p = stack();
    ui.collapsed.add(p.id);
    // The collapsed bucket is 44 high: (150, 150) lies on no card at all now.
    assert.equal(nodeAt(150, 150), null);
    assert.equal(hitName(nodeAt(30, 20)), 'Bucket');
    block('Elsewhere', { x: 30, y: 10, packageId: pkg('Open', { x: 900, y: 900 }).id });
    assert.equal(hitName(nodeAt(30, 20)), 'Elsewhere');
  });

  test('in flow mode a collapsed bucket\'s members are hit again', () => {
    const p = stack();
    ui.collapsed.add(p.id);
    ui.mode = 'flow';
    assert.equal(hitName(nodeAt(150, 150)), 'Cap');
  });

  test('nothing is hit in an empty design', () => assert.equal(nodeAt(0, 0), null));
});

describe('handleAt', () => {
  // The block's handle centre is (310, 127).
  const cases = [
    ['on the centre', [310, 127], 'B'],
    ['exactly at the hit radius, outside the card', [310 + HANDLE_HIT, 127], 'B'],
    ['just beyond the radius', [310 + HANDLE_HIT + 0.01, 127], null],
    ['within the radius diagonally', [317, 134], 'B'],
    ['beyond it diagonally', [318, 135], null],
  ];
  for (const [name, [x, y], expected] of cases) {
    test(name, () => {
      pkg('P', { x: 2000, y: 2000 });
      block('B', { x: 100, y: 100 });
      assert.equal(hitName(handleAt(x, y)), expected);
    });
  }

  test('the topmost card\'s handle wins where two overlap', () => {
    pkg('P', { x: 2000, y: 2000 });
    block('Under', { x: 100, y: 100 });
    cap('Over', [], { x: 100, y: 100 });
    assert.equal(hitName(handleAt(310, 127)), 'Over');
  });

  test('a collapsed bucket\'s members have no handle to grab', () => {
    const p = pkg('P', { x: 2000, y: 2000 });
    block('B', { x: 100, y: 100, packageId: p.id });
    ui.collapsed.add(p.id);
    assert.equal(handleAt(310, 127), null);
  });
});

describe('bucketEyeAt', () => {
  // The eye's centre is 18 left of the right edge and half a header down: (292, 117).
  const cases = [
    ['on the centre', [292, 117], true],
    ['on the square\'s corner', [307, 132], true],
    ['just outside the square', [307.5, 117], false],
    ['above it', [292, 101.5], false],
  ];
  for (const [name, [x, y], expected] of cases) {
    test(name, () => {
      const p = pkg('P', { x: 100, y: 100 });
      assert.equal(bucketEyeAt(x, y), expected ? p.id : null);
    });
  }

  test('the later bucket wins where two eyes overlap', () => {
    pkg('First', { x: 100, y: 100 });
    const second = pkg('Second', { x: 110, y: 100 });
    assert.equal(bucketEyeAt(297, 117), second.id);
  });

  test('there are no eyes in flow mode', () => {
    pkg('P', { x: 100, y: 100 });
    ui.mode = 'flow';
    assert.equal(bucketEyeAt(292, 117), null);
  });
});

describe('stepAt', () => {
  test('reads the last frame\'s badges from the top down, edges included', () => {
    badgeRects.push(
      { stepId: 's_a', x: 0, y: 0, w: 20, h: 20, overflow: false },
      { stepId: 's_b', x: 10, y: 0, w: 20, h: 20, overflow: true },
    );
    assert.equal(stepAt(15, 10), 's_b');
    assert.equal(stepAt(0, 20), 's_a');
    assert.equal(stepAt(30, 20), 's_b');
    assert.equal(stepAt(31, 10), null);
  });
});

describe('zoomAt', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;

  test('scrolling down by 100 zooms out by about 0.861, up by 100 in by about 1.162', () => {
    assert.ok(Math.abs(zoomAt({ tx: 0, ty: 0, scale: 1 }, 0, 0, 100).scale - 0.8607) < 1e-4);
    assert.ok(Math.abs(zoomAt({ tx: 0, ty: 0, scale: 1 }, 0, 0, -100).scale - 1.1618) < 1e-4);
  });

  const points = [
    [{ tx: 0, ty: 0, scale: 1 }, 300, 200, 100],
    [{ tx: -120, ty: 45, scale: 0.7 }, 10, 500, -250],
    [{ tx: 33, ty: -8, scale: 2.5 }, 640, 0, -80],
  ];
  for (const [v, px, py, d] of points) {
    test(`the world point under (${px}, ${py}) stays there at scale ${v.scale}, delta ${d}`, () => {
      const before = { x: (px - v.tx) / v.scale, y: (py - v.ty) / v.scale };
      const n = zoomAt(v, px, py, d);
      assert.ok(near((px - n.tx) / n.scale, before.x));
      assert.ok(near((py - n.ty) / n.scale, before.y));
    });
  }

  const limits = [
    ['zooming out stops at the lower limit', 0.3, 1000, ZOOM_MIN],
    ['zooming in stops at the upper limit', 2.9, -1000, ZOOM_MAX],
  ];
  for (const [name, scale, d, limit] of limits) {
    test(name, () => {
      const first = zoomAt({ tx: 10, ty: 20, scale }, 200, 100, d);
      assert.equal(first.scale, limit);
      assert.deepEqual(zoomAt(first, 400, 300, d), first);
    });
  }
});

describe('movedPastThreshold', () => {
  const cases = [
    [[4, 0], false],
    [[0, -4], false],
    [[3, 2.6], false],
    [[4.01, 0], true],
    [[3, 3], true],
  ];
  for (const [[dx, dy], expected] of cases) {
    test(`${dx}, ${dy} from the press`, () => {
      assert.equal(movedPastThreshold(100, 50, 100 + dx, 50 + dy), expected);
    });
  }
});

describe('tipPosition', () => {
  // Pointer, tip size, canvas size → top-left corner.
  const cases = [
    ['below right of the pointer', [100, 100, 200, 100, 1000, 600], { left: 116, top: 116 }],
    ['flipped left near the right edge', [800, 100, 200, 100, 1000, 600], { left: 584, top: 116 }],
    ['exactly fitting on the right stays right', [776, 100, 200, 100, 1000, 600], { left: 792, top: 116 }],
    ['lifted near the bottom edge', [100, 550, 200, 100, 1000, 600], { left: 116, top: 492 }],
    ['flipped left but kept 8 inside the left edge', [150, 100, 400, 100, 500, 600], { left: 8, top: 116 }],
    ['lifted but kept 8 inside the top edge', [100, 50, 200, 620, 1000, 600], { left: 116, top: 8 }],
  ];
  for (const [name, args, expected] of cases) {
    test(name, () => assert.deepEqual(tipPosition(...args), expected));
  }
});

describe('stepLinkDrop', () => {
  const cases = [
    ['a click selects the source', ['s1', 's2', false], { action: 'select', stepId: 's1' }],
    ['a click on empty canvas still selects', ['s1', null, false], { action: 'select', stepId: 's1' }],
    ['a drag back onto itself selects', ['s1', 's1', true], { action: 'select', stepId: 's1' }],
    ['a drag onto another badge chains it under the source', ['s1', 's2', true],
      { action: 'chain', parentId: 's1', childId: 's2' }],
    ['a drag onto nothing does nothing', ['s1', null, true], { action: 'none' }],
  ];
  for (const [name, args, expected] of cases) {
    test(name, () => assert.deepEqual(stepLinkDrop(...args), expected));
  }
});

describe('tryConnect', () => {
  function design() {
    const home = pkg('Home');
    const away = pkg('Away');
    const base = block('Base', { packageId: home.id });
    const child = block('Child', { packageId: home.id, parentId: base.id });
    const store = cap('Store', [], { packageId: home.id });
    const other = cap('Other', [], { packageId: home.id });
    return { home, away, base, child, store, other };
  }
  const node = (d, name) => {
    const kind = name === 'home' || name === 'away' ? 'package'
      : name === 'store' || name === 'other' ? 'capability' : 'block';
    return [kind, d[name].id];
  };

  const cases = [
    ['bucket onto bucket explains and changes nothing', 'home', 'away',
      'Bucket dependencies are derived from member references', () => {}],
    ['block onto bucket moves the block', 'base', 'away', 'Base moved to Away',
      (d) => assert.equal(d.base.packageId, d.away.id)],
    ['capability onto bucket moves the capability', 'store', 'away', 'Store moved to Away',
      (d) => assert.equal(d.store.packageId, d.away.id)],
    ['bucket onto block moves the block', 'away', 'child', 'Child moved to Away',
      (d) => assert.equal(d.child.packageId, d.away.id)],
    ['bucket onto its own member still says so', 'home', 'base', 'Base moved to Home',
      (d) => assert.equal(d.base.packageId, d.home.id)],
    ['block onto capability makes the block implement it', 'base', 'store', 'Base implements Store',
      (d) => assert.ok(state.implementations.some((r) => r.blockId === d.base.id && r.capabilityId === d.store.id))],
    ['capability onto block makes the block implement it', 'other', 'child', 'Child implements Other',
      (d) => assert.ok(state.implementations.some((r) => r.blockId === d.child.id && r.capabilityId === d.other.id))],
  ];
  for (const [name, from, to, message, check] of cases) {
    test(name, () => {
      const d = design();
      const before = JSON.stringify(state);
      tryConnect(...node(d, from), ...node(d, to));
      assert.equal(lastToast(), message);
      check(d);
      if (from === 'home' && to === 'away') assert.equal(JSON.stringify(state), before);
    });
  }

  test('block onto block sets the parent', () => {
    const d = design();
    const loner = block('Loner');
    tryConnect('block', loner.id, 'block', d.child.id);
    assert.equal(loner.parentId, d.child.id);
    assert.equal(lastToast(), 'Loner extends Child');
  });

  test('an inheritance cycle shows only the refusal', () => {
    const d = design();
    tryConnect('block', d.base.id, 'block', d.child.id);
    assert.equal(d.base.parentId, null);
    assert.deepEqual(recentToasts(), ['Refused: would create inheritance cycle']);
  });

  test('an implementation already there is not doubled, and is still reported', () => {
    const d = design();
    impl(d.base, d.store);
    tryConnect('capability', d.store.id, 'block', d.base.id);
    assert.equal(state.implementations.length, 1);
    assert.equal(lastToast(), 'Base implements Store');
  });

  test('capability onto capability does nothing and says nothing', () => {
    const d = design();
    const before = JSON.stringify(state);
    tryConnect('capability', d.store.id, 'capability', d.other.id);
    assert.equal(JSON.stringify(state), before);
    assert.deepEqual(recentToasts(), []);
  });

  test('nothing happens in flow mode', () => {
    const d = design();
    ui.mode = 'flow';
    const before = JSON.stringify(state);
    tryConnect('block', d.base.id, 'package', d.away.id);
    assert.equal(JSON.stringify(state), before);
    assert.deepEqual(recentToasts(), []);
  });
});
