// The one drawing surface: the canvas element, its 2D context and its size in CSS pixels.
// Drawing code works in CSS pixels; the backing store follows the display's pixel ratio so
// lines stay sharp on dense screens.
import { markDirty } from '../model.js';

export const surface = { canvas: null, ctx: null, width: 0, height: 0, ratio: 1 };

// `ctx` may be given without a canvas (tests hand in a measuring stand-in).
export function setSurface(canvas, ctx = canvas?.getContext('2d') ?? null) {
  surface.canvas = canvas;
  surface.ctx = ctx;
}

export function resizeCanvas() {
  const canvas = surface.canvas;
  if (!canvas) return;
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const box = canvas.getBoundingClientRect();
  const width = Math.max(1, Math.floor(box.width * ratio));
  const height = Math.max(1, Math.floor(box.height * ratio));
  // Assigning a size clears the surface even when it is unchanged; skip that when nothing
  // moved, so a spurious observer call costs nothing.
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  surface.width = box.width;
  surface.height = box.height;
  surface.ratio = ratio;
  surface.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  markDirty();
}

// Window resizes, panels opening and closing, and pixel-ratio changes (moving the window to
// another screen, browser zoom) all end here.
export function watchCanvasSize() {
  const canvas = surface.canvas;
  new ResizeObserver(() => resizeCanvas()).observe(canvas);
  window.addEventListener('resize', () => resizeCanvas());
  const watchRatio = () => {
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', () => {
      resizeCanvas();
      watchRatio();
    }, { once: true });
  };
  watchRatio();
}
