import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { state, replaceState } from '../../page/src/model.js';
import { methodTypeRefs } from '../../page/src/derive.js';
import { parseMarkdown, nameOrder } from '../../page/src/markdown.js';
import { serializeBrief, formatBriefProp, slugify } from '../../page/src/brief.js';
import { fresh, pkg, block, cap, impl, flow, step, prop } from './fixtures.js';
import { rng, pick, generateDesign } from './fixtures/generate.js';

const read = (name) => readFileSync(new URL(name, import.meta.url), 'utf8');
const BIRDS = read('../../examples/birds.md');
const EXCERPT = read('./fixtures/birds-brief-excerpt.md');

// The entry of the brief under a heading line: the lines up to the next blank line.
function entry(brief, heading) {
  const start = brief.indexOf(`\n${heading}\n`);
  if (start < 0) return null;
  const end = brief.indexOf('\n\n', start + 1);
  return end < 0 ? brief.slice(start + 1, -1) : brief.slice(start + 1, end);
}

function birdsWithoutDescriptions() {
  replaceState(parseMarkdown(BIRDS));
  state.project.description = '';
  state.project.notes = '';
  for (const n of [...state.packages, ...state.capabilities, ...state.blocks, ...state.flows]) n.description = '';
}

describe('the brief of the welcome example', () => {
  beforeEach(birdsWithoutDescriptions);

  test('has the contents and the entries of the worked excerpt, character for character', () => {
    const brief = serializeBrief();
    const [contents, ...entries] = EXCERPT.trimEnd().split(/\n\n(?=### )/);
    assert.ok(brief.startsWith(`# Birds\n\n${contents}\n\n## Buckets\n\n`), brief);
    for (const expected of entries) assert.equal(entry(brief, expected.split('\n')[0]), expected);
  });

  test('lists a block with two adornments, both kinds of methods and its references', () => {
    assert.equal(entry(serializeBrief(), '### Tamblet — extends Bird, implements BuildsNest'), [
      '### Tamblet — extends Bird, implements BuildsNest',
      '- own props: `region: string`, `nest: Nest`',
      '- inherited props: `name: string`, `legs: number` (from Animal); `wingspan: number` (from Bird)',
      '- methods (via CanSing): `sing(): Song`',
      '- methods (via BuildsNest): `buildNest(mud: number): Nest`',
      '- references: Nest (via nest)',
    ].join('\n'));
  });

  test('walks the flow in label order and ends with one line feed', () => {
    const brief = serializeBrief();
    assert.ok(brief.endsWith([
      '## Flows', '', '### Morning routine',
      '1. [Tamblet] wakes up -> 2',
      '2. [Tamblet] sings to claim its ground (calls: CanSing.sing) -> 3',
      '3. [Tamblet] gathers material -> 4',
      '4. [Tamblet] builds its nest (calls: BuildsNest.buildNest)',
      '',
    ].join('\n')), brief);
  });

  test('puts each description under its heading', () => {
    replaceState(parseMarkdown(BIRDS));
    const nest = state.blocks.find((b) => b.name === 'Nest');
    assert.ok(serializeBrief().includes(`\n### Nest\n${nest.description}\n\n- props: `));
  });
});

describe('formatBriefProp', () => {
  beforeEach(fresh);

  const cases = [
    [{ type: 'array', elem: 'string' }, 'a: string[]'],
    [{ type: 'map', elem: 'number' }, 'a: map<number>'],
    [{ type: 'struct', target: 'block' }, 'a: Nest'],
    [{ type: 'array', target: 'block' }, 'a: Nest[]'],
    [{ type: 'map', target: 'capability' }, 'a: map<Notifier>'],
    [{ type: 'struct', refId: 'b_gone' }, 'a: struct'],
    [{ type: 'map', refId: 'b_gone' }, 'a: map<map>'],
    [{ type: 'struct' }, 'a: struct'],
    [{ type: 'Money' }, 'a: Money'],
    [{ type: 'string', refId: 'b_gone' }, 'a: string'],
  ];
  for (const [fields, text] of cases) {
    test(text, () => {
      const nest = block('Nest');
      const notifier = cap('Notifier');
      const { target, ...rest } = fields;
      const p = prop('a', fields.type, rest);
      if (target === 'block') p.refId = nest.id;
      if (target === 'capability') Object.assign(p, { refId: notifier.id, refKind: 'capability' });
      assert.equal(formatBriefProp(p), `\`${text}\``);
    });
  }
});

describe('slugify', () => {
  const cases = [
    ['Hello World!', 'hello-world'],
    ['  Lending   library  ', 'lending-library'],
    ['Птицы', 'tamblet'],
    ['', 'tamblet'],
    [undefined, 'tamblet'],
    ['A_B.v2', 'a-b-v2'],
    ['Zoë & Café', 'zo-caf'],
    ['---', 'tamblet'],
  ];
  for (const [input, slug] of cases) test(`${JSON.stringify(input)} → ${slug}`, () => assert.equal(slugify(input), slug));

  test('names both exports of an untitled design', () => {
    assert.deepEqual([`${slugify('')}.md`, `${slugify('')}-brief.md`], ['tamblet.md', 'tamblet-brief.md']);
  });
});

describe('chapters', () => {
  beforeEach(fresh);

  test('an untitled design with one empty bucket has a title, contents and one bucket entry', () => {
    pkg('Zero');
    assert.equal(serializeBrief(), '# Tamblet\n\n## Contents\n\n- **Buckets:** Zero\n\n## Buckets\n\n### Zero\n');
  });

  // Which chapters a design of only some kinds gets.
  const kinds = [
    ['capabilities', () => cap('C'), 'Capabilities'],
    ['blocks', () => block('B'), 'Blocks'],
    ['flows', () => flow('F'), 'Flows'],
  ];
  for (const [label, add, word] of kinds) {
    test(`only ${label} present: only their chapter and contents line`, () => {
      add();
      state.packages.length = 0;
      const brief = serializeBrief();
      const chapters = brief.match(/^## .*/gm);
      assert.deepEqual(chapters, ['## Contents', `## ${word}`]);
      const contents = brief.match(/^- \*\*.*/gm) ?? [];
      assert.deepEqual(contents.map((l) => l.split(':')[0]), word === 'Flows' ? [] : [`- **${word}`]);
    });
  }

  test('a multi-line description keeps its breaks, and trailing blank lines collapse to one', () => {
    pkg('P');
    state.project = { title: 'T', description: 'one\ntwo\n\n\n\n', notes: 'n  \n\n' };
    assert.ok(serializeBrief().startsWith('# T\n\none\ntwo\n\nn  \n\n## Contents\n'));
  });

  test('trailing white space at the end of the brief is removed, one line feed added', () => {
    pkg('P');
    flow('F', { description: 'last words \n\n \t' });
    assert.ok(serializeBrief().endsWith('### F\nlast words\n'));
  });
});

describe('block entries', () => {
  beforeEach(fresh);

  test('with a parent id: own and inherited lines, even when one is empty; without: one props line', () => {
    const base = block('Base', { props: [prop('id', 'number')] });
    const mid = block('Mid', { parentId: base.id });
    block('Leaf', { parentId: mid.id, props: [prop('id', 'string'), prop('x', 'bool')] });
    block('Orphan', { parentId: 'b_gone', props: [prop('y', 'bool')] });
    const brief = serializeBrief();
    assert.equal(entry(brief, '### Base'), '### Base\n- props: `id: number`');
    assert.equal(entry(brief, '### Mid — extends Base'), '### Mid — extends Base\n- inherited props: `id: number` (from Base)');
    assert.equal(entry(brief, '### Leaf — extends Mid'), '### Leaf — extends Mid\n- own props: `id: string`, `x: bool`');
    assert.equal(entry(brief, '### Orphan'), '### Orphan\n- own props: `y: bool`');
  });

  test('a capability inherited without methods gets no methods line', () => {
    const base = block('Base');
    const leaf = block('Leaf', { parentId: base.id });
    impl(base, cap('Empty'));
    impl(base, cap('Sings', ['sing()']));
    impl(leaf, cap('b'));
    impl(leaf, cap('A'));
    assert.equal(entry(serializeBrief(), '### Leaf — extends Base, implements A, b'),
      '### Leaf — extends Base, implements A, b\n- methods (via Sings): `sing()`');
  });

  test('references and uses, each text once and in code order', () => {
    const t = block('T');
    const maker = cap('Maker', ['make(t: T, again: T): T', 'again(x: T)']);
    const z = block('Z');
    z.props = [
      prop('b', 'array', { refId: t.id }),
      prop('a', 'struct', { refId: t.id }),
      prop('self', 'struct', { refId: z.id }),
      prop('gone', 'map', { refId: 'b_gone' }),
      prop('n', 'struct', { refId: maker.id, refKind: 'capability' }),
    ];
    cap('Other', ['use(m: Maker, t: T)']);
    const brief = serializeBrief();
    assert.equal(entry(brief, '### T'), '### T\n- used by: Maker.again, Maker.make, Other.use, Z.a, Z.b');
    assert.equal(entry(brief, '### Z'), [
      '### Z',
      '- props: `b: T[]`, `a: T`, `self: Z`, `gone: map<map>`, `n: Maker`',
      '- references: T (via b), T (via a), Maker (via n)',
      '- used by: Z.self',
    ].join('\n'));
    // Another capability's signature names Maker, but only block props count as referrers.
    assert.equal(entry(brief, '### Maker'), [
      '### Maker', '- `make(t: T, again: T): T`', '- `again(x: T)`', '- references: T', '- referenced by: Z.n',
    ].join('\n'));
    assert.equal(entry(brief, '### Other'), '### Other\n- `use(m: Maker, t: T)`\n- references: Maker, T');
  });

  test('implemented by lists the existing implementers in code order', () => {
    const c = cap('C');
    impl(block('b'), c);
    impl(block('A'), c);
    state.implementations.push({ blockId: 'b_gone', capabilityId: c.id });
    assert.equal(entry(serializeBrief(), '### C'), '### C\n- implemented by: A, b');
  });
});

describe('bucket entries', () => {
  beforeEach(fresh);

  test('members in code order; a dependency on a cycle is marked, one on a missing bucket named ?', () => {
    const p = pkg('P');
    const q = pkg('Q');
    const y = block('y', { packageId: q.id });
    const x = block('X', { packageId: p.id, parentId: y.id });
    y.props = [prop('back', 'struct', { refId: x.id })];
    cap('Able', [], { packageId: p.id });
    const lost = block('Lost', { packageId: 'p_gone' });
    block('W', { packageId: q.id, parentId: lost.id });
    const brief = serializeBrief();
    assert.equal(entry(brief, '### P'), '### P\n- members: Able, X\n- depends on Q ⚠ CIRCULAR: X extends y');
    assert.equal(entry(brief, '### Q'),
      '### Q\n- members: W, y\n- depends on P ⚠ CIRCULAR: y.back → X\n- depends on ?: W extends Lost');
  });
});

describe('flow entries', () => {
  beforeEach(fresh);

  test('a flow without steps gives its heading and description only', () => {
    pkg('P');
    flow('F', { description: 'About.' });
    assert.ok(serializeBrief().endsWith('## Flows\n\n### F\nAbout.\n'));
  });

  test('a step line carries block, action, calls, children and note', () => {
    const a = block('A');
    const book = block('Book');
    const notifier = cap('Notifier', ['send()']);
    const f = flow('F');
    const one = step(f, a);
    const two = step(f, book, one, {
      action: 'checks out',
      calls: [{ capabilityId: notifier.id, method: 'send' }, { capabilityId: 'c_gone', method: null }],
      notes: 'rush',
    });
    step(f, a, one, { calls: [{ capabilityId: 'c_gone', method: 'x' }], action: 'two\nlines' });
    step(f, { id: 'b_gone' }, two, { calls: [{ capabilityId: null, method: null, raw: 'Ghost.fly' }] });
    step(f, a, two);
    assert.equal(entry(serializeBrief(), '### F'), [
      '### F',
      '1. [A] -> 2a, 2b',
      '2a. [Book] checks out (calls: Notifier.send) -> 3a, 3b (note: rush)',
      '2b. [A] two',
      'lines',
      '3a. [?] (calls: Ghost.fly)',
      '3b. [A]',
    ].join('\n'));
  });
});

describe('capability references in a large design', () => {
  // The brief gathers them for all capabilities at once; names shared between capabilities and
  // blocks, and a capability naming itself, must still give exactly methodTypeRefs.
  test('match methodTypeRefs, name collisions included', () => {
    for (let seed = 1; seed <= 80; seed++) {
      const r = rng(seed);
      replaceState(generateDesign(seed, { odd: false, blocks: 6, caps: 6 }));
      const nodes = [...state.blocks, ...state.capabilities];
      for (const c of state.capabilities) {
        if (r() < 0.4) c.name = pick(r, nodes).name;
        c.methods.push(`self(x: ${c.name}): ${pick(r, nodes).name}`);
      }
      for (const n of [...nodes, ...state.packages, ...state.flows]) n.description = '';
      const brief = serializeBrief();
      const chapter = brief.split('\n## Capabilities\n\n')[1].split('\n## ')[0].trim().split('\n\n');
      nameOrder(state.capabilities).forEach((c, i) => {
        const line = chapter[i].split('\n').find((l) => l.startsWith('- references: '));
        const expected = methodTypeRefs(c).map((ref) => ref.node.name).join(', ');
        assert.equal(line?.slice('- references: '.length) ?? '', expected, `seed ${seed}, ${c.name}`);
      });
    }
  });
});
