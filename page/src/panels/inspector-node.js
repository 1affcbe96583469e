// The node panel in architecture mode: a bucket, block or capability and everything about it
// that the canvas cannot edit by dragging.
import { state, markDirty, findBlock, findPackage, propTypeLabel, PROP_TYPES } from '../model.js';
import {
  assignPackage, removeNode, setParent, addImpl, removeImpl, resolveProps, packageMembers,
} from '../edits.js';
import { packageDepEdges } from '../derive.js';
import { el } from './el.js';
import {
  heading, label, note, mono, field, area, list, checkRow, removeButton, addButton, deleteButton,
} from './inspector-ui.js';
import { renderInspector, addPropRow, addMethodRow, focusRowSelect } from './inspector.js';
import { setPropType, propTargetValue, setPropTarget } from './inspector-logic.js';

const NAME_LABELS = { package: 'BUCKET NAME', block: 'BLOCK NAME', capability: 'CAPABILITY NAME' };

export function nodePanel(kind, node) {
  return [
    heading('Inspector'),
    label(NAME_LABELS[kind]),
    field(node.name, (v) => { node.name = v; markDirty(); }, { top: true }),
    kind !== 'package' && bucketChoice(kind, node),
    ...(kind === 'package' ? bucketSection(node) : []),
    ...(kind === 'block' ? blockSection(node) : []),
    ...(kind === 'capability' ? capabilitySection(node) : []),
    label('DESCRIPTION'),
    area(node.description, (v) => { node.description = v; markDirty(); }),
    label('NOTES'),
    area(node.notes, (v) => { node.notes = v; markDirty(); }),
    deleteButton('Delete', () => { removeNode(kind, node.id); renderInspector(); }),
  ].filter(Boolean);
}

function bucketChoice(kind, node) {
  return [
    label('BUCKET'),
    list(state.packages.map((p) => ({ value: p.id, text: p.name })), node.packageId, (id) => {
      assignPackage(kind, node.id, id);
      markDirty();
      renderInspector();
    }),
  ];
}

function bucketSection(pkg) {
  const members = packageMembers(pkg.id);
  const deps = packageDepEdges().filter((d) => d.from === pkg.id);
  return [
    label('MEMBERS'),
    members.length
      ? members.map(({ kind, node }) => mono(`${kind === 'block' ? '▪' : '◇'} ${node.name}`))
      : note('No members. New nodes join the selected bucket.'),
    deps.length > 0 && [
      label('DEPENDS ON'),
      deps.map((d) => mono(`→ ${findPackage(d.to)?.name ?? '?'}${d.circular ? '  ⚠ circular' : ''}`,
        { class: d.circular ? 'circular' : '', title: d.reasons.join('\n') })),
    ],
  ];
}

function capabilitySection(cap) {
  return [
    label('METHODS'),
    cap.methods.map((signature, i) => el('div', { class: 'insp-row' },
      field(signature, (v) => { cap.methods[i] = v; markDirty(); },
        { placeholder: 'draw(): void', cls: 'row-input' }),
      removeButton(() => { cap.methods.splice(i, 1); renderInspector(); markDirty(); }))),
    addButton('+ method', () => addMethodRow()),
  ];
}

// ---------------------------------------------------------------------------------------
// Block section

function blockSection(block) {
  const others = state.blocks.filter((b) => b.id !== block.id);
  const direct = new Set(state.implementations.filter((r) => r.blockId === block.id)
    .map((r) => r.capabilityId));
  const inherited = resolveProps(block.id).filter((p) => p.owner !== block.id);
  return [
    label('EXTENDS'),
    list([{ value: '', text: '— none —' }, ...others.map((b) => ({ value: b.id, text: b.name }))],
      block.parentId ?? '', (id) => {
        setParent(block.id, id || null);
        markDirty();
        renderInspector();
      }),
    label('IMPLEMENTS'),
    state.capabilities.length
      ? state.capabilities.map((c) => checkRow(c.name, direct.has(c.id), (on) => {
        if (on) addImpl(block.id, c.id);
        else removeImpl(block.id, c.id);
        markDirty();
        renderInspector();
      }))
      : note('No capabilities yet.'),
    label('OWN PROPS'),
    block.props.map((p, i) => propRows(block, p, i, others)),
    addButton('+ prop', () => addPropRow()),
    inherited.length > 0 && [
      label('INHERITED'),
      inherited.map((p) => mono(`${p.name}: ${propTypeLabel(p)}  ← ${findBlock(p.owner)?.name ?? '?'}`)),
    ],
  ];
}

// A type read from a document that the list does not know shows as a hidden entry of its
// own, so merely showing the list never changes the stored type.
function typeOptions(type) {
  const known = PROP_TYPES.map((t) => ({ value: t, text: t }));
  return PROP_TYPES.includes(type) ? known : [{ value: type, text: type, hidden: true }, ...known];
}

function propRows(block, p, i, others) {
  const row = el('div', { class: 'insp-row' },
    field(p.name, (v) => { p.name = v; markDirty(); }, { placeholder: 'name', cls: 'row-input' }),
    list(typeOptions(p.type), p.type, (type) => {
      setPropType(p, type);
      renderInspector();
      markDirty();
      focusRowSelect(i);
    }, 'row-select'),
    removeButton(() => { block.props.splice(i, 1); renderInspector(); markDirty(); }));
  if (!['struct', 'array', 'map'].includes(p.type)) return row;
  const collection = p.type !== 'struct';
  const options = [
    { value: '', text: collection ? '— plain —' : '— pick block —' },
    ...(collection ? ['string', 'number', 'bool'].map((t) => ({ value: t, text: t })) : []),
    ...others.map((b) => ({ value: `block:${b.id}`, text: b.name })),
    ...state.capabilities.map((c) => ({ value: `capability:${c.id}`, text: `◇ ${c.name}` })),
  ];
  const ofRow = el('div', { class: 'of-row' },
    el('span', { class: 'of-text' }, '↳ of'),
    list(options, propTargetValue(p), (value) => { setPropTarget(p, value); markDirty(); }));
  return [row, ofRow];
}
