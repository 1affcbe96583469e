// Structure derived from the design every time it is needed: links, bucket dependencies,
// collapse visibility, step labels, broken calls. Nothing is cached between calls, so nothing
// can go stale; the Maps built inside a call only stand in for the linear lookups so that a
// whole-design derivation stays linear in the size of the design.
import { state, ui, findCap, methodNameOf, REF_TYPES } from './model.js';
import { designIndex, resolveCapabilities } from './edits.js';

export const GHOST_ALPHA = 0.4;

export function isCollapsed(pkgId) {
  return ui.mode !== 'flow' && ui.collapsed.has(pkgId);
}

export function nodeKey(kind, id) {
  return `${kind}:${id}`;
}

// ---------------------------------------------------------------------------------------
// Links

function refTarget(prop, lookup) {
  if (prop.refId == null) return null;
  return prop.refKind === 'capability' ? lookup.cap(prop.refId) : lookup.block(prop.refId);
}

function refKindOf(prop) {
  return prop.refKind === 'capability' ? 'capability' : 'block';
}

function isRefProp(prop) {
  return REF_TYPES.includes(prop.type) && prop.refId != null;
}

function edge(aKind, a, bKind, b, kind) {
  return {
    aKind, aId: a.id, aPkg: a.packageId, bKind, bId: b.id, bPkg: b.packageId, kind,
  };
}

export function archEdges() {
  return archEdgesWith(designIndex(), signatureRefs());
}

function archEdgesWith(lookup, refsOf) {
  const edges = [];
  for (const b of state.blocks) {
    const parent = b.parentId == null ? null : lookup.block(b.parentId);
    if (parent) edges.push(edge('block', b, 'block', parent, 'inherit'));
  }
  for (const r of state.implementations) {
    const cap = lookup.cap(r.capabilityId);
    const block = lookup.block(r.blockId);
    if (cap && block) edges.push(edge('capability', cap, 'block', block, 'impl'));
  }
  for (const b of state.blocks) {
    const linked = new Set();
    for (const p of b.props ?? []) {
      if (!isRefProp(p) || p.refId === b.id) continue;
      const target = refTarget(p, lookup);
      if (!target) continue;
      const kind = refKindOf(p);
      const key = nodeKey(kind, target.id);
      if (linked.has(key)) continue;
      linked.add(key);
      edges.push(edge('block', b, kind, target, 'uses'));
    }
  }
  for (const c of state.capabilities) {
    for (const ref of refsOf(c)) {
      edges.push(edge('capability', c, ref.kind, ref.node, 'uses'));
    }
  }
  return edges;
}

export function methodTypeRefs(cap) {
  return typeRefs(cap, nameTable());
}

// The name table of a capability is every other capability by name, then every block by name,
// later entries replacing earlier ones. Built once for all capabilities, it keeps per name the
// last block, the last capability and the one before it: the capability asking is skipped, so
// when it is itself the last of its name, the one before it is the answer.
function nameTable() {
  const byName = new Map(); // name → { block, cap, prevCap }, each a ready { kind, node } or null
  const entry = (name) => {
    let e = byName.get(name);
    if (!e) byName.set(name, (e = { block: null, cap: null, prevCap: null }));
    return e;
  };
  for (const c of state.capabilities) {
    const e = entry(c.name);
    e.prevCap = e.cap;
    e.cap = { kind: 'capability', node: c };
  }
  for (const b of state.blocks) entry(b.name).block = { kind: 'block', node: b };
  return (name, asking) => {
    const e = byName.get(name);
    if (!e) return null;
    if (e.block) return e.block;
    return e.cap && e.cap.node === asking ? e.prevCap : e.cap;
  };
}

// methodTypeRefs for every capability of one derivation, from one name table. Each
// capability's references are scanned once however often they are asked for, since links and
// dependencies both walk them when collapsing.
function signatureRefs() {
  const names = nameTable();
  const done = new Map();
  return (cap) => {
    let refs = done.get(cap);
    if (!refs) done.set(cap, (refs = typeRefs(cap, names)));
    return refs;
  };
}

function typeRefs(cap, lookupName) {
  const result = [];
  const seen = new Set();
  for (const signature of cap.methods ?? []) {
    if (typeof signature !== 'string') continue;
    forEachIdentifier(signature, (word) => {
      const ref = lookupName(word, cap);
      if (!ref || seen.has(ref.node)) return;
      seen.add(ref.node);
      result.push(ref);
    });
  }
  return result;
}

