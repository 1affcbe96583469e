// The chat panel: the user writes to the assistant, attaches text files, picks model and
// effort, and watches the reply, tool calls and errors of each turn arrive. Every message
// carries the whole current document; a turn that changed it installs the new design.
import { serializeMarkdown } from '../markdown.js';
import { applyDocument } from '../lifecycle.js';
import { toast } from '../notify.js';
import { el } from '../panels/el.js';
import { IN_SHELL } from '../shell/bridge.js';
import { BRIDGE_URL, probeAssistant, sendViaShell, sendViaBridge } from './transport.js';

export { BRIDGE_URL, sendViaShell, sendViaBridge };

export const IMPROVE_LAYOUT_PROMPT = 'Improve the layout of this Tamblet diagram by rewriting ONLY the position: coordinates of buckets, blocks and capabilities. Favor a WIDE layout over a tall one — screens are wider than they are tall, so spread nodes across horizontal space and avoid long vertical stacks. Make it easy to read: keep each bucket\'s members clustered together, lay dependencies out left-to-right so parents and referenced nodes sit to the LEFT of (or above) what depends on them and inherit/implements/uses edges flow one way and rarely cross, and keep capabilities and blocks in separate lanes. Leave spacing generous (~280px horizontal, ~180px vertical between node origins). Do NOT rename, add, remove, or otherwise change any node, prop, method, relationship or flow — only move things.';

const IMPROVE_LAYOUT_LABEL = '✨ Improve layout';
const MODELS = ['opus', 'sonnet', 'haiku'];
const EFFORTS = ['low', 'medium', 'high'];
const ACCEPTED_FILES = '.md,.markdown,.txt,text/plain,text/markdown';

// Nothing of the chat outlives the page: a reload starts with no log, session or files.
export let chatSessionId = null;
export let chatBusy = false;
export let chatAttachments = [];
export let chatAvailable = null;

const TOOL_KINDS = { Read: 'read', Grep: 'grep', Glob: 'grep', Edit: 'edit', Write: 'edit' };

const byId = (id) => document.getElementById(id);

export function mountChat() {
  const panel = byId('chat');
  panel.replaceChildren(
    el('div', { class: 'chat-head' },
      el('span', { class: 'chat-title' }, 'Chat'),
      el('button', { id: 'chat-new', class: 'chat-btn', type: 'button', title: 'Start a new session', onclick: newSession }, 'New'),
      el('button', { id: 'chat-collapse', class: 'chat-x', type: 'button', title: 'Close chat (⌘R)', onclick: closeChat }, '×')),
    el('div', { class: 'chat-controls' },
      choice('Model', 'chat-model', MODELS, 'opus'),
      choice('Effort', 'chat-effort', EFFORTS, 'high')),
    el('div', { id: 'chat-log', class: 'chat-log' }),
    el('div', { id: 'chat-files', class: 'chat-files' }),
    el('div', { class: 'chat-input' },
      el('button', {
        id: 'chat-attach', class: 'chat-attach', type: 'button',
        title: 'Attach .md / .txt files (or drop them on the panel)',
        onclick: () => byId('chat-file-input').click(),
      }, '📎'),
      el('textarea', {
        id: 'chat-text', rows: 3, placeholder: 'Ask Claude about this design… (Enter to send)',
        onkeydown: onTextKey,
      }),
      el('button', { id: 'chat-send', class: 'chat-send', type: 'button', onclick: () => sendChat() }, 'Send'),
      el('input', {
        id: 'chat-file-input', type: 'file', multiple: true, accept: ACCEPTED_FILES, hidden: true,
        onchange: onFilesChosen,
      })),
    el('button', {
      id: 'chat-improve', class: 'chat-action', type: 'button',
      title: 'Ask Claude to reposition every node for a cleaner, readable layout',
      onclick: () => sendChat(IMPROVE_LAYOUT_PROMPT, IMPROVE_LAYOUT_LABEL),
    }, 'Improve layout'),
  );
  renderChatFiles();
  wireDrop(panel);
  byId('chat-tab')?.addEventListener('click', () => toggleChat());
  // An assistant installed, or a bridge started, after the page loaded shows the tab as
  // soon as the user comes back to the window.
  window.addEventListener('focus', () => {
    if (chatAvailable !== true) checkChatAvailable();
  });
  checkChatAvailable();
}

function choice(caption, id, values, selected) {
  return el('label', { class: 'chat-choice' },
    el('span', { class: 'chat-caption' }, caption),
    el('select', { id }, values.map((v) => el('option', { value: v, selected: v === selected }, v))));
}

export async function checkChatAvailable() {
  chatAvailable = await probeAssistant();
  document.body.classList.toggle('chat-ready', chatAvailable);
  return chatAvailable;
}

export async function toggleChat() {
  const panel = byId('chat');
  if (panel.classList.contains('open')) {
    closeChat();
    return;
  }
  if (chatAvailable !== true && !(await checkChatAvailable())) {
    toast(IN_SHELL ? 'Claude Code CLI not found' : 'Bridge offline — run: node bridge.mjs');
    return;
  }
  panel.classList.add('open');
  document.body.classList.add('chat-open');
  byId('chat-text').focus();
}

// A running turn goes on while the panel is closed; its entries land in the hidden log.
export function closeChat() {
  byId('chat').classList.remove('open');
  document.body.classList.remove('chat-open');
}

function newSession() {
  chatSessionId = null;
  byId('chat-log').replaceChildren();
  chatMsg('meta', 'New session.');
}

// ---- attachments --------------------------------------------------------------------------

function onFilesChosen(e) {
  addChatFiles([...e.target.files]);
  // Cleared so that choosing the same file again still reports a change.
  e.target.value = '';
}

