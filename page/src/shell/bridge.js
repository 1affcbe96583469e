// Shell mode or browser mode, decided once when the page loads: the desktop shell injects
// its bridge object before any of our script runs.
const bridge = typeof window !== 'undefined' ? window.tambletShell : undefined;

export const IN_SHELL = Boolean(bridge && typeof bridge.invoke === 'function');

// Invokes a host command; rejects with the host's error string.
export function invoke(cmd, args = {}) {
  if (!IN_SHELL) return Promise.reject('not running in the desktop shell');
  return bridge.invoke(cmd, args);
}

// Listens for a host event; returns the function that stops listening.
export function listen(event, handler) {
  if (!IN_SHELL) return () => {};
  return bridge.listen(event, handler);
}
