import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { state, replaceState, findBlock } from '../../page/src/model.js';
import { resolveProps, resolveMethods } from '../../page/src/edits.js';
import { archEdges, packageDepEdges, flowLabels, brokenCalls } from '../../page/src/derive.js';
import { parseMarkdown, serializeMarkdown } from '../../page/src/markdown.js';
import { rng, int, pick, generateDesign, mutate, noise } from './fixtures/generate.js';

const BIRDS = readFileSync(new URL('../../examples/birds.md', import.meta.url), 'utf8');

// node --test runs every file in a process of its own, so this first read sees the counter at 1.
const birds = parseMarkdown(BIRDS);

const write = (design) => {
  replaceState(design);
  return serializeMarkdown();
};
const names = (list) => list.map((r) => r.name);
const nameOf = (id) => [...state.blocks, ...state.capabilities, ...state.packages].find((r) => r.id === id)?.name;

describe('the welcome example', () => {
  test('gets the identifiers of a first start', () => {
    const ids = (list) => list.map((r) => `${r.id} ${r.name}`);
    assert.deepEqual(ids(birds.packages), ['p_1 Animals', 'p_2 Birds']);
    assert.deepEqual(ids(birds.capabilities), ['c_3 CanSing', 'c_4 BuildsNest']);
    assert.deepEqual(ids(birds.blocks), ['b_5 Animal', 'b_6 Nest', 'b_7 Bird', 'b_8 Tamblet', 'b_9 Sparrow']);
    assert.equal(birds.flows[0].id, 'f_10');
    assert.deepEqual(birds.flows[0].steps.map((s) => s.id), ['s_11', 's_12', 's_13', 's_14']);
  });

  test('holds the buckets, capabilities, blocks and flow of its tables', () => {
    replaceState(parseMarkdown(BIRDS));
    const at = (n) => `${n.x}, ${n.y}`;
    assert.deepEqual(state.packages.map((p) => [p.name, at(p)]), [['Animals', '20, 20'], ['Birds', '560, 20']]);
    assert.deepEqual(state.capabilities.map((c) => [c.name, nameOf(c.packageId), at(c), c.methods]), [
      ['CanSing', 'Animals', '40, 230', ['sing(): Song']],
      ['BuildsNest', 'Birds', '560, 230', ['buildNest(mud: number): Nest']],
    ]);
    const implementsOf = (b) => state.implementations.filter((r) => r.blockId === b.id).map((r) => nameOf(r.capabilityId));
    const propText = (p) => `${p.name}: ${p.type}${p.refId ? `(${nameOf(p.refId)})` : ''}`;
    assert.deepEqual(state.blocks.map((b) => [
      b.name, nameOf(b.packageId), nameOf(b.parentId) ?? '', implementsOf(b).join(), at(b), b.props.map(propText).join('; '),
    ]), [
      ['Animal', 'Animals', '', '', '40, 410', 'name: string; legs: number'],
      ['Nest', 'Birds', '', '', '560, 410', 'material: string; eggs: number'],
      ['Bird', 'Birds', 'Animal', 'CanSing', '840, 410', 'wingspan: number'],
      ['Tamblet', 'Birds', 'Bird', 'BuildsNest', '1120, 320', 'region: string; nest: struct(Nest)'],
      ['Sparrow', 'Birds', 'Bird', '', '1120, 540', 'color: string'],
    ]);
    assert.equal(state.implementations.length, 2);
    const [f] = state.flows;
    assert.deepEqual([state.flows.length, f.name, f.color], [1, 'Morning routine', '#9fc9a2']);
    assert.deepEqual(f.steps.map((s) => [nameOf(s.blockId), f.steps.findIndex((t) => t.id === s.fromId),
      s.calls.map((c) => `${nameOf(c.capabilityId)}.${c.method}`).join()]), [
      ['Tamblet', -1, ''], ['Tamblet', 0, 'CanSing.sing'], ['Tamblet', 1, ''], ['Tamblet', 2, 'BuildsNest.buildNest'],
    ]);
    assert.deepEqual([...flowLabels(f).values()], ['1', '2', '3', '4']);
  });

  test('describes every node and the design, and holds no notes or extras on nodes', () => {
    const p = birds.project;
    assert.equal(p.title, 'Birds');
    assert.ok(p.description.length > 0 && p.notes.length > 0);
    assert.match(p.notes, /Tamblet/);
    assert.match(p.notes, /\bF\b/);
    for (const n of [...birds.packages, ...birds.capabilities, ...birds.blocks, ...birds.flows]) {
      assert.match(n.description, /^[A-Z][^.]*\.$/, `${n.name} has one sentence`);
      assert.equal(n.notes ?? '', '');
      assert.deepEqual(n.extras ?? {}, {});
    }
    for (const s of birds.flows[0].steps) assert.ok(s.action.length > 0);
  });

  test('shows two levels of inheritance, a typed reference and a derived bucket dependency', () => {
    replaceState(parseMarkdown(BIRDS));
    const block = (name) => state.blocks.find((b) => b.name === name);
    assert.deepEqual(names(resolveProps(block('Tamblet').id)), ['name', 'legs', 'wingspan', 'region', 'nest']);
    assert.deepEqual(names(resolveProps(block('Sparrow').id)), ['name', 'legs', 'wingspan', 'color']);
    assert.deepEqual(resolveMethods(block('Tamblet').id).map((m) => m.signature),
      ['sing(): Song', 'buildNest(mud: number): Nest']);
    assert.deepEqual(resolveMethods(block('Sparrow').id).map((m) => m.signature), ['sing(): Song']);
    for (const s of state.flows[0].steps) assert.deepEqual(brokenCalls(s), []);
    const uses = archEdges().filter((e) => e.kind === 'uses').map((e) => `${nameOf(e.aId)}>${nameOf(e.bId)}`);
    assert.deepEqual(uses, ['Tamblet>Nest', 'BuildsNest>Nest']);
    assert.deepEqual(packageDepEdges().map((d) => [nameOf(d.from), nameOf(d.to), d.reasons, d.circular]), [
      ['Birds', 'Animals', ['Bird extends Animal', 'Bird implements CanSing'], false],
    ]);
  });

  // The example lists its nodes in the order of its tables, which gives them the identifiers
  // above; the writer lists capabilities and blocks by name. Nothing else may change.
  test('writes back every section byte for byte, in the writer\'s order', () => {
    const sections = (text) => text.split(/\n(?=## )/);
    const original = new Map(sections(BIRDS).map((s) => [s.split('\n')[0], s]));
    const written = sections(write(parseMarkdown(BIRDS)));
    assert.deepEqual(written.map((s) => s.split('\n')[0]), [
      '# Birds', '## Bucket: Animals', '## Bucket: Birds', '## Capability: BuildsNest', '## Capability: CanSing',
      '## Block: Animal', '## Block: Bird', '## Block: Nest', '## Block: Sparrow', '## Block: Tamblet',
      '## Flow: Morning routine',
    ]);
    for (const s of written) assert.equal(s, original.get(s.split('\n')[0]));
    const once = write(parseMarkdown(BIRDS));
    assert.equal(write(parseMarkdown(once)), once);
  });
});

// ---------------------------------------------------------------------------------------
// Properties over generated designs and documents.

// Every step has a label, hangs from a step of its own flow or from nothing, and every node
// sits in an existing bucket.
function assertWellFormed(design, context) {
  assert.ok(design.packages.length >= 1, context);
  const buckets = new Set(design.packages.map((p) => p.id));
  for (const n of [...design.blocks, ...design.capabilities]) assert.ok(buckets.has(n.packageId), context);
  for (const f of design.flows) {
    const labels = flowLabels(f);
    const ids = new Set(f.steps.map((s) => s.id));
    for (const s of f.steps) {
      assert.ok(labels.has(s.id), `${context}: a step without a label`);
      assert.ok(s.fromId == null || ids.has(s.fromId), context);
    }
  }
}

// The format's stated losses, which a mutated document can run into: a name used twice
// resolves to its last bearer, a bucket whose name is only white space cannot be named, a
// capability name with a comma splits in implements, a prop name with a colon is split at it,
// an empty prop name or signature does not survive, and a carriage return that ends the text (no line feed after it) becomes a line
// ending once a line feed follows it.
function outsideStatedLosses(design, text) {
  const unique = (list) => new Set(list.map((r) => r.name)).size === list.length;
  return unique(design.blocks) && unique(design.capabilities) && unique(design.packages)
    && design.packages.every((p) => p.name.trim() !== '')
    && design.capabilities.every((c) => !c.name.includes(','))
    && design.blocks.every((b) => b.props.every((p) => p.name !== '' && !p.name.includes(':')))
    && design.capabilities.every((c) => c.methods.every((m) => m !== ''))
    && !text.endsWith('\r');
}

describe('generated designs', () => {
  test('write, read and write again to the same text, with the same counts', () => {
    for (let seed = 1; seed <= 400; seed++) {
      const design = generateDesign(seed);
      const first = write(design);
      const read = parseMarkdown(first);
      assert.equal(write(read), first, `seed ${seed}`);
      for (const kind of ['packages', 'blocks', 'capabilities', 'implementations', 'flows']) {
        assert.equal(read[kind].length, design[kind].length, `seed ${seed}: ${kind}`);
      }
      assert.deepEqual(read.flows.map((f) => f.steps.length), design.flows.map((f) => f.steps.length), `seed ${seed}`);
      assertWellFormed(read, `seed ${seed}`);
    }
  });

  test('read back with the same links, whatever the order they were written in', () => {
    // Compare designs by names instead of ids: parents, buckets, implementations, ref targets.
    const shape = (d) => {
      const name = new Map([...d.packages, ...d.blocks, ...d.capabilities].map((n) => [n.id, n.name]));
      return {
        blocks: d.blocks.map((b) => [b.name, name.get(b.parentId), name.get(b.packageId),
          b.props.map((p) => [p.name, p.type, p.elem, name.get(p.refId)])]).sort(),
        caps: d.capabilities.map((c) => [c.name, name.get(c.packageId), c.methods]).sort(),
        impls: d.implementations.map((r) => `${name.get(r.blockId)} ${name.get(r.capabilityId)}`).sort(),
      };
    };
    for (let seed = 1; seed <= 100; seed++) {
      const design = generateDesign(seed, { odd: false });
      const json = JSON.parse(JSON.stringify(design));
      assert.deepEqual(shape(parseMarkdown(write(design))), shape(json), `seed ${seed}`);
    }
  });
});

describe('mutated and random documents', () => {
  test('are always read, into a well-formed design that writes to a fixed point', () => {
    const r = rng(20240611);
    let checked = 0;
    for (let i = 0; i < 1500; i++) {
      const base = i % 5 === 4 ? noise(r, 20 + int(r, 400)) : write(generateDesign(1000 + i));
      const text = i % 5 === 4 ? base : mutate(r, base);
      const context = `case ${i}: ${JSON.stringify(text)}`;
      let design;
      try {
        design = parseMarkdown(text);
      } catch (err) {
        assert.fail(`${context} threw ${err.stack}`);
      }
      assertWellFormed(design, context);
      if (!outsideStatedLosses(design, text)) continue;
      const once = write(design);
      assert.equal(write(parseMarkdown(once)), once, context);
      checked += 1;
    }
    // Most documents must take part, or the fixed-point check proves nothing.
    assert.ok(checked > 1000, `only ${checked} documents checked`);
  });

  test('anything that is not text reads as an empty design', () => {
    for (const input of [undefined, null, 42, '']) {
      const d = parseMarkdown(input);
      assert.deepEqual(names(d.packages), ['Zero']);
      assert.deepEqual([d.blocks, d.flows], [[], []]);
    }
  });
});

// ---------------------------------------------------------------------------------------
// The step grammar, checked against the plainest possible statement of it: a backtracking
// pattern whose greedy id token is the longest one with which the rest still fits.

const WS = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const STEP = new RegExp(`^([^${WS}]+)(?:[${WS}]*<[${WS}]*([^${WS}]+))?[${WS}]*@([^[:]*[^[:${WS}][^[:]*)`
  + `(?:\\[([^\\]]*)\\])?[${WS}]*(?::[${WS}]*([^]*))?$`);
const wsTrim = (s) => s.replace(new RegExp(`^[${WS}]+|[${WS}]+$`, 'g'), '');

describe('step items against a backtracking pattern', () => {
  test('random items read the same token, parent, block, calls and action', () => {
    const r = rng(7);
    const alphabet = ['1', '2', 'a', 'B', ' ', ' ', '\t', '<', '<', '@', '@', '[', ']', ':', ',', '.', 'é', '\u00a0', '\u0085'];
    let fitting = 0;
    for (let i = 0; i < 20000; i++) {
      let item = '';
      const n = 1 + int(r, 14);
      for (let k = 0; k < n; k++) item += pick(r, alphabet);
      item = wsTrim(item);
      if (!item) continue;
      const m = STEP.exec(item);
      // Every piece of the item that could be a block name is one, so a block name read
      // wrongly lands on the wrong block, and an item that should not fit finds a block anyway.
      const blocks = new Set();
      for (let a = 0; a < item.length; a++) {
        for (let b = a + 1; b <= item.length; b++) {
          const piece = wsTrim(item.slice(a, b));
          if (piece && !/[[:]/.test(piece)) blocks.add(piece);
        }
      }
      const parent = m?.[2];
      const lines = [...[...blocks].map((b) => `## Block: ${b}`), '## Block: P', '## Flow: F', 'steps:'];
      // The first step bears the expected parent token, so the item hangs from it when the
      // reader took the same parent token.
      if (parent) lines.push(`- ${parent} @ P`);
      lines.push(`- ${item}`);
      const design = parseMarkdown(lines.join('\n'));
      const steps = design.flows[0].steps;
      const context = JSON.stringify(item);
      if (!m) {
        assert.equal(steps.length, 0, context);
        continue;
      }
      fitting += 1;
      const s = steps.at(-1);
      assert.equal(steps.length, parent ? 2 : 1, context);
      assert.equal(design.blocks.find((b) => b.id === s.blockId).name, wsTrim(m[3]), context);
      assert.equal(s.fromId, parent && parent !== m[1] ? steps[0].id : null, context);
      assert.equal(s.action, m[5] ?? '', context);
      const calls = (m[4] ?? '').split(',').map(wsTrim).filter(Boolean);
      assert.deepEqual(s.calls.map((c) => c.raw), calls, context);
    }
    assert.ok(fitting > 1000, `only ${fitting} items fit`);
  });

  // A backtracking reader would take hours over this line; it must not stall the document.
  test('a long line of separators that does not fit is skipped', () => {
    const line = `- ${'<@'.repeat(100000)}`;
    const d = parseMarkdown(`## Block: X\n## Flow: F\nsteps:\n${line}\n- 1 @ X`);
    assert.equal(d.flows[0].steps.length, 1);
  });
});
