// How a design enters the editor: a document text, a blank design, an imported file, the
// welcome example, and what the page shows when it starts. Each replaces the design at
// once; keeping work means saving or exporting it first.
import WELCOME_TEXT from '../../examples/birds.md';
import { state, ui, view, replaceState, setSelected, markDirty } from './model.js';
import { addPackage } from './edits.js';
import { toast } from './notify.js';
import { parseMarkdown } from './markdown.js';
import { fitView, loop } from './canvas/draw.js';
import { resizeCanvas } from './canvas/surface.js';
import { setCurrentFile } from './shell/files.js';
import { renderInspector } from './panels/inspector.js';
import { renderToolbar, setTitleField } from './panels/toolbar.js';

// The packaged program cannot read the source tree's examples, so the text is built in.
export const WELCOME_DOC = WELCOME_TEXT;
export const WELCOMED_KEY = 'tamblet.welcomed';

// The view is left alone: a document that comes back from the assistant stays where it was
// on screen. Callers that load a different document reset it themselves.
export function applyDocument(text) {
  const design = parseMarkdown(text);
  replaceState(design);
  forgetViewState();
  setTitleField(state.project.title);
  markDirty();
  renderInspector();
  renderToolbar();
  return design;
}

export function newDocument() {
  replaceState({});
  forgetViewState();
  addPackage('Zero', 40, 40);
  setCurrentFile(null);
  resetView();
  setTitleField('');
  markDirty();
  renderInspector();
  renderToolbar();
  toast('New document');
}

// Forgetting the file makes a later Save ask where to write, instead of overwriting the
// user's file with the example.
export function loadWelcomeExample() {
  applyDocument(WELCOME_DOC);
  setCurrentFile(null);
  fitView();
}

// The selection, the active flow and the collapsed buckets all point into the old design.
function forgetViewState() {
  ui.activeFlowId = null;
  ui.collapsed.clear();
  setSelected(null);
}

function resetView() {
  view.tx = 0;
  view.ty = 0;
  view.scale = 1;
  markDirty();
}

// The toolbar's file chooser in a plain browser. The chooser is emptied afterwards, so
// choosing the same file again imports it again.
export async function importFromChooser(input) {
  const file = input.files?.[0];
  if (!file) return;
  try {
    const text = await file.text();
    const design = applyDocument(text);
    resetView();
    toast(`Imported ${design.packages.length} bucket(s), ${design.blocks.length} block(s), `
      + `${design.capabilities.length} capability/ies`);
  } catch (err) {
    console.error(err);
    toast(`Import failed: ${err?.message ?? String(err)}`);
  } finally {
    input.value = '';
  }
}

// Storage may be missing or refuse access (private windows, blocked storage); the page must
// start anyway, and then shows the welcome example every time.
function readWelcomed() {
  try {
    return Boolean(window.localStorage.getItem(WELCOMED_KEY));
  } catch {
    return false;
  }
}

function storeWelcomed() {
  try {
    window.localStorage.setItem(WELCOMED_KEY, '1');
  } catch {
    // Not remembered: the example shows again next time, which is harmless.
  }
}

// The last thing the page does at start, after every handler is registered.
export function startPage() {
  if (readWelcomed()) {
    addPackage('Zero', 40, 40);
  } else {
    loadWelcomeExample();
    storeWelcomed();
  }
  resizeCanvas();
  renderInspector();
  renderToolbar();
  loop();
}
