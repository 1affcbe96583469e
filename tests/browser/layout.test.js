// The page's skeleton, its stylesheet and the flags that open and close its panels.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, test } from 'node:test';
import { PAGE_DIR, launch, openPage, sharedPage } from './harness.js';

describe('the page layout', () => {
  let page;
  let errors;
  sharedPage((opened) => ({ page, errors } = opened));
  beforeEach(async () => {
    await page.evaluate(() => {
      document.body.className = '';
      document.getElementById('chat').classList.remove('open');
      window.tamblet.canvas.resizeCanvas();
    });
  });

  test('the tree: toolbar, then chat, canvas area and inspector in a row, then the overlay', async () => {
    const tree = await page.evaluate(() => {
      const describe = (e) => (e.id ? `#${e.id}` : `.${e.className}`);
      const main = document.querySelector('.main');
      return {
        lang: document.documentElement.lang,
        body: [...document.body.children].filter((e) => e.tagName !== 'SCRIPT').map(describe),
        main: [...main.children].map(describe),
        area: [...document.querySelector('.canvas-wrap').children].map(describe),
        inspector: [...document.getElementById('inspector').children].map(describe),
        tabs: ['chat-tab', 'inspector-tab'].map((id) => {
          const tab = document.getElementById(id);
          return [tab.textContent, tab.title];
        }),
        collapse: [document.getElementById('inspector-collapse').textContent, document.getElementById('inspector-collapse').title],
        search: document.getElementById('search').placeholder,
        flags: document.body.className,
      };
    });
    assert.deepEqual(tree, {
      lang: 'en',
      body: ['.toolbar', '.main', '#shortcuts'],
      main: ['#chat', '.canvas-wrap', '#inspector'],
      area: ['#canvas', '#hint', '#toast', '#node-tip', '#search', '#chat-tab', '#inspector-tab'],
      inspector: ['#inspector-collapse', '#inspector-body'],
      tabs: [['Chat ›', 'Chat with Claude (⌘R)'], ['‹ Inspector', 'Show inspector (⌘B)']],
      collapse: ['›', 'Collapse inspector (⌘B)'],
      search: 'Search nodes…  (Esc to clear)',
      flags: '',
    });
  });

  test('the stylesheet defines every token with its value', async () => {
    const tokens = {
      '--primary': '#8d5b2b', '--primary-active': '#6f4621', '--accent': '#daa35a', '--canvas': '#fef9f2',
      '--pane': '#fdefd6', '--card': '#ffffff', '--surface-strong': '#f0e4cd', '--hairline': '#ecdfc9',
      '--hairline-soft': '#f5ecdc', '--hairline-strong': '#d8c8a9', '--ink': '#26251e', '--body': '#5a5852',
      '--muted': '#807d72', '--muted-soft': '#a09c92', '--on-primary': '#ffffff', '--tl-thinking': '#dfa88f',
      '--tl-grep': '#9fc9a2', '--tl-read': '#9fbbe0', '--tl-edit': '#c0a8dd', '--tl-done': '#c08532',
      '--error': '#cf2d56', '--sans': "system-ui, 'Helvetica Neue', Helvetica, Arial, sans-serif",
      '--mono': "'JetBrains Mono', ui-monospace, 'SF Mono', Menlo, monospace", '--r-md': '8px', '--r-lg': '12px',
    };
    const actual = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()]));
    }, Object.keys(tokens));
    assert.deepEqual(actual, tokens);
  });

  test("the canvas palette repeats the stylesheet's tokens, except its own primary", async () => {
    const pairs = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const { THEME } = window.tamblet.canvas;
      const shared = ['canvas', 'card', 'pane', 'surfaceStrong', 'hairlineStrong', 'ink', 'body', 'muted', 'mutedSoft', 'accent', 'primary'];
      return shared.map((k) => [k, THEME[k], root.getPropertyValue(`--${k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`).trim()]);
    });
    for (const [name, canvas, sheet] of pairs) {
      if (name === 'primary') assert.deepEqual([canvas, sheet], ['#8d6a10', '#8d5b2b']);
      else assert.equal(canvas, sheet, name);
    }
  });

  test('the page fills the window without scrolling; the canvas fills its area', async () => {
    const m = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const body = getComputedStyle(document.body);
      return {
        scroll: [document.scrollingElement.scrollHeight, document.scrollingElement.scrollWidth],
        window: [innerHeight, innerWidth],
        toolbarBottom: box('.toolbar').bottom,
        area: box('.canvas-wrap'),
        canvas: box('#canvas'),
        inspector: box('#inspector').width,
        font: [body.fontSize, body.color, body.backgroundColor],
      };
    });
    assert.deepEqual(m.scroll, m.window);
    assert.equal(m.area.top, m.toolbarBottom);
    assert.equal(m.area.bottom, m.window[0]);
    assert.deepEqual([m.canvas.width, m.canvas.height], [m.area.width, m.area.height]);
    assert.equal(m.inspector, 340);
    assert.equal(m.area.width, m.window[1] - 340);
    assert.deepEqual(m.font, ['13px', 'rgb(38, 37, 30)', 'rgb(254, 249, 242)']);
  });

  // [flags on the body, the chat panel open, chat tab shown, chat panel width, inspector tab shown]
  const states = [
    ['nothing reachable', [], false, false, 0, false],
    ['an assistant found', ['chat-ready'], false, true, 0, false],
    ['the chat open', ['chat-ready', 'chat-open'], true, false, 320, false],
    ['the inspector hidden', ['inspector-collapsed'], false, false, 0, true],
  ];
  for (const [what, flags, chatOpen, chatTab, chatWidth, inspectorTab] of states) {
    test(`with ${what}`, async () => {
      const seen = await page.evaluate(([flags, chatOpen]) => {
        document.body.classList.add(...flags);
        document.getElementById('chat').classList.toggle('open', chatOpen);
        const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
        return {
          chatTab: visible('chat-tab'),
          chat: visible('chat') ? document.getElementById('chat').getBoundingClientRect().width : 0,
          inspectorTab: visible('inspector-tab'),
          inspector: visible('inspector'),
          area: document.querySelector('.canvas-wrap').getBoundingClientRect().width,
        };
      }, [flags, chatOpen]);
      assert.deepEqual(seen, {
        chatTab, chat: chatWidth, inspectorTab, inspector: !inspectorTab,
        area: 1320 - chatWidth - (inspectorTab ? 0 : 340),
      });
    });
  }

  test('in the shell the toolbar starts 84 pixels from the left', async () => {
    const pad = await page.evaluate(() => {
      const before = getComputedStyle(document.querySelector('.toolbar')).paddingLeft;
      document.body.classList.add('in-shell');
      return [before, getComputedStyle(document.querySelector('.toolbar')).paddingLeft];
    });
    assert.deepEqual(pad, ['16px', '84px']);
  });

  test('floating elements of the canvas area: place, stacking and pointer', async () => {
    const styles = await page.evaluate(() => {
      document.getElementById('search').classList.add('open');
      document.body.classList.add('chat-ready', 'inspector-collapsed');
      const area = document.querySelector('.canvas-wrap').getBoundingClientRect();
      const read = (id) => {
        const e = document.getElementById(id);
        const s = getComputedStyle(e);
        const b = e.getBoundingClientRect();
        return {
          left: Math.round(b.left - area.left), right: Math.round(area.right - b.right),
          top: Math.round(b.top - area.top), bottom: Math.round(area.bottom - b.bottom),
          centred: Math.abs((b.left + b.right) / 2 - (area.left + area.right) / 2) < 1,
          z: s.zIndex, pointer: s.pointerEvents,
        };
      };
      window.tamblet.toast('Hello');
      const r = Object.fromEntries(['hint', 'toast', 'search', 'chat-tab', 'inspector-tab'].map((id) => [id, read(id)]));
      document.getElementById('search').classList.remove('open');
      r['node-tip'] = { z: getComputedStyle(document.getElementById('node-tip')).zIndex, pointer: getComputedStyle(document.getElementById('node-tip')).pointerEvents };
      return r;
    });
    assert.deepEqual([styles.hint.left, styles.hint.bottom, styles.hint.pointer], [12, 8, 'none']);
    assert.deepEqual([styles.toast.bottom, styles.toast.centred, styles.toast.pointer], [16, true, 'none']);
    assert.deepEqual([styles.search.top, styles.search.centred, styles.search.z], [12, true, '6']);
    assert.deepEqual([styles['chat-tab'].top, styles['chat-tab'].left, styles['chat-tab'].z], [16, 0, '5']);
    assert.deepEqual([styles['inspector-tab'].top, styles['inspector-tab'].right, styles['inspector-tab'].z], [16, 0, '5']);
    assert.deepEqual(styles['node-tip'], { z: '40', pointer: 'none' });
  });

  test('the inspector tab and collapse button hide and show the inspector', async () => {
    await page.click('#inspector-collapse');
    assert.equal(await page.evaluate(() => document.body.classList.contains('inspector-collapsed')), true);
    await page.click('#inspector-tab');
    assert.equal(await page.evaluate(() => document.body.classList.contains('inspector-collapsed')), false);
  });

  test('the product mark is the 128 × 128 logo, shown 50 × 50 by the stylesheet', async () => {
    const png = readFileSync(join(PAGE_DIR, 'logo.png'));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128]);
    const mark = await page.evaluate(async () => {
      const brand = document.querySelector('.toolbar .brand');
      const s = getComputedStyle(brand);
      const url = s.backgroundImage.match(/url\("?(.*?)"?\)/)[1];
      const img = new Image();
      img.src = url;
      await img.decode();
      return { url: url.split('/').pop(), natural: [img.naturalWidth, img.naturalHeight], size: [brand.offsetWidth, brand.offsetHeight] };
    });
    assert.deepEqual(mark, { url: 'logo.png', natural: [128, 128], size: [50, 50] });
  });
});

describe('short messages', () => {
  test('one at a time, each for 2 seconds after its last call', async () => {
    const context = await launch();
    try {
      const { page } = await openPage(context);
      await page.clock.install();
      const shown = () => page.evaluate(() => {
        const t = document.getElementById('toast');
        return t.classList.contains('show') ? t.textContent : null;
      });
      await page.evaluate(() => window.tamblet.toast('First'));
      assert.equal(await shown(), 'First');
      await page.clock.runFor(1500);
      await page.evaluate(() => window.tamblet.toast('Second'));
      assert.equal(await shown(), 'Second');
      await page.clock.runFor(1900); // 3.4 s after the first: the first's hide must not fire
      assert.equal(await shown(), 'Second');
      await page.clock.runFor(200);
      assert.equal(await shown(), null);
      const fade = await page.evaluate(() => getComputedStyle(document.getElementById('toast')).transition);
      assert.match(fade, /opacity 0\.18s/);
    } finally {
      await context.close();
    }
  });
});
