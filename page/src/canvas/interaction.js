// Pointer and keyboard input on the canvas: the selection, the one drag in progress (pan,
// move, link or step chain), the wheel zoom, the overflow tooltip, the node search box and
// the canvas keys. Handlers change the design or the view and mark dirty; the next frame
// draws. What lies under the pointer and what a drop means live in interaction-rules.js.
import { ui, view, selected, setSelected, findNode, markDirty } from '../model.js';
import { removeNode, removeStep, setStepFrom } from '../edits.js';
import { screenToWorld } from './geometry.js';
import { dragLink, setDragLink } from './draw.js';
import { stepLink, setStepLink } from './flow.js';
import { setSearchQuery } from './search.js';
import { nodeLines, nodeOverflows } from './text.js';
import { surface } from './surface.js';
import { renderInspector, setInspector } from '../panels/inspector.js';
import {
  nodeAt, handleAt, bucketEyeAt, stepAt, zoomAt, movedPastThreshold, tipPosition,
  stepLinkDrop, tryConnect,
} from './interaction-rules.js';

export {
  nodeAt, handleAt, bucketEyeAt, stepAt, zoomAt, tipPosition, stepLinkDrop, tryConnect,
} from './interaction-rules.js';

// What the canvas asks of the toolbar and the inspector. Those panels install their own
// versions with setCanvasHooks; until they do, the mode and collapse switches change the
// view state alone and the rest do nothing.
const hooks = {
  toggleCollapse(pkgId) {
    if (ui.collapsed.has(pkgId)) ui.collapsed.delete(pkgId);
    else ui.collapsed.add(pkgId);
    markDirty();
  },
  setMode(mode) {
    if (ui.mode === mode) return;
    ui.mode = mode;
    markDirty();
    renderInspector();
  },
  refreshStepButton() {},
  shortcutsOpen: () => false,
  toggleShortcuts() {},
  closeShortcuts() {},
  addNode: null, // kind → adds, selects and focuses a new node (the toolbar's add buttons)
  addPropRow: () => false,
  addMethodRow: () => false,
  inspectorKey() {}, // the inspector's own keyboard flow, given the key event
};
export function setCanvasHooks(partial) {
  Object.assign(hooks, partial);
}

// The drag in progress, or null: { mode: 'pan' | 'move' | 'link' | 'steplink', ... }.
export let drag = null;
export let spaceDown = false;

// The one way to change the selection. `select(null)` selects nothing.
export function select(kind, id) {
  setSelected(kind == null ? null : { kind, id });
  markDirty();
  renderInspector();
  hooks.refreshStepButton();
}

let canvas = null;

export function mountInteraction(element = surface.canvas) {
  canvas = element;
  canvas.addEventListener('mousedown', onPress);
  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('mouseleave', () => hideNodeTip());
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onRelease);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  searchBox()?.addEventListener('input', (e) => {
    setSearchQuery(e.target.value);
    markDirty();
  });
}

// Relative to the canvas's top-left corner, in CSS pixels; valid outside the canvas too,
// since drags follow the pointer over the whole window.
export function canvasPos(e) {
  const box = canvas.getBoundingClientRect();
  return { x: e.clientX - box.left, y: e.clientY - box.top };
}

function setCursor(shape) {
  canvas.style.cursor = shape;
}

// ---------------------------------------------------------------------------------------
// Pointer

function onPress(e) {
  const s = canvasPos(e);
  const w = screenToWorld(s.x, s.y);
  hideNodeTip();
  if (ui.hoverStepId != null) {
    ui.hoverStepId = null;
    markDirty();
  }
  // A press replaces any drag in progress, and with it that drag's preview.
  drag = null;
  if (dragLink || stepLink) {
    setDragLink(null);
    setStepLink(null);
    markDirty();
  }
  if (e.button === 1 || (e.button === 0 && spaceDown)) {
    drag = { mode: 'pan', sx: s.x, sy: s.y, otx: view.tx, oty: view.ty };
    setCursor('grabbing');
    e.preventDefault();
    return;
  }
  if (e.button !== 0) return;
  if (ui.mode === 'flow') {
    const stepId = stepAt(w.x, w.y);
    if (stepId != null) {
      drag = { mode: 'steplink', stepId, sx: s.x, sy: s.y, moved: false };
      return;
    }
  } else {
    const eye = bucketEyeAt(w.x, w.y);
    if (eye != null) {
      hooks.toggleCollapse(eye);
      return;
    }
    const handle = handleAt(w.x, w.y);
    if (handle) {
      drag = { mode: 'link', kind: handle.kind, id: handle.id };
      setDragLink({ kind: handle.kind, id: handle.id, mx: w.x, my: w.y });
      markDirty();
      return;
    }
  }
  const hit = nodeAt(w.x, w.y);
  if (!hit) {
    select(null);
    return;
  }
  select(hit.kind, hit.id);
  const node = findNode(hit.kind, hit.id);
  drag = { mode: 'move', kind: hit.kind, id: hit.id, ox: w.x - node.x, oy: w.y - node.y };
}

