import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { flowLabels } from '../../page/src/derive.js';
import { state } from '../../page/src/model.js';
import {
  BADGE_H, naturalCompare, layoutFlow, badgeArrowPath, hoverPlan, pillText, badgeAt,
} from '../../page/src/canvas/flow.js';
import { fresh, block, flow, step } from './fixtures.js';

// Every character is 7 units wide, so "1" gives a 20-unit badge (7 + 12, raised to 20) and
// "(+3)" a 40-unit overflow badge.
const sevenWide = { font: '', measureText: (t) => ({ width: Array.from(t).length * 7 }) };

// A chain of n steps, each following the one before, on the given blocks in turn.
function chain(f, blocks, n, actions = []) {
  const steps = [];
  for (let i = 0; i < n; i++) {
    steps.push(step(f, blocks[i % blocks.length], steps[i - 1] ?? null, { action: actions[i] ?? '' }));
  }
  return steps;
}

const labelsOf = (f, badges) => badges.map((b) => b.text);
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

beforeEach(() => fresh());

describe('natural label order', () => {
  const cases = [
    [['10', '2b', '2a', '3'], ['2a', '2b', '3', '10']],
    [['1b', '1a', '1aa', '1z'], ['1a', '1aa', '1b', '1z']],
    [['12', '9', '100'], ['9', '12', '100']],
  ];
  for (const [input, expected] of cases) {
    test(input.join(' '), () => assert.deepEqual([...input].sort(naturalCompare), expected));
  }
});

describe('badges on a block', () => {
  test('four steps on one block run left to right on its top edge', () => {
    const b = block('Solo', { x: 100, y: 200 });
    const f = flow();
    const steps = chain(f, [b], 4);
    const { badges, rectOf } = layoutFlow(sevenWide, f);
    assert.deepEqual(labelsOf(f, badges), ['1', '2', '3', '4']);
    assert.deepEqual(badges.map((r) => r.x), [108, 132, 156, 180]);
    for (const r of badges) assert.deepEqual([r.y, r.w, r.h], [190, 20, BADGE_H]);
    assert.deepEqual(badges.map((r) => r.stepId), steps.map((s) => s.id));
    for (const s of steps) assert.equal(rectOf.get(s.id).stepId, s.id);
  });

  test('labels sort numerically, not as text', () => {
    const t = block('T', { x: 0, y: 0 });
    const x = block('X', { x: 600, y: 0 });
    const f = flow();
    const s1 = step(f, x);
    const s2a = step(f, t, s1);
    const s2b = step(f, x, s1);
    let prev = s2b;
    const tail = [];
    for (let i = 3; i <= 10; i++) tail.push((prev = step(f, i === 3 || i === 10 ? t : x, prev)));
    // On block T the steps now come in step order as 2a, 10, 3.
    f.steps = [s1, s2a, s2b, ...tail.reverse()];
    const labels = flowLabels(f);
    assert.deepEqual([s2a, tail.at(-1), tail[0]].map((s) => labels.get(s.id)), ['2a', '3', '10']);
    const onT = layoutFlow(sevenWide, f).badges.filter((r) => r.x < 300);
    assert.deepEqual(onT.map((r) => r.text), ['2a', '3', '10']);
    // Two characters are 14 + 12 = 26 wide; "3" is raised to 20.
    assert.deepEqual(onT.map((r) => [r.x, r.w]), [[8, 26], [38, 20], [62, 26]]);
  });

  test('blocks are visited in the order of their first steps', () => {
    const a = block('A', { x: 0, y: 0 });
    const b = block('B', { x: 400, y: 0 });
    const f = flow();
    step(f, b);
    step(f, a);
    step(f, b);
    const { badges } = layoutFlow(sevenWide, f);
    // Three roots are 1a, 1b, 1c: 26 units wide each.
    assert.deepEqual(badges.map((r) => r.x), [408, 438, 8]);
  });
});

