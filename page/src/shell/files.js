// The document file that is open, if any, and the page title that names it; opening, saving
// and exporting through the host's native dialogs, or through a download in a plain browser.
import { state, view, markDirty } from '../model.js';
import { serializeMarkdown } from '../markdown.js';
import { slugify } from '../brief.js';
import { toast } from '../notify.js';
import { applyDocument } from '../lifecycle.js';
import { el } from '../panels/el.js';
import { IN_SHELL, invoke } from './bridge.js';

export let currentFilePath = null;

export function setCurrentFile(path) {
  currentFilePath = path || null;
  document.title = currentFilePath == null ? 'Tamblet' : `Tamblet — ${baseName(currentFilePath)}`;
}

// A cancelled dialog answers null and stays silent; only failures speak.
export async function nativeOpen() {
  let doc;
  try {
    doc = await invoke('open_doc', {});
  } catch (err) {
    toast(`Open failed: ${errorText(err)}`);
    return;
  }
  if (doc == null) return;
  // The parser throws before anything is replaced, so a bad file keeps the old design.
  try {
    applyDocument(doc.text);
  } catch (err) {
    toast(`Parse failed: ${err?.message ?? String(err)}`);
    return;
  }
  view.tx = 0;
  view.ty = 0;
  view.scale = 1;
  markDirty();
  setCurrentFile(doc.path);
  toast(`Opened ${baseName(doc.path)}`);
}

// With no current file the host asks where to write, so Save then acts as Save As.
export function nativeSave() {
  return saveDocument(currentFilePath);
}

export function nativeSaveAs() {
  return saveDocument(null);
}

async function saveDocument(path) {
  const args = { path, text: serializeMarkdown(), suggest: `${slugify(state.project.title)}.md` };
  let saved;
  try {
    saved = await invoke('save_doc', args);
  } catch (err) {
    toast(`Save failed: ${errorText(err)}`);
    return;
  }
  if (saved == null) return;
  setCurrentFile(saved);
  toast(`Saved ${baseName(saved)}`);
}

// An export is a copy: it never becomes the current file. The web view performs no anchor
// downloads, so in the shell the save dialog stands in for one, and the caller does not wait.
export function downloadText(filename, text) {
  if (IN_SHELL) {
    invoke('save_doc', { path: null, text, suggest: filename }).then(
      (saved) => { if (saved != null) toast(`Saved ${baseName(saved)}`); },
      (err) => toast(`Save failed: ${errorText(err)}`),
    );
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown' }));
  const anchor = el('a', { href: url, download: filename });
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  URL.revokeObjectURL(url);
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The host rejects with its error string; anything else thrown on the way is shown by message.
function errorText(err) {
  return typeof err === 'string' ? err : err?.message ?? String(err);
}
