// Opens the built page (build/page/index.html, from file://) in Debian's Chromium, headless,
// with a fresh profile per browser.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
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
