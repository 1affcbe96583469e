// Reading and writing a large document against JSON of the same design, in one run.
// node bench/markdown.bench.mjs [runs]
import { replaceState } from '../page/src/model.js';
import { parseMarkdown, serializeMarkdown } from '../page/src/markdown.js';
import { serializeBrief } from '../page/src/brief.js';
import { generateDesign } from '../tests/page/fixtures/generate.js';

const RUNS = Number(process.argv[2] ?? 15);
const WARMUP = 3;

function median(fn) {
  for (let i = 0; i < WARMUP; i++) fn();
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const mb = (s) => `${(Buffer.byteLength(s) / 1e6).toFixed(2)} MB`;

// Sized to give a document of about 5 MB: thousands of nodes and flows.
const generated = generateDesign(42, { buckets: 200, blocks: 17000, caps: 4000, flows: 4500, steps: 12 });
replaceState(generated);
const text = serializeMarkdown();
const design = parseMarkdown(text);
replaceState(design);
const json = JSON.stringify(design);
const stepCount = design.flows.reduce((n, f) => n + f.steps.length, 0);

console.log(`document ${mb(text)}, JSON ${mb(json)}: ${design.packages.length} buckets, `
  + `${design.blocks.length} blocks, ${design.capabilities.length} capabilities, `
  + `${design.flows.length} flows, ${stepCount} steps; median of ${RUNS} runs\n`);

const rows = [];
const parseJson = median(() => JSON.parse(json));
const stringify = median(() => JSON.stringify(design));
const read = median(() => parseMarkdown(text));
const write = median(() => serializeMarkdown());
const brief = median(() => serializeBrief());
rows.push(['JSON.parse', parseJson, parseJson, 'JSON.parse']);
rows.push(['parseMarkdown', read, parseJson, 'JSON.parse']);
rows.push(['JSON.stringify', stringify, stringify, 'JSON.stringify']);
rows.push(['serializeMarkdown', write, stringify, 'JSON.stringify']);
rows.push(['serializeBrief', brief, stringify, 'JSON.stringify']);

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
console.log(`| ${pad('operation', 17)} | ${lpad('median ms', 9)} | ${pad('ratio', 22)} |`);
console.log(`|${'-'.repeat(19)}|${'-'.repeat(11)}|${'-'.repeat(24)}|`);
for (const [name, ms, ref, refName] of rows) {
  console.log(`| ${pad(name, 17)} | ${lpad(ms.toFixed(1), 9)} | ${pad(`${(ms / ref).toFixed(2)}× ${refName}`, 22)} |`);
}
console.log('\ngoal: parseMarkdown within 4× JSON.parse, serializeMarkdown within 4× JSON.stringify');
