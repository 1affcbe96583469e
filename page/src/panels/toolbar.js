// The toolbar across the top: the product mark, the design's title and, in a plain browser,
// the document buttons (the desktop shell offers those in its native menu).
import { state } from '../model.js';
import { IN_SHELL } from '../shell/bridge.js';
import { el } from './el.js';
import { newDocument, importFromChooser } from '../lifecycle.js';

export const IMPORT_ACCEPT = '.md,.markdown,text/markdown,text/plain';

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
    el('div', { class: 'spacer', 'data-drag-region': dragRegion }),
    el('button', {
      id: 'btn-new', class: 'btn doc-btn', type: 'button', title: 'New empty document (⌘N)',
      onclick: () => newDocument(),
    }, 'New'),
    el('label', { id: 'btn-import-wrap', class: 'btn doc-btn' },
      'Import .md',
      el('input', {
        id: 'file-import', type: 'file', accept: IMPORT_ACCEPT, hidden: true,
        onchange: (e) => importFromChooser(e.target),
      })),
  );
  renderToolbar();
}

// The desktop shell's native menu stands in for the document buttons.
export function renderToolbar() {
  for (const button of document.querySelectorAll('.toolbar .doc-btn')) button.hidden = IN_SHELL;
}

export function setTitleField(text) {
  const field = document.getElementById('proj-title');
  if (field) field.value = text ?? '';
}
