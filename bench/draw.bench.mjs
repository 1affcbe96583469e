// Median time of one full canvas redraw (drawAll, including the raster: a one-pixel read
// forces it) for generated designs of 100, 1,000 and 5,000 nodes, in headless Chromium.
// Usage: node bench/draw.bench.mjs   (after building the page; TAMBLET_PAGE_DIR picks the build)
import { launch, openPage } from '../tests/browser/harness.js';

const SIZES = [100, 1000, 5000];
const FRAMES = 25;
const WARMUP = 5;

// Runs in the page: a design of n nodes in clusters of ten (a bucket, seven blocks, two
// capabilities), with inheritance, implementations, typed references and capability
// signatures that name blocks, about a third of them reaching into the previous bucket; and
// one flow that is the active flow in flow mode.
function generate(n) {
  const t = window.tamblet;
  const design = { project: { title: `Bench ${n}` }, packages: [], blocks: [], capabilities: [], implementations: [], flows: [] };
  const clusters = Math.ceil(n / 10);
  const perRow = Math.ceil(Math.sqrt(clusters));
  let made = 0;
  let prev = null;
  const flowSteps = [];
  for (let c = 0; c < clusters && made < n; c++) {
    const ox = (c % perRow) * 1000;
    const oy = Math.floor(c / perRow) * 700;
    const pkg = { id: t.newId('p'), name: `Bucket${c}`, x: ox, y: oy, description: '', notes: '', extras: {} };
    design.packages.push(pkg);
    made += 1;
    const here = { blocks: [], caps: [] };
    const spot = (i) => ({ x: ox + 240 + (i % 3) * 240, y: oy + Math.floor(i / 3) * 230 });
    for (let i = 0; i < 2 && made < n; i++, made++) {
      const target = prev && i === 1 ? prev.blocks[0] : null;
      const cap = {
        id: t.newId('c'), name: `Cap${c}_${i}`, packageId: pkg.id, ...spot(i),
        methods: [`run${i}(input: string): ${target ? target.name : 'void'}`, `stop${i}(): bool`],
        description: '', notes: '', extras: {},
      };
      design.capabilities.push(cap);
      here.caps.push(cap);
    }
    for (let i = 0; i < 7 && made < n; i++, made++) {
      const root = here.blocks[0] ?? (prev && c % 3 === 0 ? prev.blocks[0] : null);
      const props = [
        { name: `name${i}`, type: 'string', elem: null, refId: null, refKind: null },
        { name: `count${i}`, type: 'number', elem: null, refId: null, refKind: null },
      ];
      const refTo = i % 2 === 1 ? here.blocks[0] : prev && i === 4 ? prev.blocks[1] : null;
      if (refTo) props.push({ name: `link${i}`, type: 'struct', elem: null, refId: refTo.id, refKind: 'block' });
      const block = {
        id: t.newId('b'), name: `Block${c}_${i}`, packageId: pkg.id, parentId: root ? root.id : null,
        ...spot(i + 2), props, description: '', notes: '', extras: {},
      };
      design.blocks.push(block);
      here.blocks.push(block);
      const cap = here.caps[i % 2] ?? prev?.caps[0];
      if (cap && i % 3 !== 2) design.implementations.push({ blockId: block.id, capabilityId: cap.id });
    }
    if (here.blocks.length > 1 && here.caps.length > 0) prev = here;
    // Three steps per cluster, chained through the whole design: two on the cluster's first
    // block (a self-loop) and one on its second, so flow mode draws badges, loops and long
    // arrows between clusters.
    for (const [i, at] of [[0, 0], [1, 0], [2, 1]]) {
      const block = here.blocks[at];
      if (!block) continue;
      const last = flowSteps.at(-1);
      flowSteps.push({ id: t.newId('s'), blockId: block.id, fromId: last ? last.id : null, calls: [], action: `step ${c}.${i}`, notes: '' });
    }
  }
  design.flows.push({ id: t.newId('f'), name: 'Walk', color: '#9fc9a2', description: '', steps: flowSteps });
  t.replaceState(design);
  return { nodes: made, edges: t.archEdges().length + t.packageDepEdges().length };
}

