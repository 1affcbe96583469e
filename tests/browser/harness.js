// Opens the built page (build/page/index.html, from file://) in Debian's Chromium, headless,
// with a fresh profile per browser.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const PAGE_DIR = process.env.TAMBLET_PAGE_DIR ?? join(import.meta.dirname ?? '.', '../../build/page');
export const PAGE_URL = pathToFileURL(join(PAGE_DIR, 'index.html')).href;
export const ARTIFACTS = process.env.TAMBLET_ARTIFACTS ?? join(tmpdir(), 'tamblet-artifacts');

const CHAT_BRIDGE = 'http://127.0.0.1:8787/';
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Chromium refuses to start as root without --no-sandbox; users never run it as root.
const asRoot = process.getuid?.() === 0;

// `options` go to the browser context as they are (deviceScaleFactor, say).
export async function launch(options = {}) {
  return chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'tamblet-chromium-')), {
    ...options,
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : []),
    ],
  });
}

// Opens the page and collects console errors and uncaught exceptions from the start.
export async function openPage(context, { viewport = { width: 1320, height: 860 } } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const errors = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // In a browser the page probes the loopback chat bridge at start; with no bridge running,
    // Chromium logs the refused request itself. That is the expected offline state.
    if ((m.location()?.url ?? '').startsWith(CHAT_BRIDGE)) return;
    errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(PAGE_URL);
  await page.waitForLoadState('load');
  return { page, errors };
}

// One browser and page for the tests of a file (or describe block): opened before them and
// handed to `receive`, closed after them. Unless told otherwise, the page must have logged no
// console errors by then.
export function sharedPage(receive, { launchOptions, expectNoErrors = true } = {}) {
  let context;
  let opened;
  before(async () => {
    context = await launch(launchOptions);
    opened = await openPage(context);
    await receive({ context, ...opened });
  });
  after(async () => {
    try {
      if (expectNoErrors && opened) assert.deepEqual(opened.errors, []);
    } finally {
      await context?.close();
    }
  });
}
