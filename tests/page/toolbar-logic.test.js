import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defaultNodeName, newFlowName, allCollapsed, exportFileName, HINTS,
} from '../../page/src/panels/toolbar-logic.js';

const design = (blocks, capabilities, packages, flows = 0) => ({
  blocks: Array(blocks).fill({}), capabilities: Array(capabilities).fill({}),
  packages: Array(packages).fill({}), flows: Array(flows).fill({}),
});

describe('defaultNodeName', () => {
  const cases = [
    ['block', design(0, 5, 1), 'Block1'],
    ['block', design(2, 0, 1), 'Block3'],
    ['capability', design(4, 0, 1), 'Capability1'],
    ['package', design(3, 3, 1), 'Bucket2'],
    ['package', design(0, 0, 0), 'Bucket1'],
  ];
  for (const [kind, d, name] of cases) {
    test(`${kind} with ${d.blocks.length}/${d.capabilities.length}/${d.packages.length} existing is ${name}`, () => {
      assert.equal(defaultNodeName(kind, d), name);
    });
  }
  test('a new flow counts the flows before it', () => {
    assert.equal(newFlowName(design(0, 0, 0, 0)), 'Flow 1');
    assert.equal(newFlowName(design(0, 0, 0, 2)), 'Flow 3');
  });
});

describe('allCollapsed', () => {
  const pk = (...ids) => ids.map((id) => ({ id }));
  const cases = [
    ['no buckets', pk(), [], false],
    ['no buckets, stale ids in the set', pk(), ['p_9'], false],
    ['one of two collapsed', pk('p_1', 'p_2'), ['p_1'], false],
    ['both collapsed', pk('p_1', 'p_2'), ['p_2', 'p_1'], true],
    ['both plus a removed one', pk('p_1', 'p_2'), ['p_1', 'p_2', 'p_7'], true],
  ];
  for (const [what, packages, ids, expected] of cases) {
    test(what, () => assert.equal(allCollapsed(packages, new Set(ids)), expected));
  }
});

describe('exportFileName', () => {
  const cases = [
    ['Bird House!', false, 'bird-house.md'],
    ['Bird House!', true, 'bird-house-brief.md'],
    ['', false, 'tamblet.md'],
    ['  ', true, 'tamblet-brief.md'],
  ];
  for (const [title, brief, name] of cases) {
    test(`${JSON.stringify(title)}${brief ? ' brief' : ''} → ${name}`, () => assert.equal(exportFileName(title, brief), name));
  }
});

test('the hint lines separate their items with a spaced middle dot', () => {
  assert.equal(HINTS.flow.split(' · ').length, 5);
  assert.equal(HINTS.arch.split(' · ').length, 10);
  assert.ok(HINTS.arch.startsWith('drag node = move · drag handle (right edge) = link'));
});