function onMove(e) {
  if (!canvas) return;
  const s = canvasPos(e);
  if (!drag) {
    if (e.target === canvas) hover(s);
    return;
  }
  hideNodeTip();
  const w = screenToWorld(s.x, s.y);
  if (drag.mode === 'pan') {
    view.tx = drag.otx + (s.x - drag.sx);
    view.ty = drag.oty + (s.y - drag.sy);
    markDirty();
  } else if (drag.mode === 'move') {
    const node = findNode(drag.kind, drag.id);
    if (!node) return;
    node.x = w.x - drag.ox;
    node.y = w.y - drag.oy;
    markDirty();
  } else if (drag.mode === 'link') {
    setDragLink({ kind: drag.kind, id: drag.id, mx: w.x, my: w.y });
    markDirty();
  } else if (drag.mode === 'steplink') {
    if (!drag.moved && movedPastThreshold(drag.sx, drag.sy, s.x, s.y)) drag.moved = true;
    if (!drag.moved) return;
    setStepLink({ stepId: drag.stepId, mx: w.x, my: w.y });
    markDirty();
  }
}

// In architecture mode hover never redraws: the tooltip and the pointer shape are not part
// of the drawing. In flow mode only a change of the hovered step does.
function hover(s) {
  const w = screenToWorld(s.x, s.y);
  if (ui.mode === 'flow') {
    hideNodeTip();
    const stepId = stepAt(w.x, w.y);
    if (stepId !== ui.hoverStepId) {
      ui.hoverStepId = stepId;
      markDirty();
    }
    if (stepId != null) setCursor('pointer');
    else setCursor(nodeAt(w.x, w.y) ? 'move' : idleCursor());
    return;
  }
  const hit = nodeAt(w.x, w.y);
  if (hit && nodeOverflows(surface.ctx, hit.kind, hit.id)) showNodeTip(hit, s);
  else hideNodeTip();
  if (bucketEyeAt(w.x, w.y) != null) setCursor('pointer');
  else if (handleAt(w.x, w.y)) setCursor('crosshair');
  else if (hit) setCursor('move');
  else setCursor(idleCursor());
}

const idleCursor = () => (spaceDown ? 'grab' : 'default');

function onRelease(e) {
  if (!drag || !canvas) return;
  const ended = drag;
  drag = null;
  const s = canvasPos(e);
  const w = screenToWorld(s.x, s.y);
  if (ended.mode === 'link') {
    const target = nodeAt(w.x, w.y);
    if (target && !(target.kind === ended.kind && target.id === ended.id)) {
      tryConnect(ended.kind, ended.id, target.kind, target.id);
      renderInspector();
    }
    setDragLink(null);
    markDirty();
  } else if (ended.mode === 'steplink') {
    const decision = stepLinkDrop(ended.stepId, stepAt(w.x, w.y), ended.moved);
    if (decision.action === 'select') {
      select('step', decision.stepId);
    } else if (decision.action === 'chain') {
      if (setStepFrom(ui.activeFlowId, decision.childId, decision.parentId)) renderInspector();
    }
    setStepLink(null);
    markDirty();
  } else if (ended.mode === 'pan') {
    setCursor(idleCursor());
  }
}

// Lines and pages are turned into pixels at a typical line height and the canvas height.
const LINE_PX = 16;

function onWheel(e) {
  e.preventDefault();
  const s = canvasPos(e);
  let d = e.deltaY;
  if (e.deltaMode === 1) d *= LINE_PX;
  else if (e.deltaMode === 2) d *= surface.height || canvas.clientHeight;
  Object.assign(view, zoomAt(view, s.x, s.y, d));
  markDirty();
}

