// The brief: a one-way rendering of the design for language models and human readers. No
// positions; every block as it resolves, with reverse references, the derived bucket
// dependencies and each flow as a numbered walkthrough. It is never read back.
import { state, methodNameOf, propRefTarget, REF_TYPES } from './model.js';
import { designIndex, resolveProps, resolveCapabilities } from './edits.js';
import { flowLabels, packageDepEdges } from './derive.js';
import { nameOrder, codeOrder } from './markdown.js';

export function slugify(s) {
  const slug = String(s ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  return slug || 'tamblet';
}

export function formatBriefProp(prop) {
  return `\`${briefPropText(prop, null)}\``;
}

function briefPropText(prop, lookup) {
  if (prop.elem) {
    return prop.type === 'array' ? `${prop.name}: ${prop.elem}[]` : `${prop.name}: map<${prop.elem}>`;
  }
  if (REF_TYPES.includes(prop.type) && prop.refId != null) {
    // A removed target leaves the type word in its place: "x: struct".
    const target = refTarget(prop, lookup);
    const name = target ? target.name : prop.type;
    if (prop.type === 'array') return `${prop.name}: ${name}[]`;
    if (prop.type === 'map') return `${prop.name}: map<${name}>`;
    return `${prop.name}: ${name}`;
  }
  return `${prop.name}: ${prop.type}`;
}

// Without a pass's index, the model's own lookup.
function refTarget(prop, lookup) {
  if (!lookup) return propRefTarget(prop);
  if (prop.refId == null) return null;
  return prop.refKind === 'capability' ? lookup.cap(prop.refId) : lookup.block(prop.refId);
}

function isRefProp(prop) {
  return REF_TYPES.includes(prop.type) && prop.refId != null;
}

export function serializeBrief() {
  const lookup = designIndex();
  const ctx = {
    lookup,
    usedBy: usedByTexts(lookup),
    capLinks: capabilityLinks(lookup),
    typeRefs: typeRefsOf(),
    fmt: (p) => `\`${briefPropText(p, lookup)}\``,
  };
  const p = state.project ?? {};
  const out = [`# ${p.title || 'Tamblet'}`, ''];
  if (p.description) out.push(p.description, '');
  if (p.notes) out.push(p.notes, '');

  const caps = nameOrder(state.capabilities);
  const blocks = nameOrder(state.blocks);

  out.push('## Contents', '');
  if (state.packages.length) out.push(`- **Buckets:** ${state.packages.map((b) => b.name).join(', ')}`);
  if (caps.length) out.push(`- **Capabilities:** ${caps.map((c) => c.name).join(', ')}`);
  if (blocks.length) out.push(`- **Blocks:** ${blocks.map((b) => b.name).join(', ')}`);
  out.push('');

  if (state.packages.length) {
    out.push('## Buckets', '');
    const bucketById = firstById(state.packages);
    const depsFrom = new Map();
    for (const dep of packageDepEdges()) {
      if (!depsFrom.has(dep.from)) depsFrom.set(dep.from, []);
      depsFrom.get(dep.from).push(dep);
    }
    const members = new Map();
    for (const node of [...state.blocks, ...state.capabilities]) {
      if (!members.has(node.packageId)) members.set(node.packageId, []);
      members.get(node.packageId).push(node.name);
    }
    for (const bucket of state.packages) {
      entryHead(out, bucket.name, bucket.description);
      const names = members.get(bucket.id);
      if (names) out.push(`- members: ${codeOrder(names).join(', ')}`);
      for (const dep of depsFrom.get(bucket.id) ?? []) {
        const to = bucketById.get(dep.to);
        const warn = dep.circular ? ' ⚠ CIRCULAR' : '';
        out.push(`- depends on ${to ? to.name : '?'}${warn}: ${dep.reasons.join('; ')}`);
      }
      out.push('');
    }
  }

  if (caps.length) {
    out.push('## Capabilities', '');
    for (const cap of caps) writeCapability(out, cap, ctx);
  }
  if (blocks.length) {
    out.push('## Blocks', '');
    for (const block of blocks) writeBlock(out, block, ctx);
  }
  if (state.flows.length) {
    out.push('## Flows', '');
    for (const flow of state.flows) writeFlow(out, flow, lookup);
  }

  return `${out.join('\n').replace(/\n{3,}/g, '\n\n').trimEnd()}\n`;
}

function entryHead(out, heading, description) {
  out.push(`### ${heading}`);
  if (description) out.push(description, '');
}

function firstById(list) {
  const m = new Map();
  for (const r of list) if (!m.has(r.id)) m.set(r.id, r);
  return m;
}

function writeCapability(out, cap, { capLinks, typeRefs }) {
  entryHead(out, cap.name, cap.description);
  for (const sig of cap.methods ?? []) out.push(`- \`${sig}\``);
  const refs = typeRefs(cap);
  if (refs.length) out.push(`- references: ${refs.map((node) => node.name).join(', ')}`);
  const implementers = capLinks.implementers.get(cap.id);
  if (implementers) out.push(`- implemented by: ${codeOrder(implementers).join(', ')}`);
  const referrers = capLinks.referrers.get(cap.id);
  if (referrers) out.push(`- referenced by: ${codeOrder(referrers).join(', ')}`);
  out.push('');
}

// Who implements each capability directly, and which block props refer to it, gathered in one
// pass rather than once per capability.
function capabilityLinks(lookup) {
  const implementers = new Map();
  for (const r of state.implementations) {
    const block = lookup.block(r.blockId);
    if (!block) continue;
    if (!implementers.has(r.capabilityId)) implementers.set(r.capabilityId, []);
    implementers.get(r.capabilityId).push(block.name);
  }
  const referrers = new Map();
  for (const b of state.blocks) {
    for (const p of b.props ?? []) {
      if (!isRefProp(p) || p.refKind !== 'capability') continue;
      if (!referrers.has(p.refId)) referrers.set(p.refId, new Set());
      referrers.get(p.refId).add(`${b.name}.${p.name}`);
    }
  }
  return { implementers, referrers };
}

// methodTypeRefs for every capability of one pass, with the name table built once instead of
// once per capability. Each capability's table holds every other capability by name, then
// every block, later entries winning; keeping the last two capabilities of each name answers
// for the capability that asks, which must not find itself.
function typeRefsOf() {
  const blocks = new Map();
  const capsLast = new Map();
  const capsPrev = new Map();
  for (const c of state.capabilities) {
    if (capsLast.has(c.name)) capsPrev.set(c.name, capsLast.get(c.name));
    capsLast.set(c.name, c);
  }
  for (const b of state.blocks) blocks.set(b.name, b);
  return (cap) => {
    const found = [];
    const seen = new Set();
    for (const sig of cap.methods ?? []) {
      if (typeof sig !== 'string') continue;
      for (const [word] of sig.matchAll(IDENTIFIER)) {
        let node = blocks.get(word);
        if (!node) {
          node = capsLast.get(word);
          if (node === cap) node = capsPrev.get(word);
        }
        if (!node || seen.has(node)) continue;
        seen.add(node);
        found.push(node);
      }
    }
    return found;
  };
}

function writeBlock(out, block, { lookup, usedBy, fmt }) {
  const adornments = [];
  const parent = block.parentId == null ? null : lookup.block(block.parentId);
  if (parent) adornments.push(`extends ${parent.name}`);
  const direct = [];
  for (const r of lookup.implsOf(block.id)) {
    const cap = lookup.cap(r.capabilityId);
    if (cap) direct.push(cap.name);
  }
  if (direct.length) adornments.push(`implements ${codeOrder(direct).join(', ')}`);
  entryHead(out, adornments.length ? `${block.name} — ${adornments.join(', ')}` : block.name,
    block.description);

  const props = resolveProps(block.id, lookup);
  const own = props.filter((p) => p.owner === block.id);
  if (block.parentId != null) {
    if (own.length) out.push(`- own props: ${own.map(fmt).join(', ')}`);
    const groups = new Map(); // owner → texts, in order of the owner's first appearance
    for (const p of props) {
      if (p.owner === block.id) continue;
      if (!groups.has(p.owner)) groups.set(p.owner, []);
      groups.get(p.owner).push(fmt(p));
    }
    if (groups.size) {
      const parts = [...groups].map(([owner, texts]) => {
        const from = lookup.block(owner);
        return `${texts.join(', ')} (from ${from ? from.name : '?'})`;
      });
      out.push(`- inherited props: ${parts.join('; ')}`);
    }
  } else if (own.length) {
    out.push(`- props: ${own.map(fmt).join(', ')}`);
  }

  for (const { cap } of resolveCapabilities(block.id, lookup)) {
    if (!cap.methods?.length) continue;
    out.push(`- methods (via ${cap.name}): ${cap.methods.map((s) => `\`${s}\``).join(', ')}`);
  }

  const refs = [];
  for (const p of block.props ?? []) {
    if (!isRefProp(p) || p.refId === block.id) continue;
    const target = refTarget(p, lookup);
    if (target) refs.push(`${target.name} (via ${p.name})`);
  }
  if (refs.length) out.push(`- references: ${refs.join(', ')}`);

  const users = usedBy(block);
  if (users.length) out.push(`- used by: ${users.join(', ')}`);
  out.push('');
}

const IDENTIFIER = /[A-Za-z_][A-Za-z0-9_]*/g;

// Who uses each block: block props that target it, and signatures that name it. Gathered in
// one pass over the design rather than once per block; each text once, in code order.
function usedByTexts(lookup) {
  const byBlockId = new Map();
  const add = (blockId, text) => {
    if (!byBlockId.has(blockId)) byBlockId.set(blockId, new Set());
    byBlockId.get(blockId).add(text);
  };
  for (const b of state.blocks) {
    for (const p of b.props ?? []) {
      if (isRefProp(p) && p.refKind !== 'capability' && lookup.block(p.refId)) {
        add(p.refId, `${b.name}.${p.name}`);
      }
    }
  }
  const signatureUses = new Map(); // identifier → texts
  for (const cap of state.capabilities) {
    for (const sig of cap.methods ?? []) {
      if (typeof sig !== 'string') continue;
      const text = `${cap.name}.${methodNameOf(sig)}`;
      for (const [word] of sig.matchAll(IDENTIFIER)) {
        if (!signatureUses.has(word)) signatureUses.set(word, new Set());
        signatureUses.get(word).add(text);
      }
    }
  }
  return (block) => {
    const texts = new Set(byBlockId.get(block.id));
    for (const t of signatureUses.get(block.name) ?? []) texts.add(t);
    return codeOrder(texts);
  };
}

function writeFlow(out, flow, lookup) {
  entryHead(out, flow.name, flow.description);
  const steps = flow.steps ?? [];
  const labels = flowLabels(flow);
  const byId = firstById(steps);
  const children = new Map();
  for (const s of steps) {
    const parent = s.fromId == null ? null : byId.get(s.fromId);
    if (!parent) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(s);
  }
  for (const [id, label] of labels) {
    const step = byId.get(id);
    const block = lookup.block(step.blockId);
    let line = `${label}. [${block ? block.name : '?'}]`;
    if (step.action) line += ` ${step.action}`;
    const calls = [];
    for (const call of step.calls ?? []) {
      const text = callText(call, lookup);
      if (text != null) calls.push(text);
    }
    if (calls.length) line += ` (calls: ${calls.join(', ')})`;
    const kids = children.get(step);
    if (kids) line += ` -> ${kids.map((k) => labels.get(k.id)).join(', ')}`;
    if (step.notes) line += ` (note: ${step.notes})`;
    out.push(line);
  }
  out.push('');
}

// flowCallLabel, with the capability found through the pass's index.
function callText(call, lookup) {
  if (typeof call.raw === 'string') return call.raw;
  const cap = call.capabilityId == null ? null : lookup.cap(call.capabilityId);
  if (!cap) return null;
  return call.method != null ? `${cap.name}.${call.method}` : cap.name;
}
