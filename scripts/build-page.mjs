// Bundles page/src/main.js with esbuild and inlines it into index.html, so the page is
// exactly three files: index.html, tamblet.css and logo.png.
// Usage: node build-page.mjs <esbuild> <source dir> <output dir>
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [esbuild, src, out] = process.argv.slice(2);
const MARKER = '<!-- bundle -->';

const bundle = execFileSync(esbuild, [
  join(src, 'page/src/main.js'), '--bundle', '--format=iife', '--loader:.md=text',
  '--charset=utf8', '--target=es2020', '--log-level=warning',
], { encoding: 'utf8', maxBuffer: 64 << 20 });

const html = readFileSync(join(src, 'page/index.html'), 'utf8');
if (!html.includes(MARKER)) throw new Error(`page/index.html has no ${MARKER} marker`);
// A function replacement keeps "$&" and friends in the bundle literal.
const page = html.replace(MARKER, () => `<script>\n${bundle}</script>`);

mkdirSync(out, { recursive: true });
const write = (name, data) => {
  writeFileSync(join(out, name + '.tmp'), data);
  renameSync(join(out, name + '.tmp'), join(out, name));
};
write('index.html', page);
write('tamblet.css', readFileSync(join(src, 'page/tamblet.css')));
copyFileSync(join(src, 'page/logo.png'), join(out, 'logo.png.tmp'));
renameSync(join(out, 'logo.png.tmp'), join(out, 'logo.png'));