// ASCII identifiers from left to right: a letter or underscore, then letters, digits and
// underscores. So 2D yields D, and x2y is one identifier.
function forEachIdentifier(text, visit) {
  let i = 0;
  while (i < text.length) {
    if (!isWordStart(text.charCodeAt(i))) {
      i += 1;
      continue;
    }
    let j = i + 1;
    while (j < text.length && isWordPart(text.charCodeAt(j))) j += 1;
    visit(text.slice(i, j));
    i = j;
  }
}

function isWordStart(ch) {
  return (ch >= 65 && ch <= 90) || (ch >= 97 && ch <= 122) || ch === 95;
}

function isWordPart(ch) {
  return isWordStart(ch) || (ch >= 48 && ch <= 57);
}

// ---------------------------------------------------------------------------------------
// Bucket dependencies

// Bucket dependencies come only from member links; users never draw them.
export function packageDepEdges() {
  return packageDepEdgesWith(designIndex(), signatureRefs());
}

function packageDepEdgesWith(lookup, refsOf) {
  const deps = new Map(); // from → (to → dependency), dependencies in order of first reason
  const ordered = [];
  const add = (from, to, reason) => {
    if (!from || !to || from === to) return;
    let row = deps.get(from);
    if (!row) deps.set(from, (row = new Map()));
    const dep = row.get(to);
    if (dep) {
      dep.reasons.push(reason);
      return;
    }
    const created = { from, to, reasons: [reason], circular: false };
    row.set(to, created);
    ordered.push(created);
  };

  for (const b of state.blocks) {
    const parent = b.parentId == null ? null : lookup.block(b.parentId);
    if (parent) add(b.packageId, parent.packageId, `${b.name} extends ${parent.name}`);
    for (const p of b.props ?? []) {
      if (!isRefProp(p)) continue;
      const target = refTarget(p, lookup);
      if (target) add(b.packageId, target.packageId, `${b.name}.${p.name} → ${target.name}`);
    }
  }
  for (const r of state.implementations) {
    const block = lookup.block(r.blockId);
    const cap = lookup.cap(r.capabilityId);
    if (block && cap) add(block.packageId, cap.packageId, `${block.name} implements ${cap.name}`);
  }
  for (const c of state.capabilities) {
    for (const { node } of refsOf(c)) {
      add(c.packageId, node.packageId, `${c.name} references ${node.name}`);
    }
  }

  // to reaches from again exactly when both lie in one strongly connected component, since
  // the dependency itself already leads from → to.
  const component = strongComponents(ordered);
  for (const dep of ordered) dep.circular = component.get(dep.from) === component.get(dep.to);
  return ordered;
}

// Kosaraju's two passes, iterative so that long chains of buckets cannot overflow the stack.
function strongComponents(deps) {
  const out = new Map();
  const back = new Map();
  const link = (m, a, b) => {
    if (!m.has(a)) m.set(a, []);
    if (!m.has(b)) m.set(b, []);
    m.get(a).push(b);
  };
  for (const { from, to } of deps) {
    link(out, from, to);
    link(back, to, from);
  }

  const finished = [];
  const visited = new Set();
  for (const start of out.keys()) {
    if (visited.has(start)) continue;
    visited.add(start);
    const stack = [[start, 0]];
    while (stack.length) {
      const top = stack[stack.length - 1];
      const next = out.get(top[0]);
      if (top[1] < next.length) {
        const n = next[top[1]++];
        if (!visited.has(n)) {
          visited.add(n);
          stack.push([n, 0]);
        }
      } else {
        finished.push(top[0]);
        stack.pop();
      }
    }
  }

  const component = new Map();
  for (let i = finished.length - 1; i >= 0; i--) {
    const root = finished[i];
    if (component.has(root)) continue;
    component.set(root, root);
    const stack = [root];
    while (stack.length) {
      for (const n of back.get(stack.pop())) {
        if (component.has(n)) continue;
        component.set(n, root);
        stack.push(n);
      }
    }
  }
  return component;
}

// ---------------------------------------------------------------------------------------
// Collapse

