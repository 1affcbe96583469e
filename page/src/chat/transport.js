// The two ways one assistant turn travels: through the desktop host's `chat` command and its
// `chat-event` events, or, in a plain browser, through the local bridge over HTTP. Both hand
// the same event records to the turn's display.
import { IN_SHELL, invoke, listen } from '../shell/bridge.js';
import { currentFilePath } from '../shell/files.js';

// A page served by the bridge itself talks to it same-origin; from anywhere else (a file,
// another server) the bridge is reached on the loopback address.
const BRIDGE_PORT = '8787';
export const BRIDGE_URL = typeof location !== 'undefined' && location.port === BRIDGE_PORT
  ? ''
  : `http://127.0.0.1:${BRIDGE_PORT}`;

// Whether the assistant can be reached right now; any failure counts as "no".
export async function probeAssistant() {
  try {
    if (IN_SHELL) return (await invoke('claude_available', {})) === true;
    const res = await fetch(`${BRIDGE_URL}/health`, { method: 'GET', cache: 'no-store' });
    return res.ok;
  } catch {
    return false;
  }
}

// The host answers `chat` at once and reports the turn by events, the last always "done".
// Listening starts before the command is sent so that no event of the turn is missed, and
// stops after "done" so that a finished turn's display hears nothing more.
export function sendViaShell(payload, onEvent) {
  return new Promise((resolve, reject) => {
    const stop = listen('chat-event', (event) => {
      const last = event?.type === 'done';
      try {
        onEvent(event);
      } finally {
        if (last) {
          stop();
          resolve();
        }
      }
    });
    invoke('chat', { req: { ...payload, path: currentFilePath } }).catch((err) => {
      stop();
      reject(err);
    });
  });
}

// The bridge streams records separated by blank lines; a record "data: {json}" is one event.
// The turn ends with the body; a record that is not JSON or a broken stream fails it.
export async function sendViaBridge(payload, onEvent) {
  const res = await fetch(`${BRIDGE_URL}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  });
  if (!res.ok) throw new Error(`bridge responded ${res.status}`);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let cut;
      while ((cut = pending.indexOf('\n\n')) >= 0) {
        const record = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (record.startsWith('data: ')) onEvent(JSON.parse(record.slice(6)));
      }
    }
  } catch (err) {
    reader.cancel().catch(() => {});
    throw err;
  }
}
