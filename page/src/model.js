// The one design in memory, its identifiers and lookups, and the view-only state kept beside
// it. Everything here is plain data; every other module reads and edits these records in place.

export const REF_TYPES = ['struct', 'array', 'map'];
export const NATIVE_TYPES = ['string', 'number', 'bool'];
// The inspector's type list, and the order the type-cycling keys step through.
export const PROP_TYPES = ['string', 'number', 'bool', 'struct', 'array', 'map'];
export const FLOW_COLORS = ['#9fc9a2', '#9fbbe0', '#c0a8dd', '#dfa88f', '#c08532', '#daa35a'];

// Modules import `state` once and keep the reference, so a loaded design is installed by
// replacing the fields of this object, never the object itself (see replaceState).
export const state = {
  project: { title: '', description: '', notes: '' },
  packages: [],
  blocks: [],
  capabilities: [],
  implementations: [],
  flows: [],
};

// Installs a whole design. Missing parts become empty; the counter is left alone, since
// identifiers must stay unique for the life of the page.
export function replaceState(design = {}) {
  const project = design.project ?? {};
  state.project = {
    ...project,
    title: project.title ?? '',
    description: project.description ?? '',
    notes: project.notes ?? '',
  };
  state.packages = design.packages ?? [];
  state.blocks = design.blocks ?? [];
  state.capabilities = design.capabilities ?? [];
  state.implementations = design.implementations ?? [];
  state.flows = design.flows ?? [];
}

// One counter for every prefix, never reset: not by a new document, not by a load.
let nextId = 1;

export function newId(prefix) {
  const id = `${prefix}_${nextId}`;
  nextId += 1;
  return id;
}

export function findBlock(id) {
  return state.blocks.find((b) => b.id === id) ?? null;
}

export function findCap(id) {
  return state.capabilities.find((c) => c.id === id) ?? null;
}

export function findPackage(id) {
  return state.packages.find((p) => p.id === id) ?? null;
}

export function findFlow(id) {
  return state.flows.find((f) => f.id === id) ?? null;
}

// Step ids are unique page-wide, but a step only counts as found within its own flow.
export function findStep(flowId, stepId) {
  const flow = findFlow(flowId);
  if (!flow) return null;
  return flow.steps.find((s) => s.id === stepId) ?? null;
}

// A step id alone does not name its flow, so `step` (like any unknown kind) finds nothing.
export function findNode(kind, id) {
  if (kind === 'block') return findBlock(id);
  if (kind === 'capability') return findCap(id);
  if (kind === 'package') return findPackage(id);
  return null;
}

export function propRefTarget(prop) {
  if (!prop || prop.refId == null) return null;
  return prop.refKind === 'capability' ? findCap(prop.refId) : findBlock(prop.refId);
}

export function propTypeLabel(prop) {
  if (prop.elem) return `${prop.type}(${prop.elem})`;
  if (REF_TYPES.includes(prop.type) && prop.refId != null) {
    const target = propRefTarget(prop);
    if (target) return `${prop.type}(${target.name})`;
  }
  return prop.type ?? '';
}

const METHOD_NAME = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(/;

export function methodNameOf(signature) {
  const m = typeof signature === 'string' ? METHOD_NAME.exec(signature) : null;
  return m ? m[1] : 'method';
}

// View-only state: never serialised, not part of the design.
export const ui = {
  mode: 'arch',
  activeFlowId: null,
  hoverStepId: null,
  collapsed: new Set(),
};

export const view = { tx: 0, ty: 0, scale: 1 };

// null, or { kind, id }; `select` is the one caller that changes it.
export let selected = null;
export function setSelected(value) {
  selected = value ?? null;
}

// A redraw request, not a record of unsaved work. True at start so the first frame draws.
export let dirty = true;
export function markDirty() {
  dirty = true;
}
export function isDirty() {
  return dirty;
}
export function clearDirty() {
  dirty = false;
}
