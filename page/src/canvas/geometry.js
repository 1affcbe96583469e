// Card geometry and the view transform. Nothing here touches the DOM, so the sizes and
// hit geometry can be checked without a browser.
import { state, view, findNode } from '../model.js';
import { designIndex, resolveProps, resolveMethods } from '../edits.js';
import { isCollapsed } from '../derive.js';

export const NODE_W = 210;
export const HEADER_H = 34;
export const ROW_H = 18;
export const PAD_Y = 10;
export const HANDLE_R = 6;
export const TEXT_MAX = NODE_W - 20;
export const BUCKET_EYE_R = 15;
export const GRID_PITCH = 40;
// The space between a block's prop rows and its method rows.
export const METHOD_GAP = 8;
export const COLLAPSED_H = HEADER_H + 10;

// Lookups for one pass over the whole design (a frame, a fit). Sizes need resolved rows and
// bucket member counts; without this every card would scan the design again. It must not
// outlive the pass: the next edit makes it wrong.
export function frameIndex() {
  const packages = new Map();
  const positions = new Map();
  const members = new Map();
  state.packages.forEach((p, i) => {
    if (!packages.has(p.id)) {
      packages.set(p.id, p);
      positions.set(p.id, i);
    }
    members.set(p.id, []);
  });
  for (const b of state.blocks) members.get(b.packageId)?.push({ kind: 'block', node: b });
  for (const c of state.capabilities) {
    members.get(c.packageId)?.push({ kind: 'capability', node: c });
  }
  const lookup = designIndex();
  return {
    lookup,
    packages,
    positions,
    members,
    sizes: { block: new Map(), capability: new Map(), package: new Map() },
    rows: new Map(),
    pills: new Map(), // bucket id → width of its name in the label font
    find(kind, id) {
      if (kind === 'block') return lookup.block(id);
      if (kind === 'capability') return lookup.cap(id);
      if (kind === 'package') return packages.get(id) ?? null;
      return null;
    },
  };
}

// A block's resolved props and methods: what its card lists, and so what sizes it.
export function blockRows(blockId, fx = null) {
  const known = fx?.rows.get(blockId);
  if (known) return known;
  const lookup = fx?.lookup;
  const rows = { props: resolveProps(blockId, lookup), methods: resolveMethods(blockId, lookup) };
  fx?.rows.set(blockId, rows);
  return rows;
}

export function blockHeight(propCount, methodCount) {
  const gap = propCount > 0 && methodCount > 0 ? METHOD_GAP : 0;
  return HEADER_H + 2 * PAD_Y + (propCount + methodCount) * ROW_H + gap;
}

function memberCount(pkgId, fx) {
  if (fx) return fx.members.get(pkgId)?.length ?? 0;
  let n = 0;
  for (const b of state.blocks) if (b.packageId === pkgId) n += 1;
  for (const c of state.capabilities) if (c.packageId === pkgId) n += 1;
  return n;
}

function heightOf(kind, node, fx) {
  if (kind === 'block') {
    const { props, methods } = blockRows(node.id, fx);
    return blockHeight(props.length, methods.length);
  }
  if (kind === 'capability') return HEADER_H + 2 * PAD_Y + (node.methods?.length ?? 0) * ROW_H;
  if (isCollapsed(node.id)) return COLLAPSED_H;
  return HEADER_H + 2 * PAD_Y + memberCount(node.id, fx) * ROW_H;
}

// Callers pass ids of existing nodes.
export function nodeSize(kind, id, fx = null) {
  const known = fx?.sizes[kind].get(id);
  if (known) return known;
  const node = fx ? fx.find(kind, id) : findNode(kind, id);
  const size = { w: NODE_W, h: heightOf(kind, node, fx) };
  fx?.sizes[kind].set(id, size);
  return size;
}

export function nodeRect(kind, id, fx = null) {
  const node = fx ? fx.find(kind, id) : findNode(kind, id);
  const { w, h } = nodeSize(kind, id, fx);
  return { x: node.x, y: node.y, w, h };
}

export function nodeCenter(kind, id, fx = null) {
  const r = nodeRect(kind, id, fx);
  return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
}

export function edgePoint(kind, id, towardX, towardY, fx = null) {
  return rectEdgePoint(nodeRect(kind, id, fx), towardX, towardY);
}

// Where the ray from the rectangle's centre toward the point leaves the rectangle.
export function rectEdgePoint(r, towardX, towardY) {
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  const dx = towardX - cx;
  const dy = towardY - cy;
  if (dx === 0 && dy === 0) return { x: cx, y: cy };
  const hw = r.w / 2;
  const hh = r.h / 2;
  const t = Math.abs(dx) / hw > Math.abs(dy) / hh ? hw / Math.abs(dx) : hh / Math.abs(dy);
  return { x: cx + dx * t, y: cy + dy * t };
}

export function screenToWorld(x, y) {
  return { x: (x - view.tx) / view.scale, y: (y - view.ty) / view.scale };
}

export function bucketEyeCenter(pkg) {
  return { x: pkg.x + NODE_W - 18, y: pkg.y + HEADER_H / 2 };
}

// The view that centres every rectangle in a viewport of vw × vh CSS pixels with 60 pixels
// of margin, never zooming in beyond 1. Null when there is nothing to frame or the viewport
// leaves no room at all (a scale of zero or below would lose the picture).
export function fitTransform(rects, vw, vh) {
  if (rects.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const r of rects) {
    minX = Math.min(minX, r.x);
    minY = Math.min(minY, r.y);
    maxX = Math.max(maxX, r.x + r.w);
    maxY = Math.max(maxY, r.y + r.h);
  }
  const bw = maxX - minX;
  const bh = maxY - minY;
  const scale = Math.min(1, (vw - 120) / bw, (vh - 120) / bh);
  if (!(scale > 0)) return null;
  return {
    tx: (vw - bw * scale) / 2 - minX * scale,
    ty: (vh - bh * scale) / 2 - minY * scale,
    scale,
  };
}

// Every card, hidden members of collapsed buckets included.
export function allNodeRects(fx = frameIndex()) {
  const rects = [];
  for (const p of state.packages) rects.push(nodeRect('package', p.id, fx));
  for (const b of state.blocks) rects.push(nodeRect('block', b.id, fx));
  for (const c of state.capabilities) rects.push(nodeRect('capability', c.id, fx));
  return rects;
}
