// What lies under a world point, how the wheel moves the view, and what a finished drag
// means for the design. None of it touches the DOM: the pointer handlers in interaction.js
// feed it positions, so every rule here can be checked without a browser.
import { state, ui, findNode } from '../model.js';
import { assignPackage, setParent, addImpl } from '../edits.js';
import { isCollapsed } from '../derive.js';
import { toast } from '../notify.js';
import { HANDLE_R, BUCKET_EYE_R, frameIndex, nodeRect, bucketEyeCenter } from './geometry.js';
import { badgeAt } from './flow.js';

export const HANDLE_HIT = HANDLE_R + 4;
export const STEP_DRAG_THRESHOLD = 4; // screen pixels
export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 3;
export const ZOOM_RATE = 0.0015;
export const TIP_OFFSET = 16;
export const TIP_MARGIN = 8;

// ---------------------------------------------------------------------------------------
// Hit testing: the cards in the order they are drawn, searched from the top down.

// Ghosted members of a collapsed bucket are drawn but left out here, so a press goes through
// them to whatever lies beneath (usually their bucket).
function hitCandidates() {
  const list = [];
  for (const p of state.packages) list.push({ kind: 'package', id: p.id });
  for (const b of state.blocks) if (!isCollapsed(b.packageId)) list.push({ kind: 'block', id: b.id });
  for (const c of state.capabilities) {
    if (!isCollapsed(c.packageId)) list.push({ kind: 'capability', id: c.id });
  }
  return list;
}

function topmost(test) {
  const fx = frameIndex();
  const list = hitCandidates();
  for (let i = list.length - 1; i >= 0; i--) {
    const { kind, id } = list[i];
    if (test(nodeRect(kind, id, fx))) return list[i];
  }
  return null;
}

export function nodeAt(x, y) {
  return topmost((r) => x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h);
}

// The handle sits on the middle of the right edge; its hit circle is a little larger than
// the drawn dot, so it can be grabbed from just outside the card.
export function handleAt(x, y) {
  return topmost((r) => Math.hypot(x - (r.x + r.w), y - (r.y + r.h / 2)) <= HANDLE_HIT);
}

// Flow mode draws no eyes, so none can be hit there.
export function bucketEyeAt(x, y) {
  if (ui.mode === 'flow') return null;
  for (let i = state.packages.length - 1; i >= 0; i--) {
    const c = bucketEyeCenter(state.packages[i]);
    if (Math.abs(x - c.x) <= BUCKET_EYE_R && Math.abs(y - c.y) <= BUCKET_EYE_R) {
      return state.packages[i].id;
    }
  }
  return null;
}

// An overflow badge stands for the first step it hides.
export function stepAt(x, y) {
  return badgeAt(x, y)?.stepId ?? null;
}

// ---------------------------------------------------------------------------------------
// The view

// The world point under (px, py) stays under it. At a limit the scale stops, and so must
// the offset: recomputing it with a ratio of 1 would still drift by rounding.
export function zoomAt(v, px, py, deltaY) {
  const scale = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v.scale * Math.exp(-ZOOM_RATE * deltaY)));
  if (scale === v.scale) return { tx: v.tx, ty: v.ty, scale };
  const ratio = scale / v.scale;
  return { tx: px - (px - v.tx) * ratio, ty: py - (py - v.ty) * ratio, scale };
}

// A press that wobbles a pixel or two is still a click.
export function movedPastThreshold(sx, sy, x, y) {
  return (x - sx) ** 2 + (y - sy) ** 2 > STEP_DRAG_THRESHOLD ** 2;
}

// Where the tooltip's top-left corner goes for a pointer at (px, py), a tip of tw × th and
// a canvas of cw × ch, all in CSS pixels: below right of the pointer, flipped to its left
// near the right edge, lifted near the bottom, never closer than the margin to the left or
// top edge.
export function tipPosition(px, py, tw, th, cw, ch) {
  let left = px + TIP_OFFSET;
  let top = py + TIP_OFFSET;
  if (left + tw > cw - TIP_MARGIN) left = Math.max(TIP_MARGIN, px - TIP_OFFSET - tw);
  if (top + th > ch - TIP_MARGIN) top = Math.max(TIP_MARGIN, ch - TIP_MARGIN - th);
  return { left, top };
}

// ---------------------------------------------------------------------------------------
// Finished drags

// { action: 'select', stepId } | { action: 'chain', parentId, childId } | { action: 'none' }
export function stepLinkDrop(sourceId, targetId, moved) {
  if (!moved || targetId === sourceId) return { action: 'select', stepId: sourceId };
  if (targetId != null) return { action: 'chain', parentId: sourceId, childId: targetId };
  return { action: 'none' };
}

const isMember = (kind) => kind === 'block' || kind === 'capability';

// A link drag between two cards becomes bucket membership, inheritance or an
// implementation, never a typed reference (those come from prop types). The message is
// shown even when nothing changed, so the user sees the link was understood; a refused
// inheritance cycle shows only the refusal.
export function tryConnect(fromKind, fromId, toKind, toId) {
  if (ui.mode === 'flow') return;
  const from = findNode(fromKind, fromId);
  const to = findNode(toKind, toId);
  if (!from || !to) return;
  if (fromKind === 'package' && toKind === 'package') {
    toast('Bucket dependencies are derived from member references');
  } else if (isMember(fromKind) && toKind === 'package') {
    assignPackage(fromKind, fromId, toId);
    toast(`${from.name} moved to ${to.name}`);
  } else if (fromKind === 'package' && isMember(toKind)) {
    assignPackage(toKind, toId, fromId);
    toast(`${to.name} moved to ${from.name}`);
  } else if (fromKind === 'block' && toKind === 'block') {
    if (setParent(fromId, toId)) toast(`${from.name} extends ${to.name}`);
  } else if (fromKind === 'capability' && toKind === 'block') {
    addImpl(toId, fromId);
    toast(`${to.name} implements ${from.name}`);
  } else if (fromKind === 'block' && toKind === 'capability') {
    addImpl(fromId, toId);
    toast(`${from.name} implements ${to.name}`);
  }
}
