// The inspector column on the right: it shows the one thing that the selection and the mode
// call for, is rebuilt whole after every structural change, and carries the keyboard entry
// of props and methods. Hiding it gives the canvas the room.
import {
  state, ui, selected, setSelected, markDirty, findBlock, findCap, findFlow, findNode,
  FLOW_COLORS, PROP_TYPES,
} from '../model.js';
import { removeFlow } from '../edits.js';
import { resizeCanvas } from '../canvas/surface.js';
import * as toolbar from './toolbar.js';
import { el } from './el.js';
import { heading, label, note, field, area, deleteButton } from './inspector-ui.js';
import { nodePanel } from './inspector-node.js';
import { stepPanel } from './inspector-step.js';
import { setPropType, stepPropType } from './inspector-logic.js';

export function mountInspector() {
  document.getElementById('inspector-collapse').addEventListener('click', () => setInspector(false));
  document.getElementById('inspector-tab').addEventListener('click', () => setInspector(true));
  document.getElementById('inspector-body').addEventListener('keydown', (e) => {
    if (inspectorKey(e)) e.stopPropagation();
  });
}

// The canvas is resized in the same action, so it never draws stretched at the old size.
export function setInspector(open) {
  document.body.classList.toggle('inspector-collapsed', !open);
  resizeCanvas();
  markDirty();
}

const body = () => document.getElementById('inspector-body');

export function renderInspector() {
  const root = body();
  if (!root) return;
  // Panels are nested lists with optional parts left as false, as `el` takes its children.
  root.replaceChildren(...panelFor().flat(Infinity).filter((part) => part instanceof Node));
}

// A selection whose thing is gone is dropped here, so the panel never shows a dead record.
function panelFor() {
  const sel = selected;
  if (sel?.kind === 'step') {
    const parts = stepPanel(sel.id);
    if (parts) return parts;
    setSelected(null);
  } else if (sel) {
    const node = findNode(sel.kind, sel.id);
    if (node) return ui.mode === 'flow' ? readOnlyPanel(node) : nodePanel(sel.kind, node);
    setSelected(null);
  }
  return ui.mode === 'flow' ? flowPanel() : projectPanel();
}

function projectPanel() {
  const p = state.project;
  return [
    heading('Project'),
    label('TITLE'),
    field(p.title, (v) => { p.title = v; toolbar.setTitleField(v); markDirty(); },
      { placeholder: 'Untitled project', top: true }),
    label('DESCRIPTION'),
    area(p.description, (v) => { p.description = v; markDirty(); }),
    label('NOTES'),
    area(p.notes, (v) => { p.notes = v; markDirty(); }),
    note('Click a node to edit it, or use the toolbar to add one.'),
  ];
}

// The toolbar's flow picker may not be built yet; refreshing it is then a no-op.
function refreshFlowPick() {
  toolbar.refreshFlowPick?.();
}

function flowPanel() {
  const flow = findFlow(ui.activeFlowId);
  if (!flow) return [heading('Flow'), note('No flow selected. Create one from the toolbar.')];
  return [
    heading('Flow'),
    label('NAME'),
    field(flow.name, (v) => { flow.name = v; markDirty(); refreshFlowPick(); }, { top: true }),
    label('COLOR'),
    el('div', { class: 'swatches' }, FLOW_COLORS.map((color) => el('button', {
      type: 'button', class: color === flow.color ? 'swatch active' : 'swatch', title: color,
      style: `background: ${color}`,
      onclick: () => { flow.color = color; markDirty(); refreshFlowPick(); renderInspector(); },
    }))),
    label('DESCRIPTION'),
    area(flow.description, (v) => { flow.description = v; markDirty(); }),
    deleteButton('Delete flow', () => {
      removeFlow(flow.id);
      toolbar.renderToolbar();
      renderInspector();
    }),
  ];
}

function readOnlyPanel(node) {
  return [heading(node.name, true), note('Architecture is read-only in Flow mode. Switch to Arch to edit.')];
}