function wireDrop(panel) {
  const over = (e) => {
    e.preventDefault();
    panel.classList.add('dragover');
  };
  panel.addEventListener('dragenter', over);
  panel.addEventListener('dragover', over);
  panel.addEventListener('dragleave', (e) => {
    // Moving between the panel's own children is not leaving it.
    if (e.relatedTarget instanceof Node && panel.contains(e.relatedTarget)) return;
    panel.classList.remove('dragover');
  });
  panel.addEventListener('drop', (e) => {
    e.preventDefault();
    panel.classList.remove('dragover');
    addChatFiles([...(e.dataTransfer?.files ?? [])]);
  });
}

// Reads finish in any order; each lands in the list when it completes, so a read that ends
// after Send waits for the next message. A file that cannot be read is left out.
export function addChatFiles(files) {
  for (const file of files) {
    file.text().then((text) => {
      chatAttachments.push({ name: file.name, text });
      renderChatFiles();
    }, () => {});
  }
}

export function renderChatFiles() {
  const row = byId('chat-files');
  row.replaceChildren(...chatAttachments.map((a) => el('span', { class: 'chat-chip' },
    el('span', { class: 'chat-chip-name', title: a.name }, a.name),
    el('button', {
      class: 'chat-chip-x', type: 'button', title: 'remove',
      onclick: () => {
        chatAttachments = chatAttachments.filter((x) => x !== a);
        renderChatFiles();
      },
    }, '×'))));
  row.style.display = chatAttachments.length ? 'flex' : 'none';
}

// ---- the log ------------------------------------------------------------------------------

// Assistant text is untrusted: it only ever goes in as text.
export function chatMsg(cls, text) {
  const log = byId('chat-log');
  const entry = el('div', { class: `msg ${cls}` }, text);
  log.append(entry);
  scrollLog();
  return entry;
}

function scrollLog() {
  const log = byId('chat-log');
  log.scrollTop = log.scrollHeight;
}

const blank = (bubble) => !bubble.textContent.trim();

// One turn's display. A bubble opens only when text arrives, so a tool call, or a turn that
// ends on one, never leaves an empty bubble behind.
export function chatStreamUI() {
  let bubble = null;
  const current = () => {
    // New empties the log mid-turn; later text then opens a fresh bubble in the empty log.
    if (!bubble || !bubble.isConnected) bubble = chatMsg('claude', '');
    return bubble;
  };
  const onEvent = (event) => {
    if (!event || typeof event !== 'object') return;
    switch (event.type) {
      case 'text':
        current().append(String(event.text ?? ''));
        scrollLog();
        break;
      case 'tool': {
        if (bubble && blank(bubble)) bubble.remove();
        bubble = null;
        const name = String(event.name ?? '');
        const kind = Object.hasOwn(TOOL_KINDS, name) ? TOOL_KINDS[name] : 'think';
        chatMsg('meta', '').append(el('span', { class: `tool-pill ${kind}` }, name));
        scrollLog();
        break;
      }
      case 'error':
        chatMsg('meta', `✗ ${event.message ?? ''}`);
        break;
      case 'done':
        finishTurn(event, bubble, current);
        break;
      default:
        break;
    }
  };
  const cleanup = () => {
    if (bubble && blank(bubble)) bubble.remove();
  };
  return { onEvent, cleanup };
}

// The final reply shows only when nothing streamed into the last bubble, so a streamed
// reply is never repeated. The view stays where it was when the design is replaced.
function finishTurn(event, bubble, current) {
  if (typeof event.sessionId === 'string' && event.sessionId !== '') chatSessionId = event.sessionId;
  const reply = typeof event.reply === 'string' ? event.reply : '';
  if ((!bubble || !bubble.isConnected || blank(bubble)) && reply !== '') {
    const target = current();
    target.replaceChildren(reply);
    scrollLog();
  }
  if (event.changed === true && typeof event.doc === 'string' && event.doc !== '') {
    applyDocument(event.doc);
    toast('Diagram updated by Claude');
  }
}

// ---- sending ------------------------------------------------------------------------------

function onTextKey(e) {
  if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
  e.preventDefault();
  sendChat();
}

function setBusy(busy) {
  chatBusy = busy;
  byId('chat-send').disabled = busy;
  byId('chat-improve').disabled = busy;
}

// One message, one turn; a second message waits until this turn has ended.
export async function sendChat(preset, label) {
  if (chatBusy || chatAvailable !== true) return;
  const area = byId('chat-text');
  const hasPreset = typeof preset === 'string';
  const message = (hasPreset ? preset : area.value).trim();
  if (!message) return;
  if (!hasPreset) area.value = '';
  setBusy(true);
  chatMsg('user', typeof label === 'string' ? label : message);

  // From here the files belong to this message, whatever becomes of its turn.
  const attachments = chatAttachments;
  chatAttachments = [];
  if (attachments.length) chatMsg('meta', `📎 ${attachments.map((a) => a.name).join(', ')}`);
  renderChatFiles();

  const payload = {
    message,
    doc: serializeMarkdown(),
    model: byId('chat-model').value,
    effort: byId('chat-effort').value,
    sessionId: chatSessionId,
    attachments,
  };
  const display = chatStreamUI();
  try {
    await (IN_SHELL ? sendViaShell : sendViaBridge)(payload, display.onEvent);
    display.cleanup();
  } catch (err) {
    display.cleanup();
    chatMsg('meta', IN_SHELL
      ? `✗ ${errorText(err)}`
      : `✗ Bridge offline? Run: node bridge.mjs (${err?.message ?? String(err)})`);
  } finally {
    setBusy(false);
  }
}

function errorText(err) {
  if (typeof err === 'string') return err;
  return err?.message ?? String(err);
}