describe('overflow', () => {
  // The run is 194 units (8 to 202 on a card at x 0). Eight 20-unit badges fit; with nine
  // steps a "(+1)" would not fit after the seventh either, so the badges fold until the
  // overflow badge fits: six shown and "(+3)".
  const cases = [
    [8, { shown: 8, overflow: null }],
    [9, { shown: 6, overflow: { text: '(+3)', x: 152, w: 40, first: 6 } }],
    [14, { shown: 6, overflow: { text: '(+8)', x: 152, w: 40, first: 6 } }],
  ];
  for (const [n, expected] of cases) {
    test(`${n} steps on one block`, () => {
      const b = block('Busy', { x: 0, y: 0 });
      const f = flow();
      const steps = chain(f, [b], n);
      const { badges, rectOf, arrows } = layoutFlow(sevenWide, f);
      const shown = badges.filter((r) => !r.overflow);
      assert.equal(shown.length, expected.shown);
      const folded = badges.filter((r) => r.overflow);
      if (!expected.overflow) {
        assert.equal(folded.length, 0);
        assert.equal(arrows.length, n - 1);
        return;
      }
      assert.equal(folded.length, 1);
      const o = folded[0];
      assert.deepEqual([o.text, o.x, o.w, o.y, o.h], [expected.overflow.text, expected.overflow.x, expected.overflow.w, -10, 20]);
      assert.ok(o.x + o.w <= 202);
      assert.equal(o.stepId, steps[expected.overflow.first].id, 'stands for the first hidden step');
      for (const s of steps.slice(expected.overflow.first)) assert.equal(rectOf.get(s.id), o);
      // The chain into the first hidden step ends on the overflow badge; links among hidden
      // steps are not drawn at all.
      assert.equal(arrows.length, expected.shown);
      assert.equal(arrows.at(-1).to, o);
      assert.ok(arrows.every((ar) => ar.from !== ar.to));
    });
  }

  test('when not even the overflow badge fits, it stands alone at the start', () => {
    const b = block('Tight', { x: 50, y: 0 });
    const f = flow();
    const steps = chain(f, [b], 2);
    const huge = { font: '', measureText: () => ({ width: 300 }) };
    const { badges } = layoutFlow(huge, f);
    assert.equal(badges.length, 1);
    assert.deepEqual([badges[0].overflow, badges[0].text, badges[0].x, badges[0].stepId], [true, '(+2)', 58, steps[0].id]);
  });
});

