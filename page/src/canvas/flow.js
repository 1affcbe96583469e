// The flow overlay: the active flow's steps as badges on the blocks that perform them, the
// parent-to-child links as arrows between badges, and the actions as pills on hover. The
// layout is plain geometry over a measuring context, so it runs without a DOM; only the
// draw functions touch the surface.
import { ui, selected, findFlow } from '../model.js';
import { flowLabels } from '../derive.js';
import { THEME } from './theme.js';
import { frameIndex, nodeRect, rectEdgePoint } from './geometry.js';
import { surface } from './surface.js';
import { roundRect } from './draw.js';

export const BADGE_H = 20;
export const BADGE_FONT = '700 11px -apple-system, system-ui, sans-serif';
export const PILL_FONT = '10px -apple-system, system-ui, sans-serif';
const BADGE_PAD = 12; // label width + this = badge width
const BADGE_GAP = 4;
const BADGE_INSET = 8; // from each side of the block
const BADGE_R = 5;
const PILL_R = 10;
const PILL_MAX = 30; // characters of an action shown in a pill
const LOOP_RISE = 48;
const LOOP_STEP = 16;
const CURVE_STEP = 18;
const HEAD_LEN = 7;
const HEAD_HALF = Math.PI / 6;
const FADED = 0.35;
// A step that no root reaches has no label (only a loop of parents in a hand-edited
// document does that). It still gets a badge, so it can be seen, clicked and re-chained.
const NO_LABEL = '?';

// The badges of the last drawn flow-mode frame, in drawing order: { stepId, x, y, w, h, text,
// overflow }. Hit testing reads it between frames, so it is refilled in place, never replaced.
export const badgeRects = [];

// The step-chain preview, written by the pointer handlers while a badge is dragged past the
// click threshold: { stepId, mx, my } in world units.
export let stepLink = null;
export function setStepLink(value) {
  stepLink = value ?? null;
}

// ---------------------------------------------------------------------------------------
// Layout

// Runs of digits compare as numbers, so 2a < 2b < 10.
export function naturalCompare(a, b) {
  const pa = a.match(/\d+|\D+/g) ?? [];
  const pb = b.match(/\d+|\D+/g) ?? [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === y) continue;
    const nx = /^\d/.test(x);
    const ny = /^\d/.test(y);
    if (nx && ny && Number(x) !== Number(y)) return Number(x) - Number(y);
    return x < y ? -1 : 1;
  }
  return pa.length - pb.length;
}

// The whole overlay of one flow as plain records: the badge list, each step's rectangle (its
// own badge, or the overflow badge it is folded into) and the arrows. `ctx` measures in
// whatever font it has; the caller sets the badge font.
export function layoutFlow(ctx, flow, fx = frameIndex()) {
  const labels = flowLabels(flow);
  const labelOf = (s) => labels.get(s.id) ?? NO_LABEL;
  const byBlock = new Map(); // block id → its steps, blocks in order of their first step
  for (const s of flow.steps) {
    if (!fx.find('block', s.blockId)) continue;
    if (!byBlock.has(s.blockId)) byBlock.set(s.blockId, []);
    byBlock.get(s.blockId).push(s);
  }

  const badges = [];
  const rectOf = new Map();
  for (const [blockId, steps] of byBlock) {
    const sorted = [...steps].sort((a, b) => naturalCompare(labelOf(a), labelOf(b)));
    placeBadges(ctx, nodeRect('block', blockId, fx), sorted, labelOf, badges, rectOf);
  }
  return { badges, rectOf, arrows: flowArrows(flow, rectOf) };
}

function placeBadges(ctx, r, steps, labelOf, badges, rectOf) {
  const maxX = r.x + r.w - BADGE_INSET;
  const y = r.y - BADGE_H / 2;
  const widths = steps.map((s) => Math.max(BADGE_H, Math.ceil(ctx.measureText(labelOf(s)).width) + BADGE_PAD));
  const lefts = [];
  let x = r.x + BADGE_INSET;
  for (const w of widths) {
    if (x + w > maxX) break;
    lefts.push(x);
    x += w + BADGE_GAP;
  }

  let shown = lefts.length;
  let overflow = null;
  if (shown < steps.length) {
    const at = () => (shown > 0 ? lefts[shown - 1] + widths[shown - 1] + BADGE_GAP : r.x + BADGE_INSET);
    const measure = () => {
      const text = `(+${steps.length - shown})`;
      return { text, w: Math.ceil(ctx.measureText(text).width) + BADGE_PAD };
    };
    overflow = measure();
    while (shown > 0 && at() + overflow.w > maxX) {
      shown -= 1;
      overflow = measure();
    }
    overflow.x = at();
  }

  for (let i = 0; i < shown; i++) {
    const badge = { stepId: steps[i].id, x: lefts[i], y, w: widths[i], h: BADGE_H, text: labelOf(steps[i]), overflow: false };
    badges.push(badge);
    rectOf.set(steps[i].id, badge);
  }
  if (!overflow) return;
  const folded = { stepId: steps[shown].id, x: overflow.x, y, w: overflow.w, h: BADGE_H, text: overflow.text, overflow: true };
  badges.push(folded);
  for (let i = shown; i < steps.length; i++) rectOf.set(steps[i].id, folded);
}

