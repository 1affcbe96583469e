// The inspector's rules that need no page: how a prop's type and target change together, and
// how a step's calls are rebuilt from its check boxes. Kept apart so Node tests reach them.
import { PROP_TYPES, REF_TYPES, NATIVE_TYPES, findCap, methodNameOf } from '../model.js';
import { resolveCapabilities } from '../edits.js';
import { brokenCalls } from '../derive.js';

const COLLECTION_TYPES = ['array', 'map'];

// A target or element type only means something for the types that carry one, so changing
// the type drops whatever the new type cannot hold.
export function setPropType(prop, type) {
  prop.type = type;
  if (!REF_TYPES.includes(type)) {
    prop.refId = null;
    prop.refKind = null;
  }
  if (!COLLECTION_TYPES.includes(type)) prop.elem = null;
}

// A type read from a document that is not in the list counts as position −1, so forward
// lands on the first entry and back on the one before the last.
export function stepPropType(type, dir) {
  const n = PROP_TYPES.length;
  const at = PROP_TYPES.indexOf(type);
  return PROP_TYPES[(((at + dir) % n) + n) % n];
}

// The "↳ of" list's values: '' (plain), a native type, or kind and id joined by a colon.
export function propTargetValue(prop) {
  if (prop.elem) return prop.elem;
  if (!prop.refId) return '';
  return `${prop.refKind === 'capability' ? 'capability' : 'block'}:${prop.refId}`;
}

export function setPropTarget(prop, value) {
  if (NATIVE_TYPES.includes(value)) {
    prop.elem = value;
    prop.refId = null;
    prop.refKind = null;
    return;
  }
  const colon = value.indexOf(':');
  if (colon < 0) {
    prop.elem = null;
    prop.refId = null;
    prop.refKind = 'block';
    return;
  }
  prop.elem = null;
  prop.refKind = value.slice(0, colon);
  prop.refId = value.slice(colon + 1);
}

// The step's check boxes in capability order, then method order; a capability without
// methods stands for itself as a whole (method null). Two signatures with the same method
// name share one box, since a call names the method only.
export function callBoxes(step) {
  const boxes = [];
  for (const { cap } of resolveCapabilities(step.blockId)) {
    const names = [...new Set((cap.methods ?? []).map(methodNameOf))];
    const methods = names.length ? names : [null];
    for (const method of methods) boxes.push({ cap, method, label: method ?? cap.name });
  }
  return boxes;
}

export function hasCall(step, capabilityId, method) {
  return (step.calls ?? []).some((c) => !c.raw && c.capabilityId === capabilityId
    && (c.method ?? null) === method);
}

// The stored order never depends on the order of clicks: every box is walked in order, and
// the broken calls stay at the end until removed one by one.
export function toggledCalls(step, capabilityId, method, ticked) {
  const calls = [];
  for (const box of callBoxes(step)) {
    const isChanged = box.cap.id === capabilityId && box.method === method;
    const keep = isChanged ? ticked : hasCall(step, box.cap.id, box.method);
    if (keep) calls.push({ capabilityId: box.cap.id, method: box.method });
  }
  return [...calls, ...brokenCalls(step)];
}

export function brokenCallText(call) {
  if (call.raw) return call.raw;
  const name = findCap(call.capabilityId)?.name ?? '?';
  return call.method ? `${name}.${call.method}` : name;
}
