// Inheritance resolution, and every edit of the design that is more than setting one field.
// Edits that would break an invariant refuse, change nothing and say so in a toast; an id
// that names nothing makes an edit a silent no-op. Nothing here throws.
import {
  state, newId, findBlock, findCap, findPackage, findFlow, findStep, findNode, markDirty,
  selected, setSelected, ui, FLOW_COLORS,
} from './model.js';
import { toast } from './notify.js';

// ---------------------------------------------------------------------------------------
// Lookups used by resolution. By default they are the model's linear scans; a caller that
// resolves many blocks in one pass (a frame, a document) builds a designIndex() first and
// passes it, which gives the same answers without a scan per lookup. The index is only
// valid until the design next changes, so it must never outlive the pass that built it.

const LINEAR = {
  block: findBlock,
  cap: findCap,
  implsOf: (blockId) => state.implementations.filter((r) => r.blockId === blockId),
};

export function designIndex() {
  const blocks = firstById(state.blocks);
  const caps = firstById(state.capabilities);
  let impls = null; // built on first use: links and dependencies never ask for it
  return {
    block: (id) => blocks.get(id) ?? null,
    cap: (id) => caps.get(id) ?? null,
    implsOf: (blockId) => (impls ??= implsByBlock()).get(blockId) ?? [],
  };
}

function implsByBlock() {
  const impls = new Map();
  for (const r of state.implementations) {
    const list = impls.get(r.blockId);
    if (list) list.push(r);
    else impls.set(r.blockId, [r]);
  }
  return impls;
}

// The first record with each id wins, as it does for a scan from the front.
function firstById(list) {
  const m = new Map();
  for (const r of list) if (!m.has(r.id)) m.set(r.id, r);
  return m;
}

// ---------------------------------------------------------------------------------------
// Resolution

// Most distant ancestor first. A document can describe a loop of parents, so the walk stops
// at the first parent id it has already followed; inside a loop the block itself shows up.
export function ancestorChain(blockId, lookup = LINEAR) {
  let current = lookup.block(blockId);
  if (!current) return [];
  const chain = [];
  const seen = new Set();
  while (current.parentId != null && !seen.has(current.parentId)) {
    seen.add(current.parentId);
    const parent = lookup.block(current.parentId);
    if (!parent) break;
    chain.push(parent);
    current = parent;
  }
  return chain.reverse();
}

export function wouldCycle(childId, newParentId) {
  return closesLoop(childId, newParentId, (id) => findBlock(id)?.parentId);
}

export function wouldCycleStep(flowId, stepId, newFromId) {
  return closesLoop(stepId, newFromId, (id) => findStep(flowId, id)?.fromId);
}

// Walks up from the proposed parent. Meeting an id twice means the walk is inside a loop that
// already exists; attaching anything to it would keep the loop, so that counts as closing one.
// parentOf gives undefined for an id that names nothing, null for a root.
function closesLoop(id, proposedParent, parentOf) {
  if (proposedParent == null) return false;
  const seen = new Set();
  let current = proposedParent;
  while (current != null) {
    if (current === id || seen.has(current)) return true;
    seen.add(current);
    current = parentOf(current);
  }
  return false;
}

function chainAndSelf(blockId, lookup) {
  const block = lookup.block(blockId);
  if (!block) return [];
  const chain = ancestorChain(blockId, lookup);
  chain.push(block);
  return chain;
}

// Later definitions win, at the row where the name first appeared. Only the winners become
// records, so a long chain of redefinitions costs no more than a look at each prop.
export function resolveProps(blockId, lookup = LINEAR) {
  const row = new Map(); // name → index into winners
  const winners = []; // prop, owner, prop, owner, ...
  for (const block of chainAndSelf(blockId, lookup)) {
    for (const p of block.props ?? []) {
      const at = row.get(p.name);
      if (at === undefined) {
        row.set(p.name, winners.length);
        winners.push(p, block.id);
      } else {
        winners[at] = p;
        winners[at + 1] = block.id;
      }
    }
  }
  const result = [];
  for (let i = 0; i < winners.length; i += 2) {
    const p = winners[i];
    result.push({
      name: p.name,
      type: p.type,
      refId: p.refId ?? null,
      refKind: p.refKind ?? null,
      elem: p.elem ?? null,
      owner: winners[i + 1],
    });
  }
  return result;
}