// ---------------------------------------------------------------------------------------
// Fast keyboard entry

function selectedInArch(kind) {
  if (ui.mode !== 'arch' || selected?.kind !== kind) return null;
  return kind === 'block' ? findBlock(selected.id) : findCap(selected.id);
}

export function addPropRow() {
  const block = selectedInArch('block');
  if (!block) return false;
  block.props.push({ name: '', type: 'string', elem: null, refId: null, refKind: null });
  renderInspector();
  markDirty();
  focusRowInput(-1);
  return true;
}

export function addMethodRow() {
  const cap = selectedInArch('capability');
  if (!cap) return false;
  cap.methods.push('');
  renderInspector();
  markDirty();
  focusRowInput(-1);
  return true;
}

// Row text fields: prop names of a block, signatures of a capability. Check-box rows and
// "↳ of" rows hold none, so indices match the block's own props.
const rowInputs = () => [...(body()?.querySelectorAll('.insp-row .row-input') ?? [])];
const rows = () => [...(body()?.querySelectorAll('.insp-row') ?? [])];
const pick = (items, index) => items[index < 0 ? items.length + index : index];

export function focusRowInput(index) {
  const input = pick(rowInputs(), index);
  if (!input) return;
  input.focus();
  input.select();
}

export function focusNameInput() {
  const input = body()?.querySelector('input[type="text"]');
  if (!input) return;
  input.focus();
  input.select();
}

export function focusRowSelect(index) {
  pick(rows(), index)?.querySelector('select')?.focus();
}

export function cyclePropType(input, dir) {
  const block = selectedInArch('block');
  if (!block) return;
  const index = rowInputs().indexOf(input);
  const prop = block.props[index];
  if (!prop) return;
  setPropType(prop, stepPropType(prop.type, dir));
  renderInspector();
  markDirty();
  focusRowInput(index);
}

// Up and Down on a focused type list step one entry and apply at once, like the list itself
// would, but without leaving it to the toolkit whether a closed list reports the change.
function stepTypeList(select, dir) {
  const block = selectedInArch('block');
  const index = rows().findIndex((row) => row.contains(select));
  const prop = block?.props[index];
  if (!prop) return;
  const at = PROP_TYPES.indexOf(prop.type);
  const next = PROP_TYPES[Math.min(PROP_TYPES.length - 1, Math.max(0, at + dir))];
  if (next === prop.type) return;
  setPropType(prop, next);
  renderInspector();
  markDirty();
  focusRowSelect(index);
}

// Keys inside the panel's body; true when the key was used here (its default then suppressed).
// A key already handled elsewhere is left alone, so a second caller cannot act twice.
export function inspectorKey(e) {
  if (e.defaultPrevented) return false;
  const target = e.target;
  const used = keyEffect(e, target);
  if (!used) return false;
  e.preventDefault();
  used();
  return true;
}

function keyEffect(e, target) {
  const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
  const isRowInput = target.classList?.contains('row-input');
  if (e.key === 'Enter' && plain && target.classList?.contains('insp-top')) {
    return () => {
      if (addPropRow() || addMethodRow()) return;
      leaveField();
    };
  }
  if (e.key === 'Enter' && plain && isRowInput) {
    return () => {
      if (addMethodRow()) return;
      focusRowSelect(rowInputs().indexOf(target));
    };
  }
  if (target.classList?.contains('row-select') && plain) {
    if (e.key === 'Enter') return () => { addPropRow(); };
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      return () => stepTypeList(target, e.key === 'ArrowUp' ? -1 : 1);
    }
  }
  if (isRowInput && e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')
    && selectedInArch('block')) {
    return () => cyclePropType(target, e.key === 'ArrowUp' ? -1 : 1);
  }
  if (e.key === 'Escape') return leaveField;
  return null;
}

// The focus goes back to the page, where the canvas keys work again.
function leaveField() {
  document.activeElement?.blur?.();
}
