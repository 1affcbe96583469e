import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  setPropType, stepPropType, propTargetValue, setPropTarget, callBoxes, toggledCalls,
  brokenCallText,
} from '../../page/src/panels/inspector-logic.js';
import { fresh, block, cap, impl, flow, step, prop } from './fixtures.js';

describe('setPropType', () => {
  const cases = [
    ['struct with a block target to string drops the target',
      { type: 'struct', refId: 'b_1', refKind: 'block' }, 'string', { refId: null, refKind: null, elem: null }],
    ['array of number to struct drops the element',
      { type: 'array', elem: 'number' }, 'struct', { elem: null }],
    ['array with a block target to map keeps the target',
      { type: 'array', refId: 'b_1', refKind: 'block' }, 'map', { refId: 'b_1', refKind: 'block' }],
    ['map of bool to array keeps the element',
      { type: 'map', elem: 'bool' }, 'array', { elem: 'bool' }],
    ['struct with a capability target to array keeps it',
      { type: 'struct', refId: 'c_2', refKind: 'capability' }, 'array', { refId: 'c_2', refKind: 'capability' }],
  ];
  for (const [name, fields, type, expected] of cases) {
    test(name, () => {
      const p = prop('x', fields.type, fields);
      setPropType(p, type);
      assert.equal(p.type, type);
      for (const [key, value] of Object.entries(expected)) assert.equal(p[key], value, key);
    });
  }
});

describe('stepPropType', () => {
  const cases = [
    ['string', 1, 'number'],
    ['string', -1, 'map'],
    ['map', 1, 'string'],
    ['bool', 1, 'struct'],
    ['Money', 1, 'string'],
    ['Money', -1, 'array'],
  ];
  for (const [type, dir, expected] of cases) {
    test(`${type} ${dir > 0 ? 'forward' : 'back'} is ${expected}`, () => {
      assert.equal(stepPropType(type, dir), expected);
    });
  }
});

describe('prop targets', () => {
  const cases = [
    ['a native type', 'number', { elem: 'number', refId: null, refKind: null }],
    ['a block', 'block:b_9', { elem: null, refId: 'b_9', refKind: 'block' }],
    ['a capability', 'capability:c_9', { elem: null, refId: 'c_9', refKind: 'capability' }],
    ['the empty entry', '', { elem: null, refId: null, refKind: 'block' }],
  ];
  for (const [name, value, expected] of cases) {
    test(`choosing ${name} sets exactly one of element and target`, () => {
      const p = prop('x', 'array', { elem: 'bool', refId: 'b_1', refKind: 'capability' });
      setPropTarget(p, value);
      assert.deepEqual({ elem: p.elem, refId: p.refId, refKind: p.refKind }, expected);
      assert.equal(propTargetValue(p), value);
    });
  }
});

describe('step calls', () => {
  let b, sing, fly, silent, f;
  beforeEach(() => {
    fresh();
    const parent = block('Bird');
    b = block('Robin', { parentId: parent.id });
    sing = cap('CanSing', ['sing(): void', 'hum(): void', 'sing(loud: bool): void']);
    fly = cap('CanFly', ['fly(): void']);
    silent = cap('Marker', []);
    impl(parent, fly);
    impl(b, sing);
    impl(b, silent);
    f = flow('F');
  });

  test('boxes follow the capability order, one per method name, a bare capability as itself', () => {
    const s = step(f, b);
    assert.deepEqual(callBoxes(s).map((x) => [x.cap.name, x.method, x.label]), [
      ['CanFly', 'fly', 'fly'],
      ['CanSing', 'sing', 'sing'],
      ['CanSing', 'hum', 'hum'],
      ['Marker', null, 'Marker'],
    ]);
  });

  test('ticking in any order stores capability order, then method order, broken calls last', () => {
    const s = step(f, b);
    const raw = { capabilityId: null, method: null, raw: 'Gone.x' };
    s.calls = [raw];
    for (const [capId, method] of [[silent.id, null], [sing.id, 'hum'], [fly.id, 'fly'], [sing.id, 'sing']]) {
      s.calls = toggledCalls(s, capId, method, true);
    }
    assert.deepEqual(s.calls, [
      { capabilityId: fly.id, method: 'fly' },
      { capabilityId: sing.id, method: 'sing' },
      { capabilityId: sing.id, method: 'hum' },
      { capabilityId: silent.id, method: null },
      raw,
    ]);
    s.calls = toggledCalls(s, sing.id, 'sing', false);
    assert.deepEqual(s.calls.map((c) => c.raw ?? c.method), ['fly', 'hum', null, 'Gone.x']);
  });

  const texts = [
    ['a raw token', () => ({ capabilityId: null, method: null, raw: 'Nope.go' }), 'Nope.go'],
    ['a method of a known capability', () => ({ capabilityId: sing.id, method: 'shout' }), 'CanSing.shout'],
    ['a whole capability', () => ({ capabilityId: fly.id, method: null }), 'CanFly'],
    ['a removed capability', () => ({ capabilityId: 'c_999', method: 'go' }), '?.go'],
  ];
  for (const [name, make, expected] of texts) {
    test(`broken call text of ${name}`, () => assert.equal(brokenCallText(make()), expected));
  }
});
