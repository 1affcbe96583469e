// The design as a Markdown document: the one persistent form of a design, read and edited by
// people and language models. Links are written by name and resolved only after the whole text
// has been read. The reader never fails: what does not fit the grammar is skipped, names that
// do not resolve are dropped or kept as written. The writer always gives the same canonical
// layout, so a written document reads back as the same design.
import {
  state, newId, methodNameOf, FLOW_COLORS, REF_TYPES, NATIVE_TYPES,
} from './model.js';
import { designIndex } from './edits.js';
import { flowLabels } from './derive.js';

export const KNOWN_KEYS = new Set([
  'extends', 'implements', 'package', 'bucket', 'position', 'description', 'notes',
]);

const HEADING_WORDS = new Map([
  ['Flow', 'flow'],
  ['Block', 'block'],
  ['Capability', 'capability'],
  ['Bucket', 'bucket'],
  ['Package', 'bucket'],
]);

const ID_PREFIX = { bucket: 'p', block: 'b', capability: 'c' };

// List modes of a section.
const NONE = 0;
const STEPS = 1;
const PROPS = 2;
const METHODS = 3;

// ---------------------------------------------------------------------------------------
// White space is the Unicode White_Space set. JavaScript's own trim() and \s differ from it
// (they include U+FEFF and leave out U+0085), and a reader and writer that disagreed about
// white space would not round-trip, so everything here uses these helpers.

function isWs(code) {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x85) return false;
  return code === 0x85 || code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a)
    || code === 0x2028 || code === 0x2029 || code === 0x202f || code === 0x205f
    || code === 0x3000;
}

const WS_CLASS = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';

function skipWs(s, i) {
  while (i < s.length && isWs(s.charCodeAt(i))) i++;
  return i;
}

function trimStart(s) {
  const i = skipWs(s, 0);
  return i === 0 ? s : s.slice(i);
}

function trimEnd(s) {
  let j = s.length;
  while (j > 0 && isWs(s.charCodeAt(j - 1))) j--;
  return j === s.length ? s : s.slice(0, j);
}

function trim(s) {
  return trimStart(trimEnd(s));
}

function isBlank(s) {
  return skipWs(s, 0) === s.length;
}