const centre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

// One arrow per step with a parent, in step order: { fromStepId, toStepId, from, to,
// control (null for a straight arrow), action (the parent's, shown on the way out of it) }.
export function flowArrows(flow, rectOf) {
  const byId = new Map();
  for (const s of flow.steps) if (!byId.has(s.id)) byId.set(s.id, s);
  const perPair = new Map();
  const arrows = [];
  for (const s of flow.steps) {
    const parent = s.fromId == null ? null : byId.get(s.fromId);
    if (!parent) continue;
    const from = rectOf.get(parent.id);
    const to = rectOf.get(s.id);
    if (!from || !to || from === to) continue;
    const key = [parent.blockId, s.blockId].sort().join('\n');
    const idx = perPair.get(key) ?? 0;
    perPair.set(key, idx + 1);
    arrows.push({
      fromStepId: parent.id,
      toStepId: s.id,
      from,
      to,
      control: controlPoint(from, to, parent.blockId, s.blockId, idx),
      action: parent.action ?? '',
    });
  }
  return arrows;
}

// Self-loops arc above the block, each further one higher. Between two blocks the first
// arrow is straight and later ones bow out to alternating sides, the side fixed by the pair
// (not by the direction) so that arrows both ways never lie on top of each other.
function controlPoint(from, to, fromBlock, toBlock, idx) {
  const c1 = centre(from);
  const c2 = centre(to);
  if (fromBlock === toBlock) {
    return { x: (c1.x + c2.x) / 2, y: Math.min(from.y, to.y) - LOOP_RISE - idx * LOOP_STEP };
  }
  if (idx === 0) return null;
  const len = Math.hypot(c2.x - c1.x, c2.y - c1.y) || 1;
  let nx = -(c2.y - c1.y) / len;
  let ny = (c2.x - c1.x) / len;
  if (fromBlock > toBlock) {
    nx = -nx;
    ny = -ny;
  }
  const offset = Math.ceil(idx / 2) * CURVE_STEP * (idx % 2 === 1 ? 1 : -1);
  // A quadratic's apex lies halfway to its control point.
  return { x: (c1.x + c2.x) / 2 + nx * offset * 2, y: (c1.y + c2.y) / 2 + ny * offset * 2 };
}

export function badgeEdgePoint(r, towardX, towardY) {
  return rectEdgePoint(r, towardX, towardY);
}

