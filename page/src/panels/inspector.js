// The inspector column on the right, and hiding it to give the canvas the room.
import { markDirty } from '../model.js';
import { resizeCanvas } from '../canvas/surface.js';

export function mountInspector() {
  document.getElementById('inspector-collapse').addEventListener('click', () => setInspector(false));
  document.getElementById('inspector-tab').addEventListener('click', () => setInspector(true));
}

// The canvas is resized in the same action, so it never draws stretched at the old size.
export function setInspector(open) {
  document.body.classList.toggle('inspector-collapsed', !open);
  resizeCanvas();
  markDirty();
}

export function renderInspector() {
  document.getElementById('inspector-body')?.replaceChildren();
}
