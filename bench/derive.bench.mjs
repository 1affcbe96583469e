// Times the whole-design derivations on generated designs of growing size.
// Run: node bench/derive.bench.mjs
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';
import { state, replaceState, ui, newId, REF_TYPES } from '../page/src/model.js';
import { resolveProps, designIndex } from '../page/src/edits.js';
import { archEdges, packageDepEdges, collapseView, flowLabels } from '../page/src/derive.js';

const SIZES = [100, 1000, 10000];
const BUCKETS = 10;
const STEPS = 1000;
const MAX_DEPTH = 4;

// A loaded design lives long, and the collector has long since compacted it by the time
// anyone edits it; collecting fully after generating measures that settled heap.
v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc');

function rng(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

// size nodes: 70 % blocks, 30 % capabilities, spread over ten buckets.
function generate(size) {
  const rnd = rng(size);
  const packages = Array.from({ length: BUCKETS }, (_, i) => ({
    id: newId('p'), name: `Bucket${i}`, x: 0, y: 0, description: '', notes: '', extras: {},
  }));
  const nBlocks = Math.round(size * 0.7);
  const nCaps = size - nBlocks;
  const pkgOf = () => packages[rnd(BUCKETS)].id;
  // Seven blocks in ten extend an earlier one. Chains stop at MAX_DEPTH, as hand-made designs
  // do, so every size asks the same work per block and the growth measures the code alone.
  const blocks = [];
  const depth = [];
  for (let i = 0; i < nBlocks; i++) {
    let parent = -1;
    if (i > 0 && rnd(10) < 7) {
      parent = rnd(i);
      if (depth[parent] >= MAX_DEPTH) parent = -1;
    }
    depth.push(parent < 0 ? 0 : depth[parent] + 1);
    blocks.push({
      id: newId('b'), name: `Block${i}`, x: 0, y: 0, packageId: pkgOf(),
      parentId: parent < 0 ? null : blocks[parent].id,
      props: [], description: '', notes: '', extras: {},
    });
  }
  const capabilities = [];
  for (let i = 0; i < nCaps; i++) {
    capabilities.push({
      id: newId('c'), name: `Cap${i}`, x: 0, y: 0, packageId: pkgOf(), methods: [],
      description: '', notes: '', extras: {},
    });
  }
  for (const b of blocks) {
    for (let k = 2 + rnd(4); k > 0; k--) {
      const r = rnd(10);
      if (r < 5) {
        b.props.push({ name: `p${rnd(8)}`, type: ['string', 'number', 'bool'][rnd(3)] });
      } else if (r < 8) {
        const refId = blocks[rnd(nBlocks)].id;
        b.props.push({ name: `r${rnd(8)}`, type: REF_TYPES[rnd(3)], refId });
      } else if (nCaps > 0) {
        b.props.push({
          name: `c${rnd(8)}`, type: REF_TYPES[rnd(3)], refId: capabilities[rnd(nCaps)].id,
          refKind: 'capability',
        });
      }
    }
  }
  for (const c of capabilities) {
    for (let k = 1 + rnd(3); k > 0; k--) {
      const arg = `Block${rnd(nBlocks)}`;
      const ret = rnd(2) ? `Cap${rnd(nCaps)}` : 'void';
      c.methods.push(`m${k}(x: ${arg}, n: number): ${ret}`);
    }
  }
  const implementations = [];
  for (const b of blocks) {
    for (let k = rnd(3); k > 0 && nCaps > 0; k--) {
      implementations.push({ blockId: b.id, capabilityId: capabilities[rnd(nCaps)].id });
    }
  }
  const steps = [];
  for (let i = 0; i < STEPS; i++) {
    steps.push({
      id: newId('s'), blockId: blocks[rnd(nBlocks)].id,
      fromId: i > 0 && rnd(10) < 9 ? steps[Math.max(0, i - 1 - rnd(5))].id : null,
      calls: [], action: '', notes: '',
    });
  }
  const flows = [{ id: newId('f'), name: 'Walk', color: '#9fc9a2', description: '', steps }];
  return { project: { title: 'Bench' }, packages, blocks, capabilities, implementations, flows };
}

function median(fn, minRuns, budgetMs) {
  const times = [];
  const start = performance.now();
  while (times.length < minRuns || (performance.now() - start < budgetMs && times.length < 200)) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const OPERATIONS = [
  ['resolveProps, every block (one index per pass)', () => {
    const idx = designIndex();
    for (const b of state.blocks) resolveProps(b.id, idx);
  }],
  ['resolveProps, every block (linear lookups)', () => {
    for (const b of state.blocks) resolveProps(b.id);
  }],
  ['archEdges', () => archEdges()],
  ['packageDepEdges', () => packageDepEdges()],
  ['collapseView, 5 of 10 buckets collapsed', () => collapseView()],
  ['flowLabels, 1,000 steps', () => flowLabels(state.flows[0])],
  // Not ours: the least any linear pass over the design costs on this machine.
  ['floor: Map of blocks, look up every prop target', () => {
    const byId = new Map();
    for (const b of state.blocks) byId.set(b.id, b);
    let found = 0;
    for (const b of state.blocks) {
      for (const p of b.props) if (p.refId != null && byId.get(p.refId)) found++;
    }
    return found;
  }],
];

const results = new Map(OPERATIONS.map(([name]) => [name, []]));
for (const size of SIZES) {
  replaceState(generate(size));
  ui.mode = 'arch';
  ui.collapsed = new Set(state.packages.slice(0, BUCKETS / 2).map((p) => p.id));
  collect();
  for (const [name, fn] of OPERATIONS) {
    fn(); // warm up
    results.get(name).push(median(fn, 5, 3000));
  }
}

const fmt = (ms) => (ms < 1 ? ms.toFixed(3) : ms.toFixed(2));
const header = ['operation (median ms)', ...SIZES.map((s) => `${s.toLocaleString('en')} nodes`),
  '1,000→10,000'];
const rows = OPERATIONS.map(([name]) => {
  const t = results.get(name);
  return [name, ...t.map(fmt), `${(t[2] / t[1]).toFixed(1)}×`];
});
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const pad = (c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]));
const line = (cells) => `| ${cells.map(pad).join(' | ')} |`;
const rule = (w, i) => (i === 0 ? `:${'-'.repeat(w + 1)}` : `${'-'.repeat(w + 1)}:`);
console.log(`node ${process.version}, ${BUCKETS} buckets, a flow of ${STEPS} steps, ` +
  `young generation ${process.argv.includes('--rerun') ? 'semi-spaces of 64 MB' : 'default'}`);
console.log(line(header));
console.log(`|${widths.map(rule).join('|')}|`);
for (const r of rows) console.log(line(r));

// The same run with a young generation large enough that one call's garbage never has to be
// copied, which separates the collector's share of the growth from the code's.
if (!process.argv.includes('--rerun')) {
  console.log();
  const flags = ['--max-semi-space-size=64', '--min-semi-space-size=64'];
  spawnSync(process.execPath, [...flags, fileURLToPath(import.meta.url), '--rerun'],
    { stdio: 'inherit' });
}