function measure({ mode, collapseHalf, fit, frames, warmup }) {
  const t = window.tamblet;
  t.ui.mode = mode;
  t.ui.activeFlowId = t.state.flows[0]?.id ?? null;
  t.ui.collapsed.clear();
  if (collapseHalf) t.state.packages.forEach((p, i) => { if (i % 2 === 0) t.ui.collapsed.add(p.id); });
  if (fit) t.canvas.fitView();
  else Object.assign(t.view, { tx: 0, ty: 0, scale: 1 });
  const ctx = t.canvas.surface.ctx;
  const times = [];
  for (let i = 0; i < warmup + frames; i++) {
    const t0 = performance.now();
    t.markDirty();
    t.canvas.drawAll();
    ctx.getImageData(0, 0, 1, 1);
    const dt = performance.now() - t0;
    if (i >= warmup) times.push(dt);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], scale: t.view.scale };
}

// What this machine's canvas costs for plain work: 1,000 rows of text and 1,000 filled and
// outlined rounded rectangles, so the table can be read against the machine it ran on.
function reference({ frames, warmup }) {
  const t = window.tamblet;
  const ctx = t.canvas.surface.ctx;
  const times = [];
  for (let i = 0; i < warmup + frames; i++) {
    const t0 = performance.now();
    ctx.font = '12px ui-monospace, "SF Mono", Menlo, monospace';
    ctx.fillStyle = '#5a5852';
    ctx.strokeStyle = '#d8c8a9';
    for (let k = 0; k < 1000; k++) {
      const x = (k % 25) * 40;
      const y = Math.floor(k / 25) * 20;
      t.canvas.roundRect(ctx, x, y, 36, 16, 4);
      ctx.fill();
      ctx.stroke();
      ctx.fillText(`row ${k}: string`, x, y);
    }
    ctx.getImageData(0, 0, 1, 1);
    const dt = performance.now() - t0;
    if (i >= warmup) times.push(dt);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const CASES = [
  ['architecture', { mode: 'arch', collapseHalf: false }],
  ['flow (0.75)', { mode: 'flow', collapseHalf: false }],
  ['half collapsed', { mode: 'arch', collapseHalf: true }],
];
const VIEWS = [['all in view', true], ['zoom 1', false]];

const context = await launch();
try {
  const { page, errors } = await openPage(context);
  const ref = await page.evaluate(reference, { frames: FRAMES, warmup: WARMUP });
  const rows = [];
  const per100 = new Map();
  for (const n of SIZES) {
    const { nodes, edges } = await page.evaluate(generate, n);
    for (const [label, opts] of CASES) {
      for (const [viewLabel, fit] of VIEWS) {
        const r = await page.evaluate(measure, { ...opts, fit, frames: FRAMES, warmup: WARMUP });
        const key = `${label}|${viewLabel}`;
        if (!per100.has(key)) per100.set(key, r.median / nodes);
        const ratio = r.median / nodes / per100.get(key);
        rows.push([nodes, edges, label, `${viewLabel} (${r.scale.toFixed(3)})`, r.median.toFixed(2),
          (r.median / ref).toFixed(2), ((r.median / nodes) * 1000).toFixed(2), ratio.toFixed(2)]);
      }
    }
  }
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);

  const head = ['nodes', 'edges', 'mode', 'view (scale)', 'median ms', '× reference', 'µs/node', 'per-node vs 100'];
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padStart(widths[i])).join(' | ')} |`;
  console.log(`drawAll, ${FRAMES} frames after ${WARMUP} warm-up, canvas ${await page.evaluate(() => {
    const s = window.tamblet.canvas.surface;
    return `${s.width}×${s.height} CSS px at ratio ${s.ratio}`;
  })}; goal: ≤ 16 ms at 1,000 nodes`);
  console.log(`reference (1,000 text rows + 1,000 rounded rectangles): ${ref.toFixed(2)} ms`);
  console.log(line(head));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
} finally {
  await context.close();
}
