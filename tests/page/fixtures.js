// Small builders for test designs. Each one creates a record with a fresh id, appends it to
// the design and returns it, so a test reads as the design it sets up.
import { state, newId, replaceState } from '../../page/src/model.js';

export function fresh() {
  replaceState({});
  return state;
}

export function pkg(name = 'P', fields = {}) {
  const p = { id: newId('p'), name, x: 0, y: 0, description: '', notes: '', extras: {}, ...fields };
  state.packages.push(p);
  return p;
}

function homeId(fields) {
  return fields.packageId ?? (state.packages[0] ?? pkg('Zero')).id;
}

export function block(name = 'B', fields = {}) {
  const b = {
    id: newId('b'), name, x: 0, y: 0, parentId: null, packageId: homeId(fields), props: [],
    description: '', notes: '', extras: {}, ...fields,
  };
  state.blocks.push(b);
  return b;
}

export function cap(name = 'C', methods = [], fields = {}) {
  const c = {
    id: newId('c'), name, x: 0, y: 0, packageId: homeId(fields), methods,
    description: '', notes: '', extras: {}, ...fields,
  };
  state.capabilities.push(c);
  return c;
}

export function impl(b, c) {
  const r = { blockId: b.id, capabilityId: c.id };
  state.implementations.push(r);
  return r;
}

export function flow(name = 'F', fields = {}) {
  const f = { id: newId('f'), name, color: '#9fc9a2', description: '', steps: [], ...fields };
  state.flows.push(f);
  return f;
}

export function step(f, b, from = null, fields = {}) {
  const s = {
    id: newId('s'), blockId: b?.id ?? b, fromId: from?.id ?? from, calls: [], action: '',
    notes: '', ...fields,
  };
  f.steps.push(s);
  return s;
}

export function prop(name, type, fields = {}) {
  return { name, type, elem: null, refId: null, refKind: null, ...fields };
}
