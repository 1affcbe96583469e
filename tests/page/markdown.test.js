import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { state, replaceState, FLOW_COLORS } from '../../page/src/model.js';
import { flowLabels } from '../../page/src/derive.js';
import {
  parseMarkdown, serializeMarkdown, parsePosition, oneLine, topoSortBlocks, nameOrder, codeOrder,
} from '../../page/src/markdown.js';
import { fresh, pkg, block, cap, impl, flow, step, prop } from './fixtures.js';

const LENDING = readFileSync(new URL('./fixtures/lending-library.md', import.meta.url), 'utf8');

// node --test runs every file in a process of its own, so this first read sees the counter at 1.
const lending = parseMarkdown(LENDING);

const doc = (...lines) => lines.join('\n');
const write = (design) => {
  replaceState(design);
  return serializeMarkdown();
};
const names = (list) => list.map((r) => r.name);
const byName = (design, kind, name) => design[kind].find((r) => r.name === name);

// The steps of a design's first flow, as block names, parent positions (by index) and texts.
function stepsOf(design, f = design.flows[0]) {
  const blockName = (id) => design.blocks.find((b) => b.id === id)?.name;
  return f.steps.map((s) => ({
    block: blockName(s.blockId),
    from: s.fromId == null ? null : f.steps.findIndex((t) => t.id === s.fromId),
    action: s.action,
    notes: s.notes,
  }));
}

describe('the lending-library document', () => {
  test('reads into exactly the records it describes', () => {
    const none = { elem: null, refId: null, refKind: null };
    assert.deepEqual(lending, {
      project: { title: 'Lending library', description: 'Members borrow books and get reminders.', notes: '' },
      packages: [
        { id: 'p_1', name: 'Core', x: 40, y: 40, description: '', notes: '', extras: {} },
        { id: 'p_2', name: 'Mail', x: 600, y: 40, description: '', notes: '', extras: { owner: 'ops team' } },
      ],
      capabilities: [{
        id: 'c_3', name: 'Notifier', x: 600, y: 240, packageId: 'p_2',
        methods: ['send(to: Member, text: string): bool', 'pending(): number'],
        description: '', notes: '', extras: {},
      }],
      blocks: [
        {
          id: 'b_4', name: 'Item', x: 40, y: 240, parentId: null, packageId: 'p_1',
          props: [{ name: 'title', type: 'string', ...none }], description: '', notes: '', extras: {},
        },
        {
          id: 'b_5', name: 'Book', x: 40, y: 420, parentId: 'b_4', packageId: 'p_1',
          props: [
            { name: 'isbn', type: 'string', ...none },
            { name: 'tags', type: 'array', ...none, elem: 'string' },
          ],
          description: '', notes: '', extras: {},
        },
        {
          id: 'b_6', name: 'Member', x: 320, y: 240, parentId: null, packageId: 'p_1',
          props: [
            { name: 'loans', type: 'map', ...none, refId: 'b_5' },
            { name: 'card', type: 'struct', ...none },
          ],
          description: '', notes: '', extras: {},
        },
      ],
      implementations: [{ blockId: 'b_6', capabilityId: 'c_3' }],
      flows: [{
        id: 'f_7', name: 'Borrow', color: '#9fbbe0', description: '',
        steps: [
          { id: 's_8', blockId: 'b_6', fromId: null, calls: [], action: 'asks for a book', notes: '' },
          { id: 's_9', blockId: 'b_5', fromId: 's_8', calls: [], action: 'is checked out', notes: '' },
          {
            id: 's_10', blockId: 'b_6', fromId: 's_8', calls: [{ capabilityId: 'c_3', method: 'send' }],
            action: 'gets a receipt', notes: 'only when mail is on',
          },
        ],
      }],
    });
  });

  test('is written back unchanged except for the card prop, which loses its unknown target', () => {
    assert.equal(write(parseMarkdown(LENDING)), LENDING.replace('- card: struct(Card)', '- card: struct'));
  });

  test('leaves the design in memory alone', () => {
    fresh();
    const before = JSON.stringify(state);
    parseMarkdown(LENDING);
    assert.equal(JSON.stringify(state), before);
  });
});