describe('arrows between badges', () => {
  test('self-loops on one block arc higher and higher above its badges', () => {
    const b = block('Solo', { x: 0, y: 300 });
    const f = flow();
    chain(f, [b], 4);
    const { arrows } = layoutFlow(sevenWide, f);
    assert.equal(arrows.length, 3);
    // Badges top at 290; control points 48, 64, 80 above it.
    assert.deepEqual(arrows.map((ar) => ar.control.y), [242, 226, 210]);
    assert.deepEqual(arrows.map((ar) => ar.control.x), [30, 54, 78]);
    const apexes = arrows.map((ar) => badgeArrowPath(ar.from, ar.to, ar.control).mid.y);
    for (let i = 1; i < apexes.length; i++) assert.ok(near(apexes[i - 1] - apexes[i], 8), `apex ${i} is 8 higher`);
    assert.ok(apexes.every((y) => y < 290 - 20), 'the arcs clear the badges');
  });

  test('arrows back and forth between two blocks alternate sides, the same side either way', () => {
    const a = block('A', { x: 0, y: 0 });
    const b = block('B', { x: 600, y: 200 });
    const f = flow();
    chain(f, [a, b], 5);
    const { arrows } = layoutFlow(sevenWide, f);
    assert.equal(arrows.length, 4);
    assert.equal(arrows[0].control, null, 'the first arrow of the pair is straight');
    // Distances of the control points from the line between the badge centres, measured on
    // the normal of the direction from the block whose id sorts first.
    const [lo, hi] = [a, b].sort((p, q) => (p.id < q.id ? -1 : 1));
    const cOf = (blockId, ar) => {
      const r = ar.from.x < 300 === (blockId === a.id) ? ar.from : ar.to;
      return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
    };
    const sides = arrows.slice(1).map((ar) => {
      const p = cOf(lo.id, ar);
      const q = cOf(hi.id, ar);
      const len = Math.hypot(q.x - p.x, q.y - p.y);
      const mid = { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
      return ((q.x - p.x) * (ar.control.y - mid.y) - (q.y - p.y) * (ar.control.x - mid.x)) / len;
    });
    // Offsets +18, −18, +36, doubled at the control point.
    for (const [got, want] of sides.map((d, i) => [d, [36, -36, 72][i]])) assert.ok(near(got, want, 1e-6), `${got} vs ${want}`);
  });

  test('an arrow carries the action of the step it leaves', () => {
    const a = block('A', { x: 0, y: 0 });
    const b = block('B', { x: 600, y: 0 });
    const f = flow();
    chain(f, [a, b, a], 3, ['wakes', 'sings', 'sleeps']);
    assert.deepEqual(layoutFlow(sevenWide, f).arrows.map((ar) => ar.action), ['wakes', 'sings']);
  });

  test('steps whose block is gone lose their badge and every arrow to or from it', () => {
    const a = block('A', { x: 0, y: 0 });
    const gone = block('Gone', { x: 600, y: 0 });
    const c = block('C', { x: 1200, y: 0 });
    const f = flow();
    const [s1, , s3] = chain(f, [a, gone, c], 3);
    step(f, c, s1);
    // Removing a block through the edits re-chains its steps; a hand-edited document or a
    // half-applied change can still leave a step on a block that no longer exists.
    state.blocks.splice(state.blocks.indexOf(gone), 1);
    const layout = layoutFlow(sevenWide, f);
    assert.equal(layout.badges.length, f.steps.filter((s) => s.blockId !== gone.id).length);
    assert.ok(layout.rectOf.has(s3.id));
    assert.deepEqual(layout.arrows.map((ar) => ar.fromStepId), [s1.id]);
  });

  test('a straight arrow runs edge to edge with its head on the target', () => {
    const from = { x: 0, y: 0, w: 20, h: 20 };
    const to = { x: 100, y: 0, w: 20, h: 20 };
    const { a, b, head, mid } = badgeArrowPath(from, to);
    assert.deepEqual([a, b, mid], [{ x: 20, y: 10 }, { x: 100, y: 10 }, { x: 60, y: 10 }]);
    const back = 100 - 7 * Math.cos(Math.PI / 6);
    assert.ok(near(head[0].x, back) && near(head[2].x, back));
    assert.ok(near(head[0].y, 10 + 3.5) && near(head[2].y, 10 - 3.5));
  });

  test('a curved arrow leaves toward its control point and its midpoint is the curve\'s', () => {
    const from = { x: 0, y: 0, w: 20, h: 20 };
    const to = { x: 100, y: 0, w: 20, h: 20 };
    const control = { x: 60, y: -90 };
    const { a, b, head, mid } = badgeArrowPath(from, to, control);
    assert.ok(a.y === 0 && b.y === 0, 'both ends on the top edges');
    assert.ok(near(mid.x, (a.x + 120 + b.x) / 4) && near(mid.y, -45));
    // The head follows the tangent from the control point, so both wings lie above b.
    assert.ok(head[0].y < 0 && head[2].y < 0);
  });
});

describe('hover', () => {
  function fourSteps() {
    const blocks = ['A', 'B', 'C', 'D'].map((n, i) => block(n, { x: i * 400, y: 0 }));
    const f = flow();
    const steps = chain(f, blocks, 4, ['wakes up', 'sings', 'gathers', 'builds']);
    return { f, steps, layout: layoutFlow(sevenWide, f) };
  }

  test('nothing hovered: every arrow behind, no pills', () => {
    const { f, layout } = fourSteps();
    const plan = hoverPlan(f, layout, null);
    assert.deepEqual([plan.hovered, plan.back.length, plan.front.length, plan.pills.length], [null, 3, 0, 0]);
  });

  test('hovering a middle step brings both its arrows forward with their parents\' actions', () => {
    const { f, steps, layout } = fourSteps();
    const plan = hoverPlan(f, layout, steps[1].id);
    assert.deepEqual(plan.front.map((ar) => [ar.fromStepId, ar.toStepId]), [[steps[0].id, steps[1].id], [steps[1].id, steps[2].id]]);
    assert.equal(plan.back.length, 1);
    assert.deepEqual(plan.pills.map((p) => p.text), ['wakes up', 'sings']);
  });

  test('hovering the last step shows its own action above its badge', () => {
    const { f, steps, layout } = fourSteps();
    const plan = hoverPlan(f, layout, steps[3].id);
    const r = layout.rectOf.get(steps[3].id);
    assert.deepEqual(plan.pills.map((p) => p.text), ['gathers', 'builds']);
    assert.deepEqual(plan.pills[1].at, { x: r.x + r.w / 2, y: r.y - BADGE_H });
  });

  test('a step of another flow counts as nothing hovered', () => {
    const { f, layout } = fourSteps();
    const other = flow('Other');
    const s = step(other, block('E'));
    assert.equal(hoverPlan(f, layout, s.id).hovered, null);
  });
});

describe('pill text', () => {
  const cases = [
    ['x'.repeat(30), 'x'.repeat(30)],
    ['x'.repeat(31), 'x'.repeat(30) + '…'],
    ['', ''],
  ];
  for (const [action, expected] of cases) test(`${action.length} characters`, () => assert.equal(pillText(action), expected));
});

describe('badge hits', () => {
  const list = [
    { stepId: 's_1', x: 0, y: 0, w: 20, h: 20 },
    { stepId: 's_2', x: 10, y: 0, w: 20, h: 20 },
    { stepId: 's_3', x: 100, y: 50, w: 40, h: 20, overflow: true },
  ];
  const cases = [
    [[5, 5], 's_1'],
    [[0, 0], 's_1'], // edges count
    [[15, 10], 's_2'], // the later badge lies on top
    [[30, 20], 's_2'],
    [[140, 70], 's_3'],
    [[31, 10], null],
    [[50, 50], null],
  ];
  for (const [[x, y], expected] of cases) {
    test(`(${x}, ${y})`, () => assert.equal(badgeAt(x, y, list)?.stepId ?? null, expected));
  }
});
