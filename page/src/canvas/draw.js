// Drawing the whole design onto the canvas, and the redraw loop. Input handlers never draw:
// they change the model or the view and mark dirty, and the next display frame draws once.
import { state, ui, view, selected, isDirty, clearDirty, markDirty } from '../model.js';
import { archEdges, packageDepEdges, collapseView, isCollapsed, nodeKey } from '../derive.js';
import { THEME, FONTS, pkgColor } from './theme.js';
import {
  HEADER_H, ROW_H, PAD_Y, HANDLE_R, TEXT_MAX, GRID_PITCH, METHOD_GAP,
  frameIndex, nodeSize, nodeRect, rectEdgePoint, bucketEyeCenter, blockRows,
  fitTransform, allNodeRects,
} from './geometry.js';
import { searchMatch, nodeSearchHit, propRowText } from './search.js';
import { clipText, memberLine } from './text.js';
import { surface } from './surface.js';
import { drawFlowOverlay, drawStepLinkPreview, stepLink } from './flow.js';

export const FLOW_DIM = 0.75;
const CARD_R = 7;

// The link-drag preview, written by the pointer handlers while a link is being dragged.
export let dragLink = null; // { kind, id, mx, my }
export function setDragLink(value) {
  dragLink = value ?? null;
}

// Cards and arrows wholly outside the viewport are skipped; the picture is the same either
// way. Tests and benchmarks turn it off to compare.
let culling = true;
export function setCulling(on) {
  culling = Boolean(on);
}

// ---------------------------------------------------------------------------------------
// Shapes

export function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

// Rounded on top only, so it sits flush on the card body below it.
export function headerStrip(x, y, w) {
  const ctx = surface.ctx;
  ctx.beginPath();
  ctx.moveTo(x + CARD_R, y);
  ctx.lineTo(x + w - CARD_R, y);
  ctx.arcTo(x + w, y, x + w, y + CARD_R, CARD_R);
  ctx.lineTo(x + w, y + HEADER_H);
  ctx.lineTo(x, y + HEADER_H);
  ctx.lineTo(x, y + CARD_R);
  ctx.arcTo(x, y, x + CARD_R, y, CARD_R);
  ctx.closePath();
  ctx.fill();
}

