// The inspector's small building blocks. Typing fields write on every keystroke and never
// rebuild, so their focus and caret survive; lists, boxes and buttons rebuild afterwards.
import { el } from './el.js';

export function heading(text, asWritten = false) {
  return el('div', { class: asWritten ? 'insp-heading as-written' : 'insp-heading' }, text);
}

export function label(text) {
  return el('div', { class: 'insp-label' }, text);
}

export function note(text) {
  return el('div', { class: 'insp-note' }, text);
}

export function mono(text, attrs = {}) {
  return el('div', { ...attrs, class: `insp-mono ${attrs.class ?? ''}`.trim() }, text);
}

// `top` marks the panel's own single-line field (a name, the title, an action), where Enter
// moves on to the rows instead of staying put.
export function field(value, onText, { placeholder = null, top = false, cls = '' } = {}) {
  return el('input', {
    type: 'text', class: `insp-field ${top ? 'insp-top' : ''} ${cls}`.trim(),
    value: value ?? '', placeholder, spellcheck: 'false', autocomplete: 'off',
    oninput: (e) => onText(e.target.value),
  });
}

export function area(value, onText) {
  return el('textarea', {
    class: 'insp-area', value: value ?? '', spellcheck: 'false',
    oninput: (e) => onText(e.target.value),
  });
}

// options: [{ value, text, disabled? }]; the entry equal to `chosen` is selected.
export function list(options, chosen, onValue, cls = '') {
  const select = el('select', { class: `insp-list ${cls}`.trim(), onchange: (e) => onValue(e.target.value) },
    options.map((o) => el('option', { value: o.value, disabled: o.disabled, hidden: o.hidden }, o.text)));
  select.value = chosen;
  return select;
}

export function checkRow(text, checked, onChecked) {
  return el('label', { class: 'check-row' },
    el('input', { type: 'checkbox', checked, onchange: (e) => onChecked(e.target.checked) }),
    el('span', {}, text));
}

export function removeButton(onclick) {
  return el('button', { type: 'button', class: 'row-remove', title: 'remove', onclick }, '×');
}

export function addButton(text, onclick) {
  return el('button', { type: 'button', class: 'insp-add', onclick }, text);
}

export function deleteButton(text, onclick) {
  return el('button', { type: 'button', class: 'insp-delete', onclick }, text);
}
