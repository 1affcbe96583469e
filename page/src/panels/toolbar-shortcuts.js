// The keyboard-shortcuts card: a dimmed layer over the whole window, opened with "?".
import { el } from './el.js';
import { loadWelcomeExample } from '../lifecycle.js';
import { openDocs } from '../shell/docs.js';

export const SHORTCUT_SECTIONS = [
  ['View', [
    ['A', 'Architecture mode'], ['F', 'Flow mode'], ['⌘B', 'Toggle inspector'],
    ['⌘R', 'Toggle chat'], ['/', 'Search nodes'],
  ]],
  ['Create', [['B', 'New block'], ['C', 'New capability'], ['V', 'New bucket']]],
  ['Edit (block / capability selected)', [
    ['P', 'Add a prop'], ['M', 'Add a method'], ['Enter', 'Name → prop, prop → type, type → next'],
    ['↑↓', 'Change type (on the type field)'], ['Alt ↑↓', 'Cycle type (from the name field)'],
    ['Esc', 'Back to canvas'],
  ]],
  ['Canvas', [
    ['drag', 'Move node'], ['drag right edge', 'Link (extends / implements / ref)'],
    ['click eye', 'Collapse bucket / focus deps'], ['wheel', 'Zoom'], ['space + drag', 'Pan'],
    ['Del', 'Remove selected'],
  ]],
];

const layer = () => document.getElementById('shortcuts');

export function mountShortcuts(root = layer()) {
  if (!root) return;
  const card = el('div', { class: 'sc-card', role: 'dialog', 'aria-label': 'Keyboard shortcuts' },
    el('div', { class: 'sc-head' },
      el('div', { class: 'sc-title' }, 'Keyboard shortcuts'),
      el('button', { class: 'sc-close', type: 'button', title: 'Close (Esc)', onclick: closeShortcuts }, '×')),
    el('div', { class: 'sc-grid' }, SHORTCUT_SECTIONS.map(([title, rows]) => el('section', { class: 'sc-section' },
      el('div', { class: 'sc-section-title' }, title),
      el('dl', { class: 'sc-list' }, rows.map(([key, text]) => [
        el('dt', {}, el('kbd', { class: 'sc-key' }, key)),
        el('dd', { class: 'sc-desc' }, text),
      ]))))),
    el('div', { class: 'sc-foot' }, 'Most keys work when the canvas has focus (press Esc to leave a text field).'),
    el('div', { class: 'sc-actions' },
      el('button', {
        class: 'sc-action', type: 'button', id: 'sc-welcome',
        onclick: () => { loadWelcomeExample(); closeShortcuts(); },
      }, 'Load welcome example'),
      el('button', { class: 'sc-action', type: 'button', id: 'sc-docs', onclick: () => openDocs() }, 'Documentation ↗')),
  );
  root.replaceChildren(card);
  // Only a click on the dimmed layer itself closes; clicks inside the card do not.
  root.addEventListener('click', (e) => { if (e.target === root) closeShortcuts(); });
}

export function shortcutsOpen() {
  return Boolean(layer()?.classList.contains('open'));
}

export function toggleShortcuts() {
  layer()?.classList.toggle('open');
}

export function closeShortcuts() {
  layer()?.classList.remove('open');
}