// The ends, head and midpoint of one badge arrow.
export function badgeArrowPath(from, to, control = null) {
  const cf = centre(from);
  const ct = centre(to);
  const a = control ? badgeEdgePoint(from, control.x, control.y) : badgeEdgePoint(from, ct.x, ct.y);
  const b = control ? badgeEdgePoint(to, control.x, control.y) : badgeEdgePoint(to, cf.x, cf.y);
  const tail = control ?? a;
  const theta = Math.atan2(b.y - tail.y, b.x - tail.x);
  const head = [
    { x: b.x - HEAD_LEN * Math.cos(theta - HEAD_HALF), y: b.y - HEAD_LEN * Math.sin(theta - HEAD_HALF) },
    b,
    { x: b.x - HEAD_LEN * Math.cos(theta + HEAD_HALF), y: b.y - HEAD_LEN * Math.sin(theta + HEAD_HALF) },
  ];
  const mid = control
    ? { x: (a.x + 2 * control.x + b.x) / 4, y: (a.y + 2 * control.y + b.y) / 4 }
    : { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  return { a, b, control, head, mid };
}

// What hovering shows: the arrows behind (faded while something is hovered), the arrows in
// front, and the pills with their anchors. A step whose children all went undrawn still
// shows its own action above its badge, so every action can be reached.
export function hoverPlan(flow, layout, hoverStepId) {
  const hovered = hoverStepId != null && flow.steps.some((s) => s.id === hoverStepId) ? hoverStepId : null;
  const touches = (ar) => hovered != null && (ar.fromStepId === hovered || ar.toStepId === hovered);
  const back = layout.arrows.filter((ar) => !touches(ar));
  const front = layout.arrows.filter(touches);
  const pills = [];
  for (const ar of front) {
    if (ar.action) pills.push({ text: ar.action, arrow: ar });
  }
  if (hovered != null && !front.some((ar) => ar.fromStepId === hovered)) {
    const step = flow.steps.find((s) => s.id === hovered);
    const r = layout.rectOf.get(hovered);
    if (step?.action && r) pills.push({ text: step.action, at: { x: r.x + r.w / 2, y: r.y - BADGE_H } });
  }
  return { hovered, back, front, pills };
}

export function pillText(action) {
  const chars = Array.from(action);
  return chars.length > PILL_MAX ? chars.slice(0, PILL_MAX).join('') + '…' : action;
}

// The badge under a world point, from the last frame's list, topmost first; edges count.
export function badgeAt(x, y, list = badgeRects) {
  for (let i = list.length - 1; i >= 0; i--) {
    const r = list[i];
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return r;
  }
  return null;
}

// ---------------------------------------------------------------------------------------
// Drawing

export function drawFlowOverlay(fx = frameIndex()) {
  badgeRects.length = 0;
  const flow = ui.activeFlowId == null ? null : findFlow(ui.activeFlowId);
  if (!flow) return;
  const ctx = surface.ctx;
  ctx.font = BADGE_FONT;
  const layout = layoutFlow(ctx, flow, fx);
  badgeRects.push(...layout.badges);

  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const badge of layout.badges) drawBadge(ctx, badge, flow.color);

  const plan = hoverPlan(flow, layout, ui.hoverStepId);
  ctx.strokeStyle = flow.color;
  ctx.lineWidth = 2;
  ctx.globalAlpha = plan.hovered == null ? 1 : FADED;
  for (const ar of plan.back) drawBadgeArrow(ar.from, ar.to, ar.control);
  ctx.globalAlpha = 1;
  ctx.lineWidth = 3;
  const mids = new Map();
  for (const ar of plan.front) mids.set(ar, drawBadgeArrow(ar.from, ar.to, ar.control));

  ctx.font = PILL_FONT;
  for (const pill of plan.pills) drawPill(ctx, pillText(pill.text), pill.at ?? mids.get(pill.arrow));
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
}

function drawBadge(ctx, badge, color) {
  roundRect(ctx, badge.x, badge.y, badge.w, badge.h, BADGE_R);
  ctx.fillStyle = badge.overflow ? THEME.surfaceStrong : color;
  ctx.fill();
  if (selected?.kind === 'step' && selected.id === badge.stepId) {
    ctx.strokeStyle = THEME.ink;
    ctx.lineWidth = 2;
    ctx.stroke();
  }
  ctx.fillStyle = THEME.ink;
  ctx.fillText(badge.text, badge.x + badge.w / 2, badge.y + badge.h / 2);
}

// Strokes with the surface's current colour, width and transparency.
export function drawBadgeArrow(from, to, control = null) {
  const ctx = surface.ctx;
  const { a, b, head, mid } = badgeArrowPath(from, to, control);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  if (control) ctx.quadraticCurveTo(control.x, control.y, b.x, b.y);
  else ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(head[0].x, head[0].y);
  ctx.lineTo(head[1].x, head[1].y);
  ctx.lineTo(head[2].x, head[2].y);
  ctx.stroke();
  return mid;
}

function drawPill(ctx, text, at) {
  const w = Math.ceil(ctx.measureText(text).width) + BADGE_PAD;
  roundRect(ctx, at.x - w / 2, at.y - BADGE_H / 2, w, BADGE_H, PILL_R);
  ctx.fillStyle = THEME.card;
  ctx.fill();
  ctx.strokeStyle = THEME.hairlineStrong;
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.fillStyle = THEME.ink;
  ctx.fillText(text, at.x, at.y);
}

// The step-chain preview: a dashed line from the source step's badge to the pointer, drawn
// only while that badge is in this frame's list. `link` is { stepId, mx, my } in world units.
export function drawStepLinkPreview(link) {
  if (!link || ui.activeFlowId == null) return;
  const flow = findFlow(ui.activeFlowId);
  const badge = flow && badgeRects.find((r) => r.stepId === link.stepId);
  if (!badge) return;
  const ctx = surface.ctx;
  ctx.strokeStyle = flow.color;
  ctx.lineWidth = 1.5;
  ctx.setLineDash([4, 4]);
  ctx.beginPath();
  ctx.moveTo(badge.x + badge.w / 2, badge.y + badge.h / 2);
  ctx.lineTo(link.mx, link.my);
  ctx.stroke();
  ctx.setLineDash([]);
}
