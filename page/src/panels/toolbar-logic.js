// The toolbar's decisions that need no page: default names, the collapse-all state, the
// hint lines and export file names. Kept apart so they can be checked without a browser.
import { slugify } from '../brief.js';

const NAME_BASE = { block: 'Block', capability: 'Capability', package: 'Bucket' };

// Counting what exists, not what was ever made: after a deletion a name may repeat.
export function defaultNodeName(kind, design) {
  const list = kind === 'block' ? design.blocks : kind === 'capability' ? design.capabilities : design.packages;
  return `${NAME_BASE[kind]}${list.length + 1}`;
}

export function newFlowName(design) {
  return `Flow ${design.flows.length + 1}`;
}

// With no buckets there is nothing to collapse, so the button offers to collapse.
export function allCollapsed(packages, collapsed) {
  return packages.length > 0 && packages.every((p) => collapsed.has(p.id));
}

const SEP = ' · ';
export const HINTS = {
  arch: [
    'drag node = move', 'drag handle (right edge) = link', 'wheel = zoom',
    'space+drag or middle-drag = pan', 'del = remove', 'p/m = add prop/method',
    'enter = add next', 'alt+↑↓ = cycle type', '/ = search', '? = shortcuts',
  ].join(SEP),
  flow: [
    'click badge = select', 'drag badge→badge = chain (parent→child)', 'drag block = move',
    'del = remove step', '? = shortcuts',
  ].join(SEP),
};

export function exportFileName(title, brief = false) {
  return `${slugify(title)}${brief ? '-brief' : ''}.md`;
}