export function collapseView() {
  const node = new Map();
  const bucket = new Map();
  // Only an existing bucket counts: a removed bucket's id may linger in ui.collapsed.
  if (!state.packages.some((p) => isCollapsed(p.id))) return { node, bucket, active: false };

  // Distance 1 is as far as nodes reach, so the search is one pass over the edges: an end
  // that is not a seed is ghosted when the other end is one. Opacities are kept per kind by
  // id while searching, and keyed once per node at the end.
  const near = { block: new Map(), capability: new Map() };
  for (const b of state.blocks) if (!isCollapsed(b.packageId)) near.block.set(b.id, 1);
  for (const c of state.capabilities) if (!isCollapsed(c.packageId)) near.capability.set(c.id, 1);
  const lookup = designIndex();
  const refsOf = signatureRefs();
  for (const e of archEdgesWith(lookup, refsOf)) {
    const a = near[e.aKind];
    const b = near[e.bKind];
    if (a.get(e.aId) === 1 && !b.has(e.bId)) b.set(e.bId, GHOST_ALPHA);
    if (b.get(e.bId) === 1 && !a.has(e.aId)) a.set(e.aId, GHOST_ALPHA);
  }
  for (const kind of ['block', 'capability']) {
    for (const [id, alpha] of near[kind]) node.set(nodeKey(kind, id), alpha);
  }

  const open = state.packages.filter((p) => !isCollapsed(p.id)).map((p) => p.id);
  if (open.length === 0) {
    for (const p of state.packages) bucket.set(p.id, 1);
  } else {
    const bucketLinks = new Map();
    for (const dep of packageDepEdgesWith(lookup, refsOf)) {
      linkBoth(bucketLinks, dep.from, dep.to);
    }
    for (const [id, d] of nearby(bucketLinks, open, 2)) bucket.set(id, d < 2 ? 1 : GHOST_ALPHA);
  }
  return { node, bucket, active: true };
}

function linkBoth(links, a, b) {
  if (!links.has(a)) links.set(a, []);
  if (!links.has(b)) links.set(b, []);
  links.get(a).push(b);
  links.get(b).push(a);
}

// Breadth-first from every seed at distance 0, expanding only what is nearer than maxDist.
function nearby(links, seeds, maxDist) {
  const dist = new Map();
  const queue = [];
  for (const s of seeds) {
    if (dist.has(s)) continue;
    dist.set(s, 0);
    queue.push(s);
  }
  for (let i = 0; i < queue.length; i++) {
    const at = queue[i];
    const d = dist.get(at);
    if (d >= maxDist) continue;
    for (const n of links.get(at) ?? []) {
      if (dist.has(n)) continue;
      dist.set(n, d + 1);
      queue.push(n);
    }
  }
  return dist;
}

// ---------------------------------------------------------------------------------------
// Flows

// Letters run across a whole depth, not per parent, so every label at one depth is distinct.
export function flowLabels(flow) {
  const byId = new Map();
  for (const s of flow.steps) if (!byId.has(s.id)) byId.set(s.id, s);
  const children = new Map();
  const roots = [];
  for (const s of flow.steps) {
    const parent = s.fromId == null ? null : byId.get(s.fromId);
    if (!parent) {
      roots.push(s);
      continue;
    }
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(s);
  }

  // Each step hangs from at most one parent, so a walk down from the roots meets each step
  // once; the visited set only guards against a step record listed twice.
  const groups = [];
  const visited = new Set();
  const stack = roots.map((s) => [s, 0]).reverse();
  while (stack.length) {
    const [s, depth] = stack.pop();
    if (visited.has(s)) continue;
    visited.add(s);
    (groups[depth] ??= []).push(s);
    const kids = children.get(s) ?? [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], depth + 1]);
  }

  const labels = new Map();
  groups.forEach((group, depth) => {
    group.forEach((s, i) => {
      labels.set(s.id, group.length > 1 ? `${depth + 1}${columnLetters(i)}` : `${depth + 1}`);
    });
  });
  return labels;
}

// Spreadsheet columns in lower case: 0 a, 25 z, 26 aa, 27 ab.
function columnLetters(i) {
  let n = i + 1;
  let s = '';
  while (n > 0) {
    n -= 1;
    s = String.fromCharCode(97 + (n % 26)) + s;
    n = Math.floor(n / 26);
  }
  return s;
}

export function brokenCalls(step) {
  const caps = new Map(resolveCapabilities(step.blockId).map(({ cap }) => [cap.id, cap]));
  return (step.calls ?? []).filter((call) => {
    if (typeof call.raw === 'string' || call.capabilityId == null) return true;
    const cap = caps.get(call.capabilityId);
    if (!cap) return true;
    if (call.method == null) return false;
    return !(cap.methods ?? []).some((sig) => methodNameOf(sig) === call.method);
  });
}

// Whether the block still implements the capability plays no part in a call's text.
export function flowCallLabel(call) {
  if (typeof call.raw === 'string') return call.raw;
  const cap = call.capabilityId == null ? null : findCap(call.capabilityId);
  if (!cap) return null;
  return call.method != null ? `${cap.name}.${call.method}` : cap.name;
}