export function resolveCapabilities(blockId, lookup = LINEAR) {
  const met = new Set();
  const result = [];
  for (const block of chainAndSelf(blockId, lookup)) {
    for (const r of lookup.implsOf(block.id)) {
      if (met.has(r.capabilityId)) continue;
      met.add(r.capabilityId);
      const cap = lookup.cap(r.capabilityId);
      if (cap) result.push({ cap, owner: block.id });
    }
  }
  return result;
}

export function resolveMethods(blockId, lookup = LINEAR) {
  const result = [];
  for (const { cap, owner } of resolveCapabilities(blockId, lookup)) {
    for (const signature of cap.methods ?? []) result.push({ signature, capName: cap.name, owner });
  }
  return result;
}

// Consecutive adds stay in the bucket of whatever was just created and selected.
export function currentPackage() {
  const sel = selected;
  if (sel && sel.kind === 'package') {
    const p = findPackage(sel.id);
    if (p) return p;
  } else if (sel && (sel.kind === 'block' || sel.kind === 'capability')) {
    const p = findPackage(findNode(sel.kind, sel.id)?.packageId);
    if (p) return p;
  }
  return state.packages[0] ?? null;
}

export function packageMembers(pkgId) {
  return [
    ...state.blocks.filter((b) => b.packageId === pkgId).map((node) => ({ kind: 'block', node })),
    ...state.capabilities
      .filter((c) => c.packageId === pkgId)
      .map((node) => ({ kind: 'capability', node })),
  ];
}

// ---------------------------------------------------------------------------------------
// Nodes and buckets

export function addBlock(name = 'NewBlock', x = 0, y = 0) {
  const block = {
    id: newId('b'), name, x, y, parentId: null, packageId: currentPackage()?.id ?? null,
    props: [], description: '', notes: '', extras: {},
  };
  state.blocks.push(block);
  markDirty();
  return block;
}

export function addCapability(name = 'NewCapability', x = 0, y = 0) {
  const cap = {
    id: newId('c'), name, x, y, packageId: currentPackage()?.id ?? null,
    methods: [], description: '', notes: '', extras: {},
  };
  state.capabilities.push(cap);
  markDirty();
  return cap;
}

export function addPackage(name = 'NewBucket', x = 0, y = 0) {
  const pkg = { id: newId('p'), name, x, y, description: '', notes: '', extras: {} };
  state.packages.push(pkg);
  markDirty();
  return pkg;
}

export function removePackage(id) {
  if (state.packages.length <= 1) {
    toast('Refused: nodes cannot live outside a bucket');
    return;
  }
  const pkg = findPackage(id);
  if (!pkg) return;
  state.packages.splice(state.packages.indexOf(pkg), 1);
  const home = state.packages[0];
  let moved = 0;
  for (const node of [...state.blocks, ...state.capabilities]) {
    if (node.packageId !== id) continue;
    node.packageId = home.id;
    moved += 1;
  }
  if (moved > 0) toast(`${moved} member(s) moved to ${home.name}`);
  clearSelectionOf('package', id);
  markDirty();
}

// Only blocks and capabilities belong to a bucket; a bucket is never put inside another.
export function assignPackage(kind, id, packageId) {
  if (kind !== 'block' && kind !== 'capability') return;
  const node = findNode(kind, id);
  if (!node || !findPackage(packageId)) return;
  node.packageId = packageId;
  markDirty();
}

// Links into the removed node from elsewhere (ref props, step calls) stay, dangling; every
// reader of a link copes with a target that is gone.
export function removeNode(kind, id) {
  if (kind === 'package') {
    removePackage(id);
    return;
  }
  if (kind === 'block') {
    const block = findBlock(id);
    if (!block) return;
    state.blocks.splice(state.blocks.indexOf(block), 1);
    for (const b of state.blocks) if (b.parentId === id) b.parentId = null;
    removeWhere(state.implementations, (r) => r.blockId === id);
    for (const flow of state.flows) {
      for (const s of flow.steps.filter((st) => st.blockId === id)) removeStep(flow.id, s.id);
    }
  } else if (kind === 'capability') {
    const cap = findCap(id);
    if (!cap) return;
    state.capabilities.splice(state.capabilities.indexOf(cap), 1);
    removeWhere(state.implementations, (r) => r.capabilityId === id);
  } else {
    return;
  }
  clearSelectionOf(kind, id);
  markDirty();
}

