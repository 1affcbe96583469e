// The step panel: which capability methods a step calls, what it does, and its notes.
import { ui, markDirty, findBlock, findFlow, findStep } from '../model.js';
import { setStepCalls, setStepAction, setStepNotes, removeStep } from '../edits.js';
import { flowLabels, brokenCalls } from '../derive.js';
import { el } from './el.js';
import {
  heading, label, note, mono, field, area, checkRow, removeButton, deleteButton,
} from './inspector-ui.js';
import { renderInspector } from './inspector.js';
import { callBoxes, hasCall, toggledCalls, brokenCallText } from './inspector-logic.js';

// Nothing when the step is not in the active flow; the caller then drops the selection.
export function stepPanel(stepId) {
  const flow = findFlow(ui.activeFlowId);
  const step = flow && findStep(flow.id, stepId);
  if (!step) return null;
  const blockName = findBlock(step.blockId)?.name ?? '?';
  const broken = brokenCalls(step);
  const store = (calls) => { setStepCalls(flow.id, step.id, calls); markDirty(); renderInspector(); };
  return [
    heading(`Step ${flowLabels(flow).get(step.id) ?? '?'} — ${blockName}`, true),
    label('CALLS'),
    callSection(step, store),
    broken.length > 0 && [
      label('BROKEN CALLS'),
      broken.map((call) => el('div', { class: 'broken-row' },
        el('span', { class: 'broken-text' }, brokenCallText(call)),
        removeButton(() => store(step.calls.filter((c) => c !== call))))),
    ],
    label('ACTION'),
    field(step.action, (v) => { setStepAction(flow.id, step.id, v); markDirty(); }, { top: true }),
    label('NOTES'),
    area(step.notes, (v) => { setStepNotes(flow.id, step.id, v); markDirty(); }),
    deleteButton('Delete step', () => { removeStep(flow.id, step.id); markDirty(); renderInspector(); }),
  ];
}

function callSection(step, store) {
  const boxes = callBoxes(step);
  if (!boxes.length) return note('This block implements no capabilities.');
  const parts = [];
  let lastCap = null;
  for (const box of boxes) {
    if (box.cap !== lastCap) parts.push(mono(box.cap.name, { class: 'cap-name' }));
    lastCap = box.cap;
    parts.push(checkRow(box.label, hasCall(step, box.cap.id, box.method),
      (on) => store(toggledCalls(step, box.cap.id, box.method, on))));
  }
  return parts;
}