// ---------------------------------------------------------------------------------------
// The overflow tooltip

const tipBox = () => document.getElementById('node-tip');

// `hit` is { kind, id }; `at` the pointer's canvas position.
export function showNodeTip(hit, at) {
  const tip = tipBox();
  if (!tip) return;
  const node = findNode(hit.kind, hit.id);
  if (!node) {
    hideNodeTip();
    return;
  }
  const text = [node.name, ...nodeLines(hit.kind, hit.id)].join('\n');
  if (tip.textContent !== text) tip.textContent = text;
  tip.classList.add('show');
  const { width, height } = tip.getBoundingClientRect();
  const cw = surface.width || canvas.clientWidth;
  const ch = surface.height || canvas.clientHeight;
  const { left, top } = tipPosition(at.x, at.y, width, height, cw, ch);
  tip.style.left = `${left}px`;
  tip.style.top = `${top}px`;
}

export function hideNodeTip() {
  tipBox()?.classList.remove('show');
}

// ---------------------------------------------------------------------------------------
// Node search

const searchBox = () => document.getElementById('search');

export function openSearch() {
  const box = searchBox();
  if (!box) return;
  box.classList.add('open');
  box.focus();
  box.select();
}

export function clearSearch() {
  const box = searchBox();
  if (box) {
    box.value = '';
    box.classList.remove('open');
    box.blur();
  }
  setSearchQuery('');
  markDirty();
}

// ---------------------------------------------------------------------------------------
// Keys

// Buttons and the canvas do not count as fields: keys typed with them focused still act on
// the canvas. Text boxes, lists and editable text keep their keys.
function fieldHasFocus() {
  const active = document.activeElement;
  if (!active || active === document.body || active === document.documentElement) return false;
  if (active.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName);
}

const ADD_KEYS = { b: 'block', c: 'capability', v: 'package' };

function onKeyDown(e) {
  const command = e.metaKey || e.ctrlKey;
  if (e.key === 'Escape' && hooks.shortcutsOpen()) {
    hooks.closeShortcuts();
    return;
  }
  if (e.key === 'Escape' && document.activeElement === searchBox()) {
    clearSearch();
    return;
  }
  if (command && !e.altKey && e.key.toLowerCase() === 'b') {
    e.preventDefault();
    setInspector(document.body.classList.contains('inspector-collapsed'));
    return;
  }
  const onPage = !fieldHasFocus();
  if (!command && !e.altKey && onPage && pageKey(e)) return;
  if (document.getElementById('inspector-body')?.contains(document.activeElement)) {
    hooks.inspectorKey(e);
    return;
  }
  if (e.code === 'Space' && onPage) {
    spaceDown = true;
    setCursor('grab');
    e.preventDefault();
    return;
  }
  if ((e.key === 'Delete' || e.key === 'Backspace') && selected && onPage) {
    e.preventDefault();
    deleteSelected();
  }
}

// The single-character keys; true when the key was one of them.
function pageKey(e) {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === '?') {
    e.preventDefault();
    hooks.toggleShortcuts();
  } else if (key === '/') {
    e.preventDefault();
    openSearch();
  } else if (key === 'a') {
    hooks.setMode('arch');
  } else if (key === 'f') {
    hooks.setMode('flow');
  } else if (ADD_KEYS[key] && ui.mode === 'arch') {
    e.preventDefault();
    hooks.addNode?.(ADD_KEYS[key]);
  } else if (key === 'p') {
    if (hooks.addPropRow()) e.preventDefault();
  } else if (key === 'm') {
    if (hooks.addMethodRow()) e.preventDefault();
  } else {
    return false;
  }
  return true;
}

// The architecture is read-only in flow mode: only steps can be removed there.
function deleteSelected() {
  if (selected.kind === 'step') {
    removeStep(ui.activeFlowId, selected.id);
  } else if (ui.mode === 'flow') {
    return;
  } else {
    removeNode(selected.kind, selected.id);
  }
  renderInspector();
}

function onKeyUp(e) {
  if (e.code !== 'Space') return;
  spaceDown = false;
  if (!drag && canvas) setCursor('default');
}
