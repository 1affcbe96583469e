// The toolbar across the top: the product mark, the design's title, the architecture/flow
// switch with the flow picker and Step button, the add and collapse buttons, and, in a plain
// browser, the document buttons (the desktop shell offers those in its native menu). It also
// keeps the hint line under the canvas in step with the mode.
import { state, ui, selected, markDirty, findFlow } from '../model.js';
import { addBlock, addCapability, addPackage, addFlow, addStep } from '../edits.js';
import { serializeMarkdown } from '../markdown.js';
import { serializeBrief } from '../brief.js';
import { toast } from '../notify.js';
import { IN_SHELL } from '../shell/bridge.js';
import { downloadText } from '../shell/files.js';
import { NODE_W, screenToWorld } from '../canvas/geometry.js';
import { surface } from '../canvas/surface.js';
import { select, setCanvasHooks } from '../canvas/interaction.js';
import { renderInspector, setInspector, focusNameInput } from './inspector.js';
import { el } from './el.js';
import { ICONS } from './toolbar-icons.js';
import { defaultNodeName, newFlowName, allCollapsed, HINTS, exportFileName } from './toolbar-logic.js';
import { mountShortcuts, shortcutsOpen, toggleShortcuts, closeShortcuts } from './toolbar-shortcuts.js';
import { newDocument, importFromChooser } from '../lifecycle.js';

export { toggleShortcuts, closeShortcuts, shortcutsOpen } from './toolbar-shortcuts.js';

export const IMPORT_ACCEPT = '.md,.markdown,text/markdown,text/plain';

const byId = (id) => document.getElementById(id);

function button(id, label, attrs = {}, iconNode = null) {
  return el('button', { id, class: 'btn', type: 'button', ...attrs }, iconNode, label);
}

export function mountToolbar(toolbar = document.querySelector('.toolbar')) {
  const dragRegion = IN_SHELL || null;
  if (dragRegion) toolbar.setAttribute('data-drag-region', '');
  toolbar.replaceChildren(
    el('div', { class: 'brand', 'data-drag-region': dragRegion, 'aria-label': 'Tamblet' }),
    el('input', {
      id: 'proj-title', class: 'proj-title', type: 'text', placeholder: 'Untitled project',
      spellcheck: 'false', autocomplete: 'off', value: state.project.title,
      oninput: (e) => { state.project.title = e.target.value; },
    }),
    el('div', { class: 'mode-switch' },
      button('btn-mode-arch', 'Arch', { class: 'btn mode-btn', title: 'Architecture view (A)', onclick: () => setMode('arch') }),
      button('btn-mode-flow', 'Flow', { class: 'btn mode-btn', title: 'Flow view (F)', onclick: () => setMode('flow') })),
    el('div', { id: 'flow-pick', class: 'flow-pick' },
      el('button', {
        id: 'flow-pick-btn', class: 'btn flow-pick-btn', type: 'button', title: 'Active flow',
        onclick: () => byId('flow-menu').hidden = !byId('flow-menu').hidden,
      }, el('span', { class: 'flow-dot' }), el('span', { class: 'flow-name' }), el('span', { class: 'flow-caret' }, '▾')),
      el('div', { id: 'flow-menu', class: 'flow-menu', hidden: true })),
    el('div', { class: 'spacer', 'data-drag-region': dragRegion }),
    button('btn-add-step', 'Step', { title: 'Add a step (needs a selected block)', onclick: addStepClicked }, ICONS.step()),
    button('btn-add-block', 'Block', { title: 'Add a block', onclick: () => addNode('block') }, ICONS.block()),
    button('btn-add-cap', 'Capability', { title: 'Add a capability', onclick: () => addNode('capability') }, ICONS.capability()),
    button('btn-add-pkg', 'Bucket', { title: 'Add a bucket', onclick: () => addNode('package') }, ICONS.bucket()),
    el('button', { id: 'btn-collapse-all', class: 'btn icon-btn', type: 'button', onclick: collapseAllClicked }),
    button('btn-new', 'New', { class: 'btn doc-btn', title: 'New empty document (⌘N)', onclick: () => newDocument() }),
    el('label', { id: 'btn-import-wrap', class: 'btn doc-btn' },
      'Import .md',
      el('input', {
        id: 'file-import', type: 'file', accept: IMPORT_ACCEPT, hidden: true,
        onchange: (e) => importFromChooser(e.target),
      })),
    button('btn-export', 'Export .md', { class: 'btn doc-btn', onclick: exportDocument }),
    button('btn-export-brief', 'Export Brief', {
      class: 'btn doc-btn', title: 'LLM-optimized: no positions, resolved views, reverse refs', onclick: exportBrief,
    }),
    button('btn-help', '?', { class: 'btn icon-btn', title: 'Keyboard shortcuts (?)', onclick: () => toggleShortcuts() }),
  );
  // Any click outside the picker closes its menu.
  document.addEventListener('click', (e) => {
    const pick = byId('flow-pick');
    if (pick && !pick.contains(e.target)) byId('flow-menu').hidden = true;
  });
  mountShortcuts();
  setCanvasHooks({
    setMode, toggleCollapse, refreshStepButton, shortcutsOpen, toggleShortcuts, closeShortcuts, addNode,
  });
  renderToolbar();
}

