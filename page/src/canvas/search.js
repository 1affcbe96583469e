// The node search as the drawing sees it: which cards and rows match the query. The search
// box sets the query; matching is against exactly the text a row draws, so what is found is
// what is shown.
import { propTypeLabel } from '../model.js';
import { blockRows } from './geometry.js';

export let searchQuery = '';
export function setSearchQuery(text) {
  searchQuery = String(text ?? '').trim().toLowerCase();
}

export function searchMatch(text) {
  return searchQuery !== '' && String(text ?? '').toLowerCase().includes(searchQuery);
}

export function propRowText(prop) {
  return `${prop.name}: ${propTypeLabel(prop)}`;
}

// `rows` may pass a block's resolved rows when the caller already has them.
export function nodeSearchHit(kind, node, rows = null) {
  if (searchQuery === '') return false;
  if (searchMatch(node.name)) return true;
  if (kind === 'capability') return (node.methods ?? []).some(searchMatch);
  if (kind !== 'block') return false;
  const { props, methods } = rows ?? blockRows(node.id);
  return props.some((p) => searchMatch(propRowText(p)))
    || methods.some((m) => searchMatch(m.signature));
}
