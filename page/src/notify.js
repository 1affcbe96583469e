// The one way any part of the page shows a short message. The toolbar installs the element
// that displays it; until then, and in Node, messages only go to the recent list, which is
// also what tests read.

const RECENT_MAX = 20;
const recent = [];
let sink = null;

export function toast(message) {
  recent.push(message);
  if (recent.length > RECENT_MAX) recent.shift();
  if (sink) sink(message);
}

// fn(message) is called for every later toast; null detaches the display.
export function setToastSink(fn) {
  sink = fn ?? null;
}

export function recentToasts() {
  return [...recent];
}

export function lastToast() {
  return recent.length ? recent[recent.length - 1] : null;
}

export function clearToasts() {
  recent.length = 0;
}