describe('section headings', () => {
  // [heading line, kind list it lands in or null, name]
  const cases = [
    ['## Block: Engine', 'blocks', 'Engine'],
    ['##\tBlock:Engine  ', 'blocks', 'Engine'],
    ['##   Capability:   Two words  ', 'capabilities', 'Two words'],
    ['## Package: Old', 'packages', 'Old'],
    ['## Block:   ', 'blocks', ' '],
    ['## Block :Engine', null],
    ['### Block: Engine', null],
    ['##Block: Engine', null],
    ['## block: Engine', null],
    ['## Block:', null],
    ['## Widget: Engine', null],
  ];
  for (const [line, kind, name] of cases) {
    test(JSON.stringify(line), () => {
      const d = parseMarkdown(doc('## Bucket: Home', line, 'description: after'));
      const nodes = [...d.packages.slice(1), ...d.blocks, ...d.capabilities];
      if (kind == null) {
        assert.equal(nodes.length, 0);
        // Not a heading, so the key line after it still belongs to the section before it.
        assert.equal(d.packages[0].description, 'after');
      } else {
        assert.deepEqual(names(d[kind].filter((r) => r.name !== 'Home')), [name]);
      }
    });
  }

  test('a bucket headed with the older word is written with the word Bucket', () => {
    assert.match(write(parseMarkdown('## Package: Old\n')), /^## Bucket: Old$/m);
  });
});

describe('the preamble', () => {
  const cases = [
    ['# Title', { title: 'Title' }],
    ['#\t  Spaced title  ', { title: 'Spaced title' }],
    ['# First\n# Second', { title: 'Second' }],
    ['#NoSpace', { title: '' }],
    ['## Also no title', { title: '' }],
    ['# ', { title: '' }],
    ['\ufeff# Marked', { title: '' }],
    ['description:  keeps trailing  ', { description: 'keeps trailing  ' }],
    ['notes:x', { notes: 'x' }],
    ['Description: wrong case\nnotes : spaced', {}],
    ['- a list item\nowner: someone\nprose', {}],
  ];
  for (const [text, expected] of cases) {
    test(JSON.stringify(text), () => {
      assert.deepEqual(parseMarkdown(text).project, { title: '', description: '', notes: '', ...expected });
    });
  }
});

describe('lines inside a section', () => {
  test('a blank line ends a list, prose and unknown headings do not', () => {
    const d = parseMarkdown(doc(
      '## Block: A', 'props:', '- one: string', 'some prose', '## Widget: x', '- two: number', '',
      '- three: bool', 'notes: kept after the list',
    ));
    assert.deepEqual(byName(d, 'blocks', 'A').props.map((p) => p.name), ['one', 'two']);
    assert.equal(byName(d, 'blocks', 'A').notes, 'kept after the list');
  });

  test('a key line ends a list; a list item is never a key line', () => {
    const d = parseMarkdown(doc('## Block: A', 'props:', '- position: 1, 2', 'owner: me', '- lost: string'));
    const a = byName(d, 'blocks', 'A');
    assert.deepEqual(a.props.map((p) => [p.name, p.type]), [['position', '1, 2']]);
    assert.deepEqual([a.x, a.y], [80, 80]);
  });

  test('known keys keep their last value, extras their first place and last value', () => {
    const d = parseMarkdown(doc(
      '## Block: A', 'description: first', 'zeta: 1', 'color: red', 'description: second',
      'zeta:  2 ', '__proto__: odd', 'my-key_2: v',
    ));
    const a = byName(d, 'blocks', 'A');
    assert.equal(a.description, 'second');
    assert.deepEqual(Object.entries(a.extras), [['zeta', '2 '], ['color', 'red'], ['__proto__', 'odd'], ['my-key_2', 'v']]);
    assert.match(write(d), /zeta: 2 \ncolor: red\n__proto__: odd\nmy-key_2: v\n/);
  });

  test('each section kind keeps only what it uses', () => {
    const d = parseMarkdown(doc(
      '## Bucket: P', 'extends: X', 'implements: C', 'props:', '- a: string', 'methods:', '- m()',
      '## Capability: C', 'extends: X', 'props:', '- a: string', 'methods:', '- go()',
      '## Block: X', 'methods:', '- m()', 'props:', '- a: string',
      '## Flow: F', 'notes: dropped', 'owner: dropped', 'description: kept', 'color: red',
    ));
    const p = d.packages[0];
    assert.deepEqual([p.extras, p.description], [{}, '']);
    assert.deepEqual(byName(d, 'capabilities', 'C').methods, ['go()']);
    assert.equal(d.capabilities[0].props, undefined);
    assert.deepEqual(byName(d, 'blocks', 'X').props.map((x) => x.name), ['a']);
    assert.equal(d.implementations.length, 0);
    const { steps, ...f } = d.flows[0];
    assert.deepEqual(f, { id: f.id, name: 'F', color: 'red', description: 'kept' });
    assert.deepEqual(steps, []);
  });

  test('lines end at a line feed, with or without a carriage return before it', () => {
    const d = parseMarkdown('# T\r\n\r\n## Block: A\r\ndescription: x\ry\r\nowner: z\r');
    assert.equal(d.project.title, 'T');
    assert.equal(d.blocks[0].description, 'x\ry');
    assert.deepEqual(d.blocks[0].extras, { owner: 'z\r' });
  });
});

describe('prop items', () => {
  // [item text, name, type, elem, reference name or null]
  const cases = [
    ['title: string', 'title', 'string', null, null],
    ['tags: array(string)', 'tags', 'array', 'string', null],
    ['m  :  map ( number )', 'm', 'map', 'number', null],
    ['s: struct(number)', 's', 'struct', null, null],
    ['loans: map(Book)', 'loans', 'map', null, 'Book'],
    ['one: struct( Book )', 'one', 'struct', null, 'Book'],
    ['many: array(Notifier)', 'many', 'array', null, 'Notifier'],
    ['gone: array(Nobody)', 'gone', 'array', null, null],
    ['x: Struct(Book)', 'x', 'Struct(Book)', null, null],
    ['x: struct(Two Words)', 'x', 'struct(Two Words)', null, null],
    ['x: struct(Book) trailing', 'x', 'struct(Book) trailing', null, null],
    ['price: Money', 'price', 'Money', null, null],
    ['a : b : c', 'a', 'b : c', null, null],
    ['count', 'count', 'string', null, null],
    [': number', ': number', 'string', null, null],
    ['a:', 'a:', 'string', null, null],
    ['   ', '', 'string', null, null],
  ];
  const d = parseMarkdown(doc(
    '## Block: Book', '## Capability: Notifier', '## Block: Shelf', 'props:', ...cases.map(([item]) => `- ${item}`),
  ));
  const shelf = byName(d, 'blocks', 'Shelf');
  cases.forEach(([item, name, type, elem, refName], i) => {
    test(JSON.stringify(item), () => {
      const p = shelf.props[i];
      assert.deepEqual([p.name, p.type, p.elem], [name, type, elem]);
      const target = refName == null ? null : (byName(d, 'blocks', refName) ?? byName(d, 'capabilities', refName));
      assert.equal(p.refId, target?.id ?? null);
      assert.equal(p.refKind, target && target.methods ? 'capability' : null);
    });
  });

  test('method items are trimmed and taken verbatim, empty ones included', () => {
    const d2 = parseMarkdown(doc('## Capability: C', 'methods:', '-   draw(x: number): void  ', '- not a (method', '-   '));
    assert.deepEqual(d2.capabilities[0].methods, ['draw(x: number): void', 'not a (method', '']);
  });
});

describe('step items', () => {
  // [item text, block name of the step or null when it is ignored, action, call tokens]
  const cases = [
    ['1 @ A', 'A', '', []],
    ['1@A', 'A', '', []],
    ['1 @ A: asks: twice', 'A', 'asks: twice', []],
    ['1 @  A  [X.y , , Z]  :  acts', 'A', 'acts', ['X.y', 'Z']],
    ['1 @ A[]', 'A', '', []],
    ['1 @ a@b', 'a@b', '', []],
    ['1 @ Big Engine [x]', 'Big Engine', '', ['x']],
    ['1 @ A [x] y', null],
    ['1 @ A [x', null],
    ['1 @ ', null],
    ['1 @   [x]', null],
    ['1 A', null],
    ['1 2 @ A', null],
    ['@ A', null],
  ];
  const blocks = ['A', 'a@b', 'Big Engine'].map((n) => `## Block: ${n}`);
  for (const [item, blockName, action, calls] of cases) {
    test(JSON.stringify(item), () => {
      const d = parseMarkdown(doc(...blocks, '## Flow: F', 'steps:', `- ${item}`));
      const steps = d.flows[0].steps;
      if (blockName == null) {
        assert.equal(steps.length, 0);
        return;
      }
      assert.equal(steps.length, 1);
      assert.equal(steps[0].blockId, byName(d, 'blocks', blockName).id);
      assert.equal(steps[0].action, action);
      assert.deepEqual(steps[0].calls.map((c) => c.raw), calls);
    });
  }

  test('the id token is the longest run that lets the rest fit', () => {
    // "2<1" is one token, so the step is a root that a later step can name.
    const d = parseMarkdown(doc('## Block: A', '## Flow: F', 'steps:', '- 1 @ A', '- 2<1 @ A', '- 3 < 2<1 @ A'));
    assert.deepEqual(stepsOf(d).map((s) => s.from), [null, null, 1]);
  });
});

describe('step parents and notes', () => {
  const read = (...items) => parseMarkdown(doc(
    '## Block: A', '## Block: B', '## Block: C', '## Flow: F', 'steps:', ...items,
  ));
  const labels = (d) => [...flowLabels(d.flows[0]).values()];

  test('a dropped step passes its children to its parent', () => {
    const d = read('- 1 @ A', '- 2 < 1 @ Unknown', '- 3 < 2 @ A');
    assert.deepEqual(stepsOf(d).map((s) => [s.block, s.from]), [['A', null], ['A', 0]]);
    assert.match(write(d), /- 1 @ A\n- 2 < 1 @ A\n/);
  });

  test('a parent that names no step, or the step itself, makes a root', () => {
    const d = read('- 1 < 9 @ A', '- 2 < 2 @ B');
    assert.deepEqual(stepsOf(d).map((s) => s.from), [null, null]);
  });

  test('a repeated token names the first of its steps', () => {
    const d = read('- 1 @ A', '- 1 @ B', '- 2 < 1 @ C');
    assert.deepEqual(stepsOf(d).map((s) => [s.block, s.from]), [['A', null], ['B', null], ['C', 0]]);
    assert.match(write(d), /steps:\n- 1a @ A\n- 1b @ B\n- 2 < 1a @ C\n/);
  });

  test('a chain of dropped steps that loops back on itself leaves a root', () => {
    const d = read('- 1 < 3 @ Gone', '- 3 < 1 @ Gone', '- 4 < 3 @ A');
    assert.deepEqual(stepsOf(d).map((s) => s.from), [null]);
  });

  // A loop is cut where linking the steps in document order would first close it.
  const loops = [
    ['two steps naming each other', ['- 1 < 2 @ A', '- 2 < 1 @ B'], [1, null]],
    ['three steps and a tail', ['- 9 < 1 @ C', '- 1 < 3 @ A', '- 2 < 1 @ B', '- 3 < 2 @ C'], [1, 3, 1, null]],
    ['two loops', ['- a < b @ A', '- b < a @ A', '- c < d @ B', '- d < c @ B'], [1, null, 3, null]],
  ];
  for (const [name, items, froms] of loops) {
    test(`a loop of ${name} is cut, and every step gets a label`, () => {
      const d = read(...items);
      assert.deepEqual(stepsOf(d).map((s) => s.from), froms);
      assert.equal(labels(d).length, items.length);
    });
  }

  test('a blank line ends the steps list', () => {
    assert.equal(read('- 1 @ A', '', '- 2 < 1 @ A').flows[0].steps.length, 1);
  });

  test('a note line sets the note of the last step read, even after a blank or key line', () => {
    const d = read('> too early', '- 1 @ A', '>  first ', '  > second', '- 2 < 1 @ B', '', 'color: red', '>third');
    assert.deepEqual(stepsOf(d).map((s) => s.notes), ['second', 'third']);
  });

  test('calls resolve against the whole design, unresolved tokens stay raw', () => {
    const d = parseMarkdown(doc(
      '## Capability: Notifier', 'methods:', '- send(to: string): bool', '## Capability: My.Cap', 'methods:', '- go()',
      '## Block: A', '## Flow: F', 'steps:',
      '- 1 @ A [Notifier.send, Notifier .send, Notifier, Notifier.missing, My.Cap.go, My.Cap, Notifier.send(), Nope.x]',
    ));
    const [notifier, my] = d.capabilities;
    assert.deepEqual(d.flows[0].steps[0].calls, [
      { capabilityId: notifier.id, method: 'send' },
      { capabilityId: notifier.id, method: 'send' },
      { capabilityId: notifier.id, method: null },
      { capabilityId: null, method: null, raw: 'Notifier.missing' },
      { capabilityId: my.id, method: 'go' },
      { capabilityId: my.id, method: null },
      { capabilityId: null, method: null, raw: 'Notifier.send()' },
      { capabilityId: null, method: null, raw: 'Nope.x' },
    ]);
    assert.match(write(d), /\[Notifier\.send, Notifier\.send, Notifier, Notifier\.missing, My\.Cap\.go, My\.Cap, Notifier\.send\(\), Nope\.x\]/);
  });

  test('flows without a colour take the palette in turn', () => {
    const d = parseMarkdown(doc('## Flow: A', '## Flow: B', 'color: red', '## Flow: C', 'color:'));
    assert.deepEqual(d.flows.map((f) => f.color), [FLOW_COLORS[0], 'red', FLOW_COLORS[2]]);
  });
});

describe('resolving names', () => {
  test('without bucket sections every node lands in the bucket Zero, made last', () => {
    const d = parseMarkdown(doc('## Block: A', 'bucket: Nowhere', '## Capability: C'));
    assert.equal(d.packages.length, 1);
    const [zero] = d.packages;
    assert.deepEqual([zero.name, zero.x, zero.y, zero.extras], ['Zero', 40, 40, {}]);
    assert.deepEqual([d.blocks[0].packageId, d.capabilities[0].packageId], [zero.id, zero.id]);
    const n = (id) => Number(id.split('_')[1]);
    assert.ok(n(zero.id) > n(d.capabilities[0].id));
  });

  test('bucket names are trimmed; unknown ones and empty ones fall back to the first bucket', () => {
    const d = parseMarkdown(doc(
      '## Bucket: Home', '## Bucket: Far',
      '## Block: A', 'bucket:   Far  ', '## Block: B', 'bucket: Nowhere',
      '## Block: C', 'bucket:', 'package: Far', '## Capability: D', 'package: Far', 'bucket: Home',
    ));
    const [home, far] = d.packages;
    assert.deepEqual(d.blocks.map((b) => b.packageId), [far.id, home.id, far.id]);
    assert.equal(d.capabilities[0].packageId, home.id);
  });

  test('a name used twice resolves to the later section everywhere', () => {
    const d = parseMarkdown(doc(
      '## Block: Engine', '## Block: Engine', '## Block: Car', 'extends: Engine', 'props:', '- e: struct(Engine)',
      '## Flow: F', 'steps:', '- 1 @ Engine',
    ));
    const later = d.blocks[1].id;
    const car = byName(d, 'blocks', 'Car');
    assert.deepEqual([car.parentId, car.props[0].refId, d.flows[0].steps[0].blockId], [later, later, later]);
  });

  test('a block wins a name shared with a capability', () => {
    const d = parseMarkdown(doc('## Capability: Store', '## Block: Store', '## Block: A', 'props:', '- s: struct(Store)'));
    const s = byName(d, 'blocks', 'A').props[0];
    assert.deepEqual([s.refId, s.refKind], [byName(d, 'blocks', 'Store').id, null]);
  });

  test('a loop of parents is read as written, and written parent first', () => {
    const d = parseMarkdown(doc('## Block: A', 'extends: B', '## Block: B', 'extends: A', '## Block: S', 'extends: S'));
    const [a, b, s] = d.blocks;
    assert.deepEqual([a.parentId, b.parentId, s.parentId], [b.id, a.id, s.id]);
    assert.deepEqual(write(d).match(/^## Block: .*/gm), ['## Block: B', '## Block: A', '## Block: S']);
  });

  test('implements drops unknown and repeated names and is written back in code order', () => {
    const d = parseMarkdown(doc(
      '## Capability: b', '## Capability: A', '## Block: X', 'implements: b, Missing,, A , b',
    ));
    const [b, a] = d.capabilities;
    assert.deepEqual(d.implementations.map((r) => r.capabilityId), [b.id, a.id]);
    assert.match(write(d), /^implements: A, b$/m);
  });
});

describe('positions', () => {
  const cases = [
    ['10, 20', { x: 10, y: 20 }],
    ['(10,20)', { x: 10, y: 20 }],
    ['1.5,-2.25', { x: 1.5, y: -2.25 }],
    ['-.5, 3', { x: 5, y: 3 }],
    ['x 12 ,\t7 y', { x: 12, y: 7 }],
    ['1.2.3, 4', { x: 2.3, y: 4 }],
    ['10 20', null],
    ['x=10, y=20', null],
    ['1e3, 4', { x: 3, y: 4 }],
    [`${'9'.repeat(400)}, 1`, null],
    ['', null],
  ];
  for (const [value, expected] of cases) {
    test(`parsePosition(${JSON.stringify(value.slice(0, 20))})`, () => assert.deepEqual(parsePosition(value), expected));
  }

  test('nodes without a usable position fill the grid in document order', () => {
    const d = parseMarkdown(doc(
      '## Bucket: P', '## Block: A', 'position: 5, 6', '## Block: B', 'position: none',
      '## Capability: C', 'position: 1, 2', 'position: gone', '## Block: D', '## Block: E',
    ));
    const at = (r) => [r.name, r.x, r.y];
    assert.deepEqual([...d.packages, ...d.blocks, ...d.capabilities].map(at), [
      ['P', 80, 80], ['A', 5, 6], ['B', 320, 80], ['D', 800, 80], ['E', 80, 300], ['C', 560, 80],
    ]);
  });

  const written = [[2.5, '3'], [-2.5, '-2'], [-0.4, '0'], [1e21, '1000000000000000000000'], [NaN, '0']];
  for (const [x, text] of written) {
    test(`x = ${x} is written as ${text}`, () => {
      fresh();
      pkg('P', { x, y: 1 });
      assert.match(serializeMarkdown(), new RegExp(`^position: ${text}, 1$`, 'm'));
    });
  }
});

describe('oneLine', () => {
  const cases = [['a\r\nb\nc', 'a b c'], ['  x \n', 'x'], ['a\rb', 'a\rb'], [undefined, ''], ['\u0085x\u3000', 'x']];
  for (const [input, expected] of cases) test(JSON.stringify(input), () => assert.equal(oneLine(input), expected));
});

describe('orders', () => {
  test('name order is alphabetical whatever the case, code order puts upper case first', () => {
    const list = ['banana', 'Cherry', 'apple'].map((name) => ({ name }));
    assert.deepEqual(names(nameOrder(list)), ['apple', 'banana', 'Cherry']);
    assert.deepEqual(codeOrder(['banana', 'Cherry', 'apple', 'Été', 'zoo']), ['Cherry', 'apple', 'banana', 'zoo', 'Été']);
  });

  test('equal names keep their order', () => {
    const list = [{ name: 'Same', n: 1 }, { name: 'A' }, { name: 'Same', n: 2 }, { name: 'Same', n: 3 }];
    assert.deepEqual(nameOrder(list).map((r) => r.n), [undefined, 1, 2, 3]);
  });

  test('topoSortBlocks puts every block after its ancestors', () => {
    fresh();
    const z = block('Zed');
    const m = block('Mid', { parentId: z.id });
    block('Apple', { parentId: m.id });
    block('Banana', { parentId: 'b_gone' });
    const loopA = block('LoopA');
    const loopB = block('LoopB', { parentId: loopA.id });
    loopA.parentId = loopB.id;
    block('Self').parentId = state.blocks.at(-1).id;
    assert.deepEqual(names(topoSortBlocks()), ['Zed', 'Mid', 'Apple', 'Banana', 'LoopB', 'LoopA', 'Self']);
  });
});

describe('writing', () => {
  test('a bare design is five lines ending in a line feed', () => {
    fresh();
    pkg('Zero', { x: 40, y: 40 });
    assert.equal(serializeMarkdown(), '# Tamblet\n\n## Bucket: Zero\nposition: 40, 40\n');
  });

  test('texts pass through oneLine; empty ones and flow notes are not written', () => {
    fresh();
    state.project = { title: 'T', description: 'one\r\ntwo ', notes: '' };
    const p = pkg('P', { notes: ' n\n', extras: { k: 'v' } });
    const a = block('A', { packageId: p.id, description: 'd\nd' });
    const f = flow('F', { description: '\n x \n', notes: 'dropped', color: '' });
    step(f, a, null, { action: 'go\nfast', notes: 'note\nline' });
    assert.equal(serializeMarkdown(), doc(
      '# T', '', 'description: one two', '',
      '## Bucket: P', 'position: 0, 0', 'notes: n', 'k: v', '',
      '## Block: A', 'bucket: P', 'position: 0, 0', 'description: d d', '',
      '## Flow: F', 'description: x', 'steps:', '- 1 @ A: go fast', '> note line', '',
    ));
  });

  test('links to removed things: unknown targets, missing buckets, parents and calls', () => {
    fresh();
    pkg('P');
    const c = cap('C', ['m()']);
    const a = block('A', {
      packageId: 'p_gone',
      parentId: 'b_gone',
      props: [
        prop('s', 'struct', { refId: 'b_gone' }),
        prop('k', 'map', { refId: 'c_gone', refKind: 'capability' }),
        prop('e', 'array', { elem: 'number' }),
        prop('m', 'Money'),
      ],
    });
    impl(a, c);
    state.implementations.push({ blockId: a.id, capabilityId: 'c_gone' });
    const f = flow('F');
    step(f, a, null, { calls: [{ capabilityId: 'c_gone', method: 'x' }] });
    step(f, a, null, { calls: [{ capabilityId: 'c_gone', method: null }, { capabilityId: c.id, method: 'm' }] });
    step(f, { id: 'b_gone' });
    assert.equal(serializeMarkdown().split('## Block: ')[1], doc(
      'A', 'implements: C', 'position: 0, 0', 'props:', '- s: struct(unknown)', '- k: map(unknown)',
      '- e: array(number)', '- m: Money', '', '## Flow: F', 'color: #9fc9a2', 'steps:',
      '- 1a @ A', '- 1b @ A [C.m]', '',
    ));
  });

  test('a step whose parent was removed is written without one', () => {
    fresh();
    const a = block('A');
    const f = flow('F');
    step(f, a, 's_gone');
    assert.match(serializeMarkdown(), /\n- 1 @ A\n/);
  });
});
