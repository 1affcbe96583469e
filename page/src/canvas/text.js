// Text layout on cards: the full rows of a card and how a row is cut to fit. Measuring goes
// through whatever 2D context the caller hands in, so this runs without a DOM too.
import { state, findNode } from '../model.js';
import { FONTS } from './theme.js';
import { TEXT_MAX, blockRows } from './geometry.js';
import { propRowText } from './search.js';

export const ELLIPSIS = '…';

// One measurement of the whole text, then a binary search over prefix lengths: about
// log2(length) + 1 measurements for a clipped row. Cuts between UTF-16 code units would
// split surrogate pairs, so the search runs over code points. Most rows are short plain
// text that fits with room to spare; those need no measurement at all.
export function clipText(ctx, text, maxWidth) {
  if (surelyFits(ctx, text, maxWidth)) return text;
  if (ctx.measureText(text).width <= maxWidth) return text;
  const chars = Array.from(text);
  let low = 0;
  let high = chars.length;
  while (low < high) {
    const mid = Math.floor((low + high + 1) / 2);
    if (ctx.measureText(chars.slice(0, mid).join('') + ELLIPSIS).width <= maxWidth) low = mid;
    else high = mid - 1;
  }
  return chars.slice(0, low).join('') + ELLIPSIS;
}

// Per font, the widest advance of any printable ASCII character. Font metrics are not part of
// the design, so they may outlive a frame.
const widestAscii = new Map();

// True only when the text is printable ASCII and, at the widest such character per place
// (less a unit for rounding), it still fits: then measuring could only agree.
function surelyFits(ctx, text, maxWidth) {
  if (text.length > maxWidth) return false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 32 || c > 126) return false;
  }
  const font = ctx.font;
  let widest = widestAscii.get(font);
  if (widest === undefined) {
    widest = 0;
    for (let c = 32; c < 127; c++) widest = Math.max(widest, ctx.measureText(String.fromCharCode(c)).width);
    widestAscii.set(font, widest);
  }
  return text.length * widest <= maxWidth - 1;
}

export function memberLine(kind, node) {
  return `${kind === 'block' ? '▪' : '◇'} ${node.name}`;
}

export function nodeLines(kind, id) {
  const node = findNode(kind, id);
  if (!node) return [];
  if (kind === 'capability') return [...(node.methods ?? [])];
  if (kind === 'block') {
    const { props, methods } = blockRows(id);
    return [...props.map(propRowText), ...methods.map((m) => m.signature)];
  }
  return [
    ...state.blocks.filter((b) => b.packageId === id).map((b) => memberLine('block', b)),
    ...state.capabilities.filter((c) => c.packageId === id)
      .map((c) => memberLine('capability', c)),
  ];
}

export function nodeOverflows(ctx, kind, id) {
  ctx.font = FONTS.row;
  return nodeLines(kind, id).some((line) => ctx.measureText(line).width > TEXT_MAX);
}