export function drawEyeIcon(cx, cy, open, color) {
  const ctx = surface.ctx;
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = 1.4;
  ctx.setLineDash([]);
  ctx.beginPath();
  if (open) {
    ctx.ellipse(cx, cy, 7, 4.2, 0, 0, Math.PI * 2);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx, cy, 1.9, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  ctx.moveTo(cx - 7, cy - 0.5);
  ctx.quadraticCurveTo(cx, cy + 5, cx + 7, cy - 0.5);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(cx - 6, cy + 4.5);
  ctx.lineTo(cx + 6, cy - 4.5);
  ctx.stroke();
}

// A hit must stand out even on a ghosted or dimmed card, so the ring ignores the current
// transparency.
export function strokeSearchRing(x, y, w, h) {
  const ctx = surface.ctx;
  const alpha = ctx.globalAlpha;
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  roundRect(ctx, x - 3, y - 3, w + 6, h + 6, 10);
  ctx.strokeStyle = THEME.accent;
  ctx.lineWidth = 2.5;
  ctx.stroke();
  ctx.globalAlpha = alpha;
}

export function highlightRow(x, top, w) {
  const ctx = surface.ctx;
  roundRect(ctx, x + 5, top - 2, w - 10, ROW_H, 4);
  ctx.fillStyle = THEME.searchHit;
  ctx.fill();
}

function cardBody(x, y, w, h, sel, outline) {
  const ctx = surface.ctx;
  roundRect(ctx, x, y, w, h, CARD_R);
  ctx.fillStyle = THEME.card;
  ctx.fill();
  ctx.strokeStyle = sel ? THEME.primary : outline;
  ctx.lineWidth = sel ? 2 : 1;
  ctx.stroke();
}

function connectHandle(x, y, w, h, sel) {
  const ctx = surface.ctx;
  ctx.beginPath();
  ctx.arc(x + w, y + h / 2, HANDLE_R, 0, Math.PI * 2);
  ctx.fillStyle = sel ? THEME.primary : THEME.accent;
  ctx.fill();
}

function row(text, x, top, color, w) {
  const ctx = surface.ctx;
  if (searchMatch(text)) highlightRow(x, top, w);
  ctx.fillStyle = color;
  ctx.fillText(clipText(ctx, text, TEXT_MAX), x + 10, top);
}

const isSelected = (kind, id) => selected != null && selected.kind === kind && selected.id === id;

// ---------------------------------------------------------------------------------------
// Cards

export function drawPackageNode(pkg, fx = frameIndex()) {
  const ctx = surface.ctx;
  const { x, y } = pkg;
  const { w, h } = nodeSize('package', pkg.id, fx);
  const sel = isSelected('package', pkg.id);
  const color = pkgColor(pkg.id, fx.positions);
  const collapsed = isCollapsed(pkg.id);
  const members = fx.members.get(pkg.id) ?? [];

  cardBody(x, y, w, h, sel, color);
  ctx.fillStyle = color;
  headerStrip(x, y, w);

  ctx.font = FONTS.label;
  ctx.fillStyle = THEME.ink;
  ctx.fillText(collapsed ? `BUCKET · ${members.length} HIDDEN` : 'BUCKET', x + 10, y + 8);
  ctx.font = FONTS.name;
  ctx.fillText(clipText(ctx, pkg.name, w - 46), x + 10, y + 17);

  if (!collapsed) {
    ctx.font = FONTS.row;
    let top = y + HEADER_H + PAD_Y;
    for (const m of members) {
      if (searchMatch(m.node.name)) highlightRow(x, top, w);
      ctx.fillStyle = THEME.body;
      ctx.fillText(clipText(ctx, memberLine(m.kind, m.node), TEXT_MAX), x + 10, top);
      top += ROW_H;
    }
  }

  if (ui.mode !== 'flow') {
    const eye = bucketEyeCenter(pkg);
    drawEyeIcon(eye.x, eye.y, !collapsed, THEME.ink);
    connectHandle(x, y, w, h, sel);
  }
  if (searchMatch(pkg.name)) strokeSearchRing(x, y, w, h);
}

export function drawNode(kind, node, fx = frameIndex()) {
  if (kind === 'package') {
    drawPackageNode(node, fx);
    return;
  }
  const ctx = surface.ctx;
  const { x, y } = node;
  const { w, h } = nodeSize(kind, node.id, fx);
  const sel = isSelected(kind, node.id);
  const isCap = kind === 'capability';

  cardBody(x, y, w, h, sel, THEME.hairlineStrong);
  ctx.fillStyle = isCap ? THEME.capPane : THEME.pane;
  headerStrip(x, y, w);

  ctx.font = FONTS.label;
  ctx.fillStyle = isCap ? THEME.impl : THEME.muted;
  ctx.fillText(isCap ? 'CAPABILITY' : 'BLOCK', x + 10, y + 8);
  const bucket = fx.packages.get(node.packageId);
  if (bucket) {
    let tw = fx.pills.get(bucket.id);
    if (tw === undefined) fx.pills.set(bucket.id, (tw = ctx.measureText(bucket.name).width));
    roundRect(ctx, x + w - tw - 21, y + 6, tw + 12, 13, 6.5);
    ctx.fillStyle = pkgColor(bucket.id, fx.positions);
    ctx.fill();
    ctx.fillStyle = THEME.ink;
    ctx.textAlign = 'right';
    ctx.fillText(bucket.name, x + w - 15, y + 8);
    ctx.textAlign = 'left';
  }

  ctx.font = FONTS.name;
  ctx.fillStyle = THEME.ink;
  ctx.fillText(node.name, x + 10, y + 17);

  ctx.font = FONTS.row;
  let top = y + HEADER_H + PAD_Y;
  let rows = null;
  if (isCap) {
    for (const sig of node.methods ?? []) {
      row(sig, x, top, THEME.body, w);
      top += ROW_H;
    }
  } else {
    rows = blockRows(node.id, fx);
    for (const p of rows.props) {
      row(propRowText(p), x, top, p.owner === node.id ? THEME.body : THEME.mutedSoft, w);
      top += ROW_H;
    }
    if (rows.props.length > 0 && rows.methods.length > 0) top += METHOD_GAP;
    for (const m of rows.methods) {
      row(m.signature, x, top, THEME.method, w);
      top += ROW_H;
    }
  }

  if (ui.mode !== 'flow') connectHandle(x, y, w, h, sel);
  if (nodeSearchHit(kind, node, rows)) strokeSearchRing(x, y, w, h);
}

// ---------------------------------------------------------------------------------------
// Arrows

const CHEVRON = Math.PI / 6;
export const LINK_STYLES = {
  inherit: { color: 'inherit', width: 1.5, dash: [], head: 'hollow', length: 10, half: Math.PI / 7 },
  impl: { color: 'impl', width: 1.5, dash: [6, 4], head: 'open', length: 10, half: CHEVRON },
  pkgdep: { color: 'pkgdep', width: 2, dash: [8, 5], head: 'open', length: 10, half: CHEVRON },
  'pkgdep-circ': {
    color: 'circular', width: 2, dash: [8, 5], head: 'open', length: 10, half: CHEVRON,
  },
  uses: { color: 'uses', width: 1, dash: [2, 3], head: 'open', length: 7, half: CHEVRON },
};
const CIRCULAR_LABEL = '⚠ circular';

function arrowEnds(fromKind, fromId, toKind, toId, fx) {
  const ra = nodeRect(fromKind, fromId, fx);
  const rb = nodeRect(toKind, toId, fx);
  return {
    a: rectEdgePoint(ra, rb.x + rb.w / 2, rb.y + rb.h / 2),
    b: rectEdgePoint(rb, ra.x + ra.w / 2, ra.y + ra.h / 2),
  };
}

export function drawArrow(fromKind, fromId, toKind, toId, kind, red = false, fx = frameIndex()) {
  const { a, b } = arrowEnds(fromKind, fromId, toKind, toId, fx);
  strokeArrow(a, b, kind, red);
}

function strokeArrow(a, b, kind, red) {
  const ctx = surface.ctx;
  const style = LINK_STYLES[kind] ?? LINK_STYLES.uses;
  const color = red ? THEME.circular : THEME[style.color];
  ctx.strokeStyle = color;
  ctx.lineWidth = style.width;
  ctx.setLineDash(style.dash);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.setLineDash([]);

  // Two cards with one centre give a zero-length arrow; atan2(0, 0) points it right.
  const theta = Math.atan2(b.y - a.y, b.x - a.x);
  const len = style.length;
  const c1x = b.x - len * Math.cos(theta - style.half);
  const c1y = b.y - len * Math.sin(theta - style.half);
  const c2x = b.x - len * Math.cos(theta + style.half);
  const c2y = b.y - len * Math.sin(theta + style.half);
  ctx.beginPath();
  if (style.head === 'hollow') {
    ctx.moveTo(b.x, b.y);
    ctx.lineTo(c1x, c1y);
    ctx.lineTo(c2x, c2y);
    ctx.closePath();
    ctx.fillStyle = THEME.canvas;
    ctx.fill();
  } else {
    ctx.moveTo(c1x, c1y);
    ctx.lineTo(b.x, b.y);
    ctx.lineTo(c2x, c2y);
  }
  ctx.stroke();

  if (kind === 'pkgdep-circ') {
    ctx.font = FONTS.circular;
    ctx.fillStyle = THEME.circular;
    ctx.fillText(CIRCULAR_LABEL, (a.x + b.x) / 2 + 6, (a.y + b.y) / 2 - 14);
  }
}

// ---------------------------------------------------------------------------------------
// The whole picture

export function drawAll() {
  if (!isDirty()) return;
  clearDirty();
  const ctx = surface.ctx;
  if (!ctx) return;
  const { width, height, ratio } = surface;

  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  ctx.fillStyle = THEME.canvas;
  ctx.fillRect(0, 0, width, height);
  drawGrid(ctx, width, height);

  ctx.translate(view.tx, view.ty);
  ctx.scale(view.scale, view.scale);

  const flow = ui.mode === 'flow';
  const base = flow ? FLOW_DIM : 1;
  const fx = frameIndex();
  const cv = collapseView();
  const bucketFactor = (id) => {
    if (!fx.packages.has(id)) return undefined;
    return cv.active ? cv.bucket.get(id) : 1;
  };
  const nodeFactor = (kind, id) => (cv.active ? cv.node.get(nodeKey(kind, id)) : 1);
  const seen = culling ? visibleArea(ctx, width, height) : null;

  for (const dep of packageDepEdges()) {
    const fa = bucketFactor(dep.from);
    const fb = bucketFactor(dep.to);
    if (fa === undefined || fb === undefined) continue;
    const kind = dep.circular ? 'pkgdep-circ' : 'pkgdep';
    const { a, b } = arrowEnds('package', dep.from, 'package', dep.to, fx);
    if (seen && !seen.arrow(a, b, kind)) continue;
    ctx.globalAlpha = base * Math.min(fa, fb);
    strokeArrow(a, b, kind, false);
  }

  for (const p of state.packages) {
    const f = bucketFactor(p.id);
    if (f === undefined || (seen && !seen.card('package', p, fx))) continue;
    ctx.globalAlpha = base * f;
    drawPackageNode(p, fx);
  }

  for (const e of archEdges()) {
    const fa = nodeFactor(e.aKind, e.aId);
    const fb = nodeFactor(e.bKind, e.bId);
    if (fa === undefined || fb === undefined) continue;
    const { a, b } = arrowEnds(e.aKind, e.aId, e.bKind, e.bId, fx);
    if (seen && !seen.arrow(a, b, e.kind)) continue;
    const red = cv.active && (isCollapsed(e.aPkg) || isCollapsed(e.bPkg));
    ctx.globalAlpha = base * Math.min(fa, fb);
    strokeArrow(a, b, e.kind, red);
  }

  for (const [kind, list] of [['block', state.blocks], ['capability', state.capabilities]]) {
    for (const node of list) {
      const f = nodeFactor(kind, node.id);
      if (f === undefined || (seen && !seen.card(kind, node, fx))) continue;
      ctx.globalAlpha = base * f;
      drawNode(kind, node, fx);
    }
  }
  ctx.globalAlpha = 1;

  if (flow) drawFlowOverlay(fx);

  if (dragLink) {
    const source = fx.find(dragLink.kind, dragLink.id);
    if (source) {
      const r = nodeRect(dragLink.kind, dragLink.id, fx);
      ctx.strokeStyle = THEME.accent;
      ctx.lineWidth = 1.5;
      ctx.setLineDash([4, 4]);
      ctx.beginPath();
      ctx.moveTo(r.x + r.w, r.y + r.h / 2);
      ctx.lineTo(dragLink.mx, dragLink.my);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }

  // Over everything else; drawn only when the source step has a badge in the list the
  // overlay just filled.
  if (flow) drawStepLinkPreview(stepLink);

  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
}

// In screen pixels: the pitch follows the zoom, but the lines stay one pixel wide.
function drawGrid(ctx, width, height) {
  const g = GRID_PITCH * view.scale;
  if (g <= 8) return;
  const ox = ((view.tx % g) + g) % g;
  const oy = ((view.ty % g) + g) % g;
  ctx.beginPath();
  for (let x = ox; x < width; x += g) {
    ctx.moveTo(x, 0);
    ctx.lineTo(x, height);
  }
  for (let y = oy; y < height; y += g) {
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
  }
  ctx.strokeStyle = THEME.grid;
  ctx.lineWidth = 1;
  ctx.stroke();
}

// What reaches into the viewport, in world units. A card's ink stays within a few units of
// its rectangle (ring, outline, handle) except for two texts that are never clipped: a block
// or capability name can run past the right edge, and a long bucket name in the pill can run
// past the left edge. Those are measured only for cards beside the viewport.
const CARD_MARGIN = 10;
const ARROW_MARGIN = 12;

function visibleArea(ctx, width, height) {
  const s = view.scale;
  const x0 = -view.tx / s;
  const y0 = -view.ty / s;
  const x1 = (width - view.tx) / s;
  const y1 = (height - view.ty) / s;
  let labelW = -1;
  return {
    card(kind, node, fx) {
      const { w, h } = nodeSize(kind, node.id, fx);
      if (node.y - CARD_MARGIN > y1 || node.y + h + CARD_MARGIN < y0) return false;
      if (node.x - CARD_MARGIN <= x1 && node.x + w + CARD_MARGIN >= x0) return true;
      if (kind === 'package') return false;
      if (node.x + w < x0) {
        ctx.font = FONTS.name;
        return node.x + 10 + ctx.measureText(node.name).width >= x0;
      }
      const bucket = fx.packages.get(node.packageId);
      if (!bucket) return false;
      ctx.font = FONTS.label;
      return node.x + w - ctx.measureText(bucket.name).width - 21 - CARD_MARGIN <= x1;
    },
    arrow(a, b, kind) {
      let minX = Math.min(a.x, b.x) - ARROW_MARGIN;
      let maxX = Math.max(a.x, b.x) + ARROW_MARGIN;
      let minY = Math.min(a.y, b.y) - ARROW_MARGIN;
      const maxY = Math.max(a.y, b.y) + ARROW_MARGIN;
      if (kind === 'pkgdep-circ') {
        if (labelW < 0) {
          ctx.font = FONTS.circular;
          labelW = ctx.measureText(CIRCULAR_LABEL).width;
        }
        const mx = (a.x + b.x) / 2 + 6;
        const my = (a.y + b.y) / 2 - 14;
        minX = Math.min(minX, mx);
        maxX = Math.max(maxX, mx + labelW);
        minY = Math.min(minY, my);
      }
      return minX <= x1 && maxX >= x0 && minY <= y1 && maxY >= y0;
    },
  };
}

let looping = false;

export function loop() {
  if (looping) return;
  looping = true;
  const frame = () => {
    drawAll();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export function fitView() {
  const { width, height } = canvasCssSize();
  const t = fitTransform(allNodeRects(frameIndex()), width, height);
  if (!t) return;
  view.tx = t.tx;
  view.ty = t.ty;
  view.scale = t.scale;
  markDirty();
}

// The element's size right now: the welcome example is framed before the surface is first
// sized at start-up.
function canvasCssSize() {
  const box = surface.canvas?.getBoundingClientRect();
  return box ? { width: box.width, height: box.height } : { width: surface.width, height: surface.height };
}
