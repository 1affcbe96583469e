// Wiring the page to the desktop shell, once per page load: the native menu takes over the
// document buttons, menu selections and update progress arrive as host events, two
// accelerators the web view lacks are added, and the toolbar's empty parts drag the window.
// In a plain browser none of it runs.
import { state } from '../model.js';
import { slugify, serializeBrief } from '../brief.js';
import { toast } from '../notify.js';
import { newDocument, loadWelcomeExample } from '../lifecycle.js';
import { IN_SHELL, invoke, listen } from './bridge.js';
import { nativeOpen, nativeSave, nativeSaveAs, downloadText } from './files.js';
import { openDocs } from './docs.js';

// The controls the native menu replaces; some exist only in certain builds of the toolbar.
const MENU_REPLACED = ['btn-new', 'btn-open', 'btn-save', 'btn-import-wrap', 'btn-export', 'btn-export-brief'];

// Clicks on these keep their own meaning; everything else on the toolbar moves the window.
const INTERACTIVE = 'button, input, select, label, a';

// The chat panel registers its toggle when it mounts; until then Ctrl+R does nothing
// beyond keeping the web view from reloading.
let toggleChat = () => {};

export function setChatToggle(fn) {
  toggleChat = typeof fn === 'function' ? fn : () => {};
}

async function checkForUpdate() {
  toast('Checking for updates…');
  try {
    await invoke('check_and_update', {});
  } catch (err) {
    toast(`Update failed: ${typeof err === 'string' ? err : err?.message ?? String(err)}`);
  }
}

const MENU_ACTIONS = {
  new: () => newDocument(),
  open: () => nativeOpen(),
  save: () => nativeSave(),
  save_as: () => nativeSaveAs(),
  export_brief: () => downloadText(`${slugify(state.project.title)}-brief.md`, serializeBrief()),
  load_example: () => loadWelcomeExample(),
  docs: () => openDocs(),
  check_update: () => checkForUpdate(),
};

export function onMenu(id) {
  // An id from a newer host, or anything that is not a string, is ignored.
  if (typeof id !== 'string' || !Object.hasOwn(MENU_ACTIONS, id)) return;
  MENU_ACTIONS[id]();
}

function onKeyDown(e) {
  if (!(e.ctrlKey || e.metaKey) || (e.key !== 'r' && e.key !== 'R')) return;
  e.preventDefault();
  if (e.shiftKey) location.reload();
  else toggleChat();
}

function onToolbarMouseDown(e) {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest(INTERACTIVE)) return;
  // A refused drag leaves the window where it is; there is nothing to tell the user.
  invoke('start_drag', {}).catch(() => {});
}

export function bootstrapShell() {
  if (!IN_SHELL) return;
  for (const id of MENU_REPLACED) {
    const control = document.getElementById(id);
    if (control) control.style.display = 'none';
  }
  document.body.classList.add('in-shell');
  listen('menu', onMenu);
  listen('update-status', (message) => toast(String(message)));
  window.addEventListener('keydown', onKeyDown);
  document.querySelector('.toolbar')?.addEventListener('mousedown', onToolbarMouseDown);
}