function isIdentStart(code) {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

function isIdentPart(code) {
  return isIdentStart(code) || (code >= 48 && code <= 57);
}

function isIdentifier(s) {
  if (s.length === 0 || !isIdentStart(s.charCodeAt(0))) return false;
  for (let i = 1; i < s.length; i++) if (!isIdentPart(s.charCodeAt(i))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Orders

let collator = null;

// Locale-aware, for the user's language: the order people expect of an alphabetical list.
// Array sort is stable, so names that compare equal keep their order in the design.
export function nameOrder(records) {
  collator ??= new Intl.Collator();
  const compare = collator.compare;
  return [...records].sort((a, b) => compare(a.name, b.name));
}

// UTF-16 code units, so upper-case ASCII letters come before lower-case ones.
export function codeOrder(texts) {
  return [...texts].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// ---------------------------------------------------------------------------------------
// Small helpers shared with the brief

export function oneLine(text) {
  if (text == null) return '';
  return trim(String(text).replace(/\r?\n/g, ' '));
}

const POSITION = new RegExp(`(-?[0-9]+(?:\\.[0-9]+)?)[${WS_CLASS}]*,[${WS_CLASS}]*(-?[0-9]+(?:\\.[0-9]+)?)`);

// A number too long to be finite is no usable position: a card at infinity could be neither
// drawn nor written back.
export function parsePosition(value) {
  const m = POSITION.exec(value ?? '');
  if (!m) return null;
  const x = Number(m[1]);
  const y = Number(m[2]);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y };
}

// Blocks sorted by name, each moved after its ancestors; a loop of parents is cut at the first
// block met twice. Iterative, so that a long chain of parents cannot overflow the stack.
export function topoSortBlocks() {
  const byId = new Map();
  for (const b of state.blocks) if (!byId.has(b.id)) byId.set(b.id, b);
  const visited = new Set();
  const result = [];
  const path = [];
  for (const block of nameOrder(state.blocks)) {
    let current = block;
    while (current && !visited.has(current)) {
      visited.add(current);
      path.push(current);
      current = current.parentId == null ? null : byId.get(current.parentId);
    }
    while (path.length) result.push(path.pop());
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Reading, first stage: lines into sections

export function parseMarkdown(text) {
  const src = typeof text === 'string' ? text : String(text ?? '');
  const project = { title: '', description: '', notes: '' };
  const sections = [];
  let section = null;
  let mode = NONE;
  let lastStep = null;

  let start = 0;
  while (start <= src.length) {
    let end = src.indexOf('\n', start);
    if (end < 0) end = src.length;
    const next = end + 1;
    if (end > start && src.charCodeAt(end - 1) === 13 && end < src.length) end -= 1;
    const line = src.slice(start, end);
    start = next;

    const heading = line.charCodeAt(0) === 35 ? readHeading(line) : null;
    if (heading) {
      section = newSection(heading.kind, heading.name);
      sections.push(section);
      mode = NONE;
      lastStep = null;
      continue;
    }
    if (!section) {
      readPreambleLine(line, project);
      continue;
    }
    const first = line.charCodeAt(0);
    if (section.kind === 'flow' && (first === 62 || isWs(first))) {
      const at = skipWs(line, 0);
      if (line.charCodeAt(at) === 62) {
        if (lastStep) lastStep.note = trim(line.slice(at + 1));
        continue;
      }
    }
    if (first === 45) {
      if (line.length >= 3 && isWs(line.charCodeAt(1))) {
        const item = trim(line.slice(1));
        if (mode === STEPS) {
          const parsed = parseStepItem(item);
          if (parsed) {
            section.steps.push(parsed);
            lastStep = parsed;
          }
        } else if (mode === PROPS) {
          section.props.push(parsePropItem(item, section));
        } else if (mode === METHODS) {
          section.methods.push(item);
        }
      }
      continue;
    }
    if (isIdentStart(first)) {
      const key = readKey(line);
      if (key) {
        mode = applyKey(section, key.key, key.value);
        continue;
      }
    }
    if (isBlank(line)) mode = NONE;
  }
  return buildDesign(project, sections);
}

function newSection(kind, name) {
  return {
    kind, name, fields: new Map(), extras: null, hasPosition: false,
    props: [], refNames: null, methods: [], steps: [],
  };
}

// "## Word: name". Nothing after the colon is no heading; only white space after it gives a
// name of the last of those characters.
function readHeading(line) {
  if (line.charCodeAt(1) !== 35 || !isWs(line.charCodeAt(2))) return null;
  const wordAt = skipWs(line, 2);
  const colon = line.indexOf(':', wordAt);
  if (colon < 0) return null;
  const kind = HEADING_WORDS.get(line.slice(wordAt, colon));
  if (!kind) return null;
  const rest = line.slice(colon + 1);
  if (rest.length === 0) return null;
  const name = trim(rest);
  return { kind, name: name.length ? name : rest[rest.length - 1] };
}

function readPreambleLine(line, project) {
  if (line.charCodeAt(0) === 35) {
    if (line.length >= 3 && isWs(line.charCodeAt(1))) project.title = trim(line.slice(1));
  } else if (line.startsWith('description:')) {
    project.description = trimStart(line.slice(12));
  } else if (line.startsWith('notes:')) {
    project.notes = trimStart(line.slice(6));
  }
}

function readKey(line) {
  let i = 1;
  for (; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (!isIdentPart(c) && c !== 45) break;
  }
  if (line.charCodeAt(i) !== 58) return null;
  return { key: line.slice(0, i), value: trimStart(line.slice(i + 1)) };
}

function applyKey(section, key, value) {
  if (section.kind === 'flow') {
    if (key === 'steps') return STEPS;
    section.fields.set(key, value);
    return NONE;
  }
  if (key === 'props') return PROPS;
  if (key === 'methods') return METHODS;
  if (key === 'position') section.hasPosition = true;
  if (KNOWN_KEYS.has(key)) section.fields.set(key, value);
  else (section.extras ??= new Map()).set(key, value);
  return NONE;
}

// "name: type", or a bare name meaning a string. A parenthesised type names either a native
// element type or a block or capability, resolved once every section has been read.
const PAREN_TYPE = new RegExp(
  `^(struct|array|map)[${WS_CLASS}]*\\([${WS_CLASS}]*([A-Za-z_][A-Za-z0-9_]*)[${WS_CLASS}]*\\)[${WS_CLASS}]*$`);

function parsePropItem(item, section) {
  const colon = item.indexOf(':');
  let name = null;
  let typeText = null;
  if (colon > 0) {
    const after = trim(item.slice(colon + 1));
    if (after.length) {
      name = trim(item.slice(0, colon));
      typeText = after;
    }
  }
  if (typeText == null) return { name: trim(item), type: 'string', elem: null, refId: null, refKind: null };
  const prop = { name, type: typeText, elem: null, refId: null, refKind: null };
  const m = PAREN_TYPE.exec(typeText);
  if (m) {
    prop.type = m[1];
    if (m[1] !== 'struct' && NATIVE_TYPES.includes(m[2])) prop.elem = m[2];
    else (section.refNames ??= []).push(prop, m[2]);
  }
  return prop;
}

// "token [< parent] @ block [calls] [: action]". The id token is the longest run of
// non-white-space characters with which the rest still fits, so "1@X" is step 1 on X while
// "2<1 @ X" is a root step whose token is "2<1". Done by hand rather than with a backtracking
// pattern, which would take quadratic time on a long line that does not fit.
function parseStepItem(t) {
  const n = t.length;
  if (n === 0) return null;
  const fits = atSignsThatFit(t);
  let r = 0;
  while (r < n && !isWs(t.charCodeAt(r))) r++;

  // The parent token may run inside the id's own run (after a '<' there); its best end does
  // not depend on where it starts, so it is found once.
  let bestInRun = -1;
  for (let m = r; m > 0 && bestInRun < 0; m--) {
    if (m === r) {
      const j = skipWs(t, r);
      if (j < n && fits[j]) bestInRun = m;
    } else if (t.charCodeAt(m) === 64 && fits[m]) {
      bestInRun = m;
    }
  }

  for (let k = r; k >= 1; k--) {
    let j = k;
    if (k === r) j = skipWs(t, r);
    else if (t.charCodeAt(k) !== 60 && t.charCodeAt(k) !== 64) continue;
    if (j >= n) continue;
    const c = t.charCodeAt(j);
    if (c === 64) {
      if (fits[j]) return stepParts(t, t.slice(0, k), null, j);
      continue;
    }
    if (c !== 60) continue;
    const s = skipWs(t, j + 1);
    if (s >= n) continue;
    if (s < r) {
      if (bestInRun > s) {
        const at = bestInRun === r ? skipWs(t, r) : bestInRun;
        return stepParts(t, t.slice(0, k), t.slice(s, bestInRun), at);
      }
      continue;
    }
    const parent = parentInRun(t, s, fits);
    if (parent) return stepParts(t, t.slice(0, k), t.slice(s, parent.end), parent.at);
  }
  return null;
}

// For every '@', whether a block part can start there: a name of up to the first '[' or ':'
// with at least one non-white-space character, then optional calls in brackets, then
// optionally ': action', then the end. One pass from the right keeps it linear.
function atSignsThatFit(t) {
  const n = t.length;
  const fits = new Uint8Array(n);
  let tailOk = true;
  let nameHasText = false;
  let closeOk = false;
  let nextText = -1;
  for (let i = n - 1; i >= 0; i--) {
    const c = t.charCodeAt(i);
    if (c === 64) fits[i] = tailOk && nameHasText ? 1 : 0;
    if (c === 93) closeOk = nextText === -1 || nextText === 58;
    if (c === 91) {
      tailOk = closeOk;
      nameHasText = false;
    } else if (c === 58) {
      tailOk = true;
      nameHasText = false;
    } else if (!isWs(c)) {
      nameHasText = true;
    }
    if (!isWs(c)) nextText = c;
  }
  return fits;
}

function parentInRun(t, s, fits) {
  const n = t.length;
  let e = s;
  while (e < n && !isWs(t.charCodeAt(e))) e++;
  const j = skipWs(t, e);
  if (j < n && fits[j]) return { end: e, at: j };
  for (let m = e - 1; m > s; m--) {
    if (t.charCodeAt(m) === 64 && fits[m]) return { end: m, at: m };
  }
  return null;
}

function stepParts(t, token, parentToken, at) {
  let q = at + 1;
  while (q < t.length && t.charCodeAt(q) !== 91 && t.charCodeAt(q) !== 58) q++;
  const blockName = trim(t.slice(at + 1, q));
  let calls = [];
  let action = '';
  if (q < t.length && t.charCodeAt(q) === 91) {
    const close = t.indexOf(']', q);
    calls = splitList(t.slice(q + 1, close));
    const after = skipWs(t, close + 1);
    if (after < t.length) action = trimStart(t.slice(after + 1));
  } else if (q < t.length) {
    action = trimStart(t.slice(q + 1));
  }
  return { token, parentToken, blockName, calls, action, note: '' };
}

function splitList(text) {
  const out = [];
  for (const piece of text.split(',')) {
    const p = trim(piece);
    if (p.length) out.push(p);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Reading, second stage: sections into a design

function buildDesign(project, sections) {
  const design = {
    project, packages: [], blocks: [], capabilities: [], implementations: [], flows: [],
  };
  const nodeSections = [];
  let slot = 0;
  for (const sec of sections) {
    if (sec.kind === 'flow') continue;
    let pos = sec.hasPosition ? parsePosition(sec.fields.get('position')) : null;
    if (!pos) {
      pos = { x: 80 + 240 * (slot % 4), y: 80 + 220 * Math.floor(slot / 4) };
      slot += 1;
    }
    const record = { id: newId(ID_PREFIX[sec.kind]), name: sec.name, x: pos.x, y: pos.y };
    if (sec.kind === 'block') {
      record.parentId = null;
      record.packageId = null;
      record.props = sec.props;
    } else if (sec.kind === 'capability') {
      record.packageId = null;
      record.methods = sec.methods;
    }
    record.description = sec.fields.get('description') ?? '';
    record.notes = sec.fields.get('notes') ?? '';
    record.extras = sec.extras ? Object.fromEntries(sec.extras) : {};
    if (sec.kind === 'bucket') design.packages.push(record);
    else if (sec.kind === 'block') design.blocks.push(record);
    else design.capabilities.push(record);
    nodeSections.push([sec, record]);
  }

  const bucketByName = lastByName(design.packages);
  const capByName = lastByName(design.capabilities);
  const blockByName = lastByName(design.blocks);

  if (design.packages.length === 0) {
    design.packages.push({
      id: newId('p'), name: 'Zero', x: 40, y: 40, description: '', notes: '', extras: {},
    });
  }
  const home = design.packages[0];

  for (const kind of ['capability', 'block']) {
    for (const [sec, record] of nodeSections) {
      if (sec.kind !== kind) continue;
      const named = sec.fields.get('bucket') || sec.fields.get('package');
      record.packageId = (named ? bucketByName.get(trim(named)) : null)?.id ?? home.id;
    }
  }

  for (const [sec, block] of nodeSections) {
    if (sec.kind !== 'block') continue;
    const parentName = sec.fields.get('extends');
    if (parentName != null) block.parentId = blockByName.get(trim(parentName))?.id ?? null;
    // One record per pair, as the edit operations keep it: "A, A" is one fact, not two.
    const implemented = new Set();
    for (const name of splitList(sec.fields.get('implements') ?? '')) {
      const cap = capByName.get(name);
      if (!cap || implemented.has(cap)) continue;
      implemented.add(cap);
      design.implementations.push({ blockId: block.id, capabilityId: cap.id });
    }
    const refs = sec.refNames ?? [];
    for (let i = 0; i < refs.length; i += 2) {
      const prop = refs[i];
      const refName = refs[i + 1];
      const target = blockByName.get(refName);
      const cap = target ? null : capByName.get(refName);
      if (target) prop.refId = target.id;
      else if (cap) {
        prop.refId = cap.id;
        prop.refKind = 'capability';
      }
    }
  }

  for (const sec of sections) {
    if (sec.kind !== 'flow') continue;
    const color = sec.fields.get('color');
    const flow = {
      id: newId('f'),
      name: sec.name,
      color: color || FLOW_COLORS[design.flows.length % FLOW_COLORS.length],
      description: sec.fields.get('description') ?? '',
      steps: [],
    };
    flow.steps = buildSteps(sec.steps, blockByName, capByName);
    design.flows.push(flow);
  }
  return design;
}

function lastByName(records) {
  const m = new Map();
  for (const r of records) m.set(r.name, r);
  return m;
}

function buildSteps(items, blockByName, capByName) {
  const firstItem = new Map();
  for (const item of items) if (!firstItem.has(item.token)) firstItem.set(item.token, item);

  const steps = [];
  const stepOf = new Map(); // item → its step, for kept items
  for (const item of items) {
    const block = blockByName.get(item.blockName);
    if (!block) continue;
    const step = {
      id: newId('s'),
      blockId: block.id,
      fromId: null,
      calls: item.calls.map((token) => resolveCall(token, capByName)),
      action: item.action,
      notes: item.note,
    };
    stepOf.set(item, step);
    steps.push(step);
  }

  // A dropped step's children hang from its parent, as when a step is removed in the editor.
  const kept = [];
  for (const item of items) {
    const step = stepOf.get(item);
    if (!step) continue;
    let token = item.parentToken;
    const seen = new Set();
    while (token != null && !seen.has(token)) {
      const named = firstItem.get(token);
      if (!named || stepOf.has(named)) break;
      seen.add(token);
      token = named.parentToken;
    }
    const named = token == null ? null : firstItem.get(token);
    if (named && stepOf.has(named) && token !== item.token) step.fromId = stepOf.get(named).id;
    kept.push(step);
  }
  cutStepLoops(kept);
  return steps;
}

// A document can chain steps in a loop, which no root reaches and so nothing could label.
// Each loop is cut as the editor would refuse it: linking the steps in document order, the
// link that would close the loop is the one left unset, so the loop's last step in the
// document becomes a root.
function cutStepLoops(steps) {
  const byId = new Map(steps.map((s) => [s.id, s]));
  const index = new Map(steps.map((s, i) => [s, i]));
  const mark = new Map(); // step → 1 while on the current walk, 2 once done
  for (const start of steps) {
    if (mark.has(start)) continue;
    const walk = [];
    let s = start;
    while (s && !mark.has(s)) {
      mark.set(s, 1);
      walk.push(s);
      s = s.fromId == null ? null : byId.get(s.fromId);
    }
    if (s && mark.get(s) === 1) {
      // s is on the walk: the loop runs from s to the walk's end.
      let last = s;
      for (let i = walk.indexOf(s); i < walk.length; i++) {
        if (index.get(walk[i]) > index.get(last)) last = walk[i];
      }
      last.fromId = null;
    }
    for (const w of walk) mark.set(w, 2);
  }
}

function resolveCall(token, capByName) {
  const dot = token.lastIndexOf('.');
  if (dot >= 0) {
    const method = token.slice(dot + 1);
    if (isIdentifier(method)) {
      const cap = capByName.get(trim(token.slice(0, dot)));
      if (cap && cap.methods.some((sig) => methodNameOf(sig) === method)) {
        return { capabilityId: cap.id, method };
      }
    }
  }
  const whole = capByName.get(token);
  if (whole) return { capabilityId: whole.id, method: null };
  return { capabilityId: null, method: null, raw: token };
}

// ---------------------------------------------------------------------------------------
// Writing

export function serializeMarkdown() {
  const out = [];
  const lookup = designIndex();
  const bucketById = new Map();
  for (const p of state.packages) if (!bucketById.has(p.id)) bucketById.set(p.id, p);
  const p = state.project ?? {};

  out.push(`# ${p.title || 'Tamblet'}`, '');
  if (p.description) out.push(`description: ${oneLine(p.description)}`);
  if (p.notes) out.push(`notes: ${oneLine(p.notes)}`);
  if (p.description || p.notes) out.push('');

  for (const bucket of state.packages) {
    out.push(`## Bucket: ${bucket.name}`);
    writeNodeFields(out, bucket);
    out.push('');
  }

  for (const cap of nameOrder(state.capabilities)) {
    out.push(`## Capability: ${cap.name}`);
    const bucket = bucketById.get(cap.packageId);
    if (bucket) out.push(`bucket: ${bucket.name}`);
    writeNodeFields(out, cap);
    if (cap.methods?.length) {
      out.push('methods:');
      for (const sig of cap.methods) out.push(`- ${sig}`);
    }
    out.push('');
  }

  for (const block of topoSortBlocks()) {
    out.push(`## Block: ${block.name}`);
    const bucket = bucketById.get(block.packageId);
    if (bucket) out.push(`bucket: ${bucket.name}`);
    const parent = block.parentId == null ? null : lookup.block(block.parentId);
    if (parent) out.push(`extends: ${parent.name}`);
    const implemented = [];
    for (const r of lookup.implsOf(block.id)) {
      const cap = lookup.cap(r.capabilityId);
      if (cap) implemented.push(cap.name);
    }
    if (implemented.length) out.push(`implements: ${codeOrder(implemented).join(', ')}`);
    writeNodeFields(out, block);
    if (block.props?.length) {
      out.push('props:');
      for (const prop of block.props) out.push(`- ${prop.name}: ${propTypeText(prop, lookup)}`);
    }
    out.push('');
  }

  for (const flow of state.flows) writeFlow(out, flow, lookup);
  return out.join('\n');
}

function writeNodeFields(out, node) {
  out.push(`position: ${formatCoord(node.x)}, ${formatCoord(node.y)}`);
  if (node.description) out.push(`description: ${oneLine(node.description)}`);
  if (node.notes) out.push(`notes: ${oneLine(node.notes)}`);
  const extras = node.extras ?? {};
  for (const key of Object.keys(extras)) out.push(`${key}: ${extras[key]}`);
}

// Whole numbers in plain decimal, halves toward positive infinity, never "-0" or "1e+21".
function formatCoord(v) {
  if (!Number.isFinite(v)) return '0';
  const r = Math.round(v);
  if (r === 0) return '0';
  return Math.abs(r) < 1e21 ? String(r) : BigInt(r).toString();
}

function propTypeText(prop, lookup) {
  if (REF_TYPES.includes(prop.type) && prop.refId != null) {
    const target = prop.refKind === 'capability' ? lookup.cap(prop.refId) : lookup.block(prop.refId);
    return `${prop.type}(${target ? target.name : 'unknown'})`;
  }
  if (prop.elem) return `${prop.type}(${prop.elem})`;
  return prop.type ?? '';
}

function writeFlow(out, flow, lookup) {
  out.push(`## Flow: ${flow.name}`);
  if (flow.color) out.push(`color: ${flow.color}`);
  if (flow.description) out.push(`description: ${oneLine(flow.description)}`);
  const steps = flow.steps ?? [];
  if (steps.length) {
    out.push('steps:');
    const labels = flowLabels(flow);
    const byId = new Map();
    for (const s of steps) if (!byId.has(s.id)) byId.set(s.id, s);
    for (const step of steps) {
      const block = lookup.block(step.blockId);
      if (!block) continue;
      // Every step the reader or the editor makes is reachable from a root; a label can only
      // be missing in a design built some other way, and "?" still writes a readable line.
      let line = `- ${labels.get(step.id) ?? '?'}`;
      const parent = step.fromId == null ? null : byId.get(step.fromId);
      const parentLabel = parent ? labels.get(parent.id) : undefined;
      if (parentLabel !== undefined) line += ` < ${parentLabel}`;
      line += ` @ ${block.name}`;
      const calls = callTexts(step, lookup);
      if (calls.length) line += ` [${calls.join(', ')}]`;
      if (step.action) line += `: ${oneLine(step.action)}`;
      out.push(line);
      if (step.notes) out.push(`> ${oneLine(step.notes)}`);
    }
  }
  out.push('');
}

// The texts of flowCallLabel, with the capability found through the pass's index.
function callTexts(step, lookup) {
  const texts = [];
  for (const call of step.calls ?? []) {
    if (typeof call.raw === 'string') {
      texts.push(call.raw);
      continue;
    }
    const cap = call.capabilityId == null ? null : lookup.cap(call.capabilityId);
    if (cap) texts.push(call.method != null ? `${cap.name}.${call.method}` : cap.name);
  }
  return texts;
}