export function setParent(childId, parentId) {
  const parent = noneIfEmpty(parentId);
  if (parent != null && wouldCycle(childId, parent)) {
    toast('Refused: would create inheritance cycle');
    return false;
  }
  const child = findBlock(childId);
  if (!child) return false;
  child.parentId = parent;
  markDirty();
  return true;
}

export function addImpl(blockId, capabilityId) {
  const exists = state.implementations.some(
    (r) => r.blockId === blockId && r.capabilityId === capabilityId);
  if (exists) return;
  state.implementations.push({ blockId, capabilityId });
  markDirty();
}

export function removeImpl(blockId, capabilityId) {
  const removed = removeWhere(state.implementations,
    (r) => r.blockId === blockId && r.capabilityId === capabilityId);
  if (removed > 0) markDirty();
}

// ---------------------------------------------------------------------------------------
// Flows and steps

export function addFlow(name = 'NewFlow') {
  const flow = {
    id: newId('f'), name, color: FLOW_COLORS[state.flows.length % FLOW_COLORS.length],
    description: '', steps: [],
  };
  state.flows.push(flow);
  markDirty();
  return flow;
}

export function removeFlow(id) {
  const flow = findFlow(id);
  if (!flow) return;
  if (selected?.kind === 'step' && flow.steps.some((s) => s.id === selected.id)) {
    setSelected(null);
  }
  state.flows.splice(state.flows.indexOf(flow), 1);
  if (ui.activeFlowId === id) ui.activeFlowId = null;
  markDirty();
}

export function addStep(flowId, blockId) {
  const flow = findFlow(flowId);
  if (!flow || !findBlock(blockId)) return null;
  const step = { id: newId('s'), blockId, fromId: null, calls: [], action: '', notes: '' };
  flow.steps.push(step);
  markDirty();
  return step;
}

// The children move up to the removed step's parent, so the chain stays connected. A step
// that only looked like it had a parent (itself, or an id that is not in the flow) was a root,
// and its children become roots rather than inherit a link that leads nowhere.
export function removeStep(flowId, stepId) {
  const flow = findFlow(flowId);
  const step = findStep(flowId, stepId);
  if (!flow || !step) return;
  const from = step.fromId;
  const newFrom = from != null && from !== stepId && findStep(flowId, from) ? from : null;
  for (const s of flow.steps) if (s !== step && s.fromId === stepId) s.fromId = newFrom;
  flow.steps.splice(flow.steps.indexOf(step), 1);
  clearSelectionOf('step', stepId);
  markDirty();
}

export function setStepFrom(flowId, stepId, fromId) {
  const from = noneIfEmpty(fromId);
  if (from != null && wouldCycleStep(flowId, stepId, from)) {
    toast('Refused: would create a step cycle');
    return false;
  }
  const step = findStep(flowId, stepId);
  if (!step) return false;
  step.fromId = from;
  markDirty();
  return true;
}

export function setStepCalls(flowId, stepId, calls) {
  setStepField(flowId, stepId, 'calls', calls);
}

export function setStepAction(flowId, stepId, text) {
  setStepField(flowId, stepId, 'action', text);
}

export function setStepNotes(flowId, stepId, text) {
  setStepField(flowId, stepId, 'notes', text);
}

function setStepField(flowId, stepId, field, value) {
  const step = findStep(flowId, stepId);
  if (!step) return;
  step[field] = value;
  markDirty();
}

// ---------------------------------------------------------------------------------------

// A form's "none" choice arrives as an empty string; it means no parent, not a parent named "".
function noneIfEmpty(id) {
  return id == null || id === '' ? null : id;
}

function clearSelectionOf(kind, id) {
  if (selected && selected.kind === kind && selected.id === id) setSelected(null);
}

// In place, so that anyone holding the list sees the change.
function removeWhere(list, pred) {
  let kept = 0;
  for (const item of list) if (!pred(item)) list[kept++] = item;
  const removed = list.length - kept;
  list.length = kept;
  return removed;
}