// ---------------------------------------------------------------------------------------
// Modes

export function setMode(mode) {
  if (ui.mode === mode) return;
  ui.mode = mode;
  markDirty();
  renderToolbar();
  renderInspector();
  refreshHint();
}

export function renderToolbar() {
  const flow = ui.mode === 'flow';
  byId('btn-mode-arch')?.classList.toggle('active', !flow);
  byId('btn-mode-flow')?.classList.toggle('active', flow);
  for (const id of ['btn-add-block', 'btn-add-cap', 'btn-add-pkg', 'btn-collapse-all']) {
    const node = byId(id);
    if (node) node.hidden = flow;
  }
  for (const id of ['flow-pick', 'btn-add-step']) {
    const node = byId(id);
    if (node) node.hidden = !flow;
  }
  if (!flow && byId('flow-menu')) byId('flow-menu').hidden = true;
  // The desktop shell's native menu stands in for the document buttons.
  for (const node of document.querySelectorAll('.toolbar .doc-btn')) node.hidden = IN_SHELL;
  if (flow) refreshFlowPick();
  refreshStepButton();
  refreshCollapseBtn();
}

export function refreshHint() {
  const hint = byId('hint');
  if (hint) hint.textContent = HINTS[ui.mode] ?? HINTS.arch;
}

export function setTitleField(text) {
  const field = byId('proj-title');
  if (field) field.value = text ?? '';
}

// ---------------------------------------------------------------------------------------
// The flow picker and the Step button

export function refreshFlowPick() {
  if (!findFlow(ui.activeFlowId)) ui.activeFlowId = state.flows[0]?.id ?? null;
  const active = findFlow(ui.activeFlowId);
  const pickBtn = byId('flow-pick-btn');
  const menu = byId('flow-menu');
  if (!pickBtn || !menu) return;
  pickBtn.querySelector('.flow-dot').style.background = active ? active.color : 'transparent';
  pickBtn.querySelector('.flow-name').textContent = active ? active.name : 'No flows';
  menu.replaceChildren(
    ...state.flows.map((f) => el('button', {
      type: 'button', class: `flow-item${f.id === ui.activeFlowId ? ' active' : ''}`, 'data-flow-id': f.id,
      onclick: () => chooseFlow(f.id),
    }, el('span', { class: 'flow-dot', style: `background:${f.color}` }), el('span', {}, f.name))),
    state.flows.length > 0 && el('div', { class: 'flow-sep' }),
    el('button', { type: 'button', class: 'flow-item flow-new', onclick: newFlowClicked }, '＋ New flow'),
  );
}

function chooseFlow(id) {
  ui.activeFlowId = id;
  afterFlowChange();
}

function newFlowClicked() {
  ui.activeFlowId = addFlow(newFlowName(state)).id;
  afterFlowChange();
}

function afterFlowChange() {
  markDirty();
  refreshFlowPick();
  refreshStepButton();
  renderInspector();
  byId('flow-menu').hidden = true;
}

const canAddStep = () => Boolean(findFlow(ui.activeFlowId)) && selected?.kind === 'block';

export function refreshStepButton() {
  const btn = byId('btn-add-step');
  if (btn) btn.disabled = !canAddStep();
}

function addStepClicked() {
  if (!canAddStep()) return;
  const step = addStep(ui.activeFlowId, selected.id);
  if (step) select('step', step.id);
}

// ---------------------------------------------------------------------------------------
// Adding nodes at the centre of the view

const ADDERS = { block: addBlock, capability: addCapability, package: addPackage };

export function addNode(kind) {
  const centre = screenToWorld(surface.width / 2, surface.height / 2);
  const node = ADDERS[kind](defaultNodeName(kind, state), centre.x - NODE_W / 2, centre.y - 30);
  select(kind, node.id);
  setInspector(true);
  focusNameInput();
  return node;
}

// ---------------------------------------------------------------------------------------
// Collapse controls

export function refreshCollapseBtn() {
  const btn = byId('btn-collapse-all');
  if (!btn) return;
  const all = allCollapsed(state.packages, ui.collapsed);
  btn.title = all ? 'Show all bucket contents' : 'Collapse all buckets (focus on cross-bucket links)';
  btn.dataset.state = all ? 'closed' : 'open';
  btn.replaceChildren(ICONS.eye(!all));
}

function collapseAllClicked() {
  if (allCollapsed(state.packages, ui.collapsed)) ui.collapsed.clear();
  else for (const p of state.packages) ui.collapsed.add(p.id);
  markDirty();
  refreshCollapseBtn();
}

export function toggleCollapse(pkgId) {
  if (ui.collapsed.has(pkgId)) ui.collapsed.delete(pkgId);
  else ui.collapsed.add(pkgId);
  markDirty();
  refreshCollapseBtn();
}

// ---------------------------------------------------------------------------------------
// Exports (browser only; the shell exports from its menu)

function exportDocument() {
  const name = exportFileName(state.project.title);
  downloadText(name, serializeMarkdown());
  toast(`Exported ${name}`);
}

function exportBrief() {
  const name = exportFileName(state.project.title, true);
  downloadText(name, serializeBrief());
  toast(`Exported ${name}`);
}
