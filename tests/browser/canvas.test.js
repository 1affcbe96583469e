// What the canvas actually draws, read back from its pixels (and, where a pixel cannot say
// which text was drawn, from the drawing calls themselves).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPage } from './harness.js';

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const CANVAS = rgb('#fef9f2');
const GRID = rgb('#f5ecdc');
const WHITE = rgb('#ffffff');
const ACCENT = rgb('#daa35a');
const near = (c, target, tol = 3) => c.every((v, i) => Math.abs(v - target[i]) <= tol);
const blend = (fg, bg, alpha) => fg.map((v, i) => v * alpha + bg[i] * (1 - alpha));
// Whether c is some mix of a and b (antialiased edges of a line of colour b over a).
function mixOf(c, a, b, tol = 2) {
  const d = b.map((v, i) => v - a[i]);
  const t = d.reduce((s, v, i) => s + (c[i] - a[i]) * v, 0) / d.reduce((s, v) => s + v * v, 0);
  return t >= -0.05 && t <= 1.05 && near(c, blend(b, a, Math.min(1, Math.max(0, t))), tol);
}

// Installs a document, sets the view and mode, and draws it at once.
function show(page, doc, { view = { tx: 0, ty: 0, scale: 1 }, mode = 'arch', collapse = [], query = '' } = {}) {
  return page.evaluate((a) => {
    const t = window.tamblet;
    t.applyDocument(a.doc);
    Object.assign(t.view, a.view);
    t.ui.mode = a.mode;
    for (const name of a.collapse) t.ui.collapsed.add(t.state.packages.find((p) => p.name === name).id);
    t.canvas.setSearchQuery(a.query);
    t.markDirty();
    t.canvas.drawAll();
  }, { doc, view, mode, collapse, query });
}

// Device pixels of a rectangle, as [r, g, b] rows.
function pixels(page, x, y, w, h) {
  return page.evaluate(([x, y, w, h]) => {
    const data = window.tamblet.canvas.surface.ctx.getImageData(x, y, w, h).data;
    const rows = [];
    for (let j = 0; j < h; j++) {
      const row = [];
      for (let i = 0; i < w; i++) {
        const o = (j * w + i) * 4;
        row.push([data[o], data[o + 1], data[o + 2]]);
      }
      rows.push(row);
    }
    return rows;
  }, [x, y, w, h]);
}
const pixel = async (page, x, y) => (await pixels(page, x, y, 1, 1))[0][0];
const column = async (page, x, y, h) => (await pixels(page, x, y, 1, h)).map((r) => r[0]);

function rectOf(page, kind, name) {
  return page.evaluate(([kind, name]) => {
    const t = window.tamblet;
    const list = { package: t.state.packages, block: t.state.blocks, capability: t.state.capabilities }[kind];
    return t.canvas.nodeRect(kind, list.find((n) => n.name === name).id);
  }, [kind, name]);
}

// Every fillText of one drawAll: the text, where, its colour, font and transparency.
function drawnTexts(page) {
  return page.evaluate(() => {
    const t = window.tamblet;
    const ctx = t.canvas.surface.ctx;
    const texts = [];
    const original = ctx.fillText;
    ctx.fillText = function (text, x, y) {
      texts.push({ text, x, y, fill: this.fillStyle, font: this.font, alpha: Math.round(this.globalAlpha * 100) / 100 });
      return original.call(this, text, x, y);
    };
    try {
      t.markDirty();
      t.canvas.drawAll();
    } finally {
      delete ctx.fillText;
    }
    return texts;
  });
}

// The card's height as drawn: down the column 8 units in from its left edge (clear of the
// corner and of the row text), the white body ends at the bottom outline.
async function drawnHeight(page, r, isBody = (c) => near(c, WHITE, 2)) {
  const col = await column(page, r.x + 8, r.y, 400);
  let row = 36;
  while (row < col.length && isBody(col[row])) row += 1;
  return row + 1;
}

describe('the canvas', () => {
  let page;
  let errors;
  sharedPage((opened) => ({ page, errors } = opened));

  test('card heights come from resolved rows', async () => {
    await show(page, [
      '## Bucket: Far', 'position: 2000, 2000', '',
      '## Capability: Runs', 'position: 2000, 2300', 'methods:', '- run(): void', '',
      '## Block: Parent', 'position: 40, 40', 'props:', '- a: string', '- b: number', '',
      '## Block: Child', 'extends: Parent', 'implements: Runs', 'position: 300, 40', 'props:', '- c: string', '',
      '## Block: Empty', 'position: 560, 40', '',
    ].join('\n'));
    // [card, expected height]: 54 + 18 per row, + 8 between props and methods.
    const cases = [['Parent', 90], ['Child', 54 + 4 * 18 + 8], ['Empty', 54]];
    for (const [name, height] of cases) {
      const r = await rectOf(page, 'block', name);
      assert.equal(r.h, height, `${name} size`);
      const drawn = await drawnHeight(page, r);
      assert.ok(Math.abs(drawn - height) <= 1, `${name} drawn ${drawn}, expected ${height}`);
    }
  });

  describe('arrows have the colour, width and dash of their link kind', () => {
    const FAR = '## Bucket: Far\nposition: 0, 2000\n\n';
    // Every case puts the arrow's source card at x 0 and its target at x 600, both of one
    // height, so the arrow is a horizontal line from world x 210 to 600.
    const cases = [
      ['extends', FAR + '## Block: Child\nextends: Parent\nposition: 0, 0\n\n## Block: Parent\nposition: 600, 0\n',
        { colour: '#6f8fc9', width: 1.5, dash: null }],
      ['implements', FAR + '## Capability: Flies\nposition: 0, 0\n\n## Block: Bird\nimplements: Flies\nposition: 600, 0\n',
        { colour: '#9a7fc4', width: 1.5, dash: [6, 4] }],
      ['typed reference', FAR + '## Block: Owner\nposition: 0, 0\nprops:\n- home: struct(Nest)\n\n## Block: Nest\nposition: 600, 0\nprops:\n- eggs: number\n',
        { colour: '#a09c92', width: 1, dash: [2, 3] }],
      ['bucket dependency', '## Bucket: Left\nposition: 0, 0\n\n## Bucket: Right\nposition: 600, 0\n\n'
        + '## Block: Chick\nbucket: Left\nextends: Hen\nposition: 0, 2000\n\n## Block: Hen\nbucket: Right\nposition: 600, 2000\n',
        { colour: '#c08532', width: 2, dash: [8, 5] }],
      ['circular bucket dependency', '## Bucket: A\nposition: 0, 0\n\n## Bucket: B\nposition: 600, 0\n\n## Bucket: C\nposition: 300, 3000\n\n'
        + '## Block: X\nbucket: A\nposition: 0, 2000\nprops:\n- y: struct(Y)\n\n'
        + '## Block: Y\nbucket: B\nposition: 600, 2000\nprops:\n- z: struct(Z)\n\n'
        + '## Block: Z\nbucket: C\nposition: 300, 3200\nprops:\n- x: struct(X)\n',
        { colour: '#cf2d56', width: 2, dash: [8, 5], label: true }],
      ['reference into a collapsed bucket (focus view: red, ghosted)',
        '## Bucket: Open\nposition: 0, 2000\n\n## Bucket: Shut\nposition: 600, 2000\n\n'
        + '## Block: Owner\nbucket: Open\nposition: 0, 0\nprops:\n- home: struct(Nest)\n\n'
        + '## Block: Nest\nbucket: Shut\nposition: 600, 0\nprops:\n- eggs: number\n',
        { colour: '#cf2d56', alpha: 0.4, width: 1, dash: [2, 3], collapse: ['Shut'] }],
    ];

    const SCALE = 2;
    const ROW = 300;
    for (const [what, doc, want] of cases) {
      test(what, async () => {
        await page.evaluate((d) => window.tamblet.applyDocument(d), doc);
        const kinds = await page.evaluate(() => {
          const t = window.tamblet;
          return [...t.state.packages.map((n) => ['package', n]), ...t.state.blocks.map((n) => ['block', n]),
            ...t.state.capabilities.map((n) => ['capability', n])]
            .filter(([, n]) => n.x === 0 && n.y === 0).map(([k]) => k);
        });
        const source = await page.evaluate((kind) => {
          const t = window.tamblet;
          const list = { package: t.state.packages, block: t.state.blocks, capability: t.state.capabilities }[kind];
          const n = list.find((x) => x.x === 0 && x.y === 0);
          return t.canvas.nodeRect(kind, n.id);
        }, kinds[0]);
        const cy = source.y + source.h / 2;
        const view = { tx: 20 - SCALE * 210, ty: ROW - SCALE * cy, scale: SCALE };
        await show(page, doc, { view, collapse: want.collapse ?? [] });

        const colour = blend(rgb(want.colour), CANVAS, want.alpha ?? 1);
        const diff = colour.map((v, i) => v - CANVAS[i]);
        const norm = diff.reduce((s, v) => s + v * v, 0);
        const coverage = (c) => c.reduce((s, v, i) => s + (v - CANVAS[i]) * diff[i], 0) / norm;

        // Along the line, from just after its start to well before its head.
        const line = (await pixels(page, 40, ROW, 720, 1))[0];
        const on = line.map((c) => coverage(c) >= 0.5);
        const runs = [];
        for (let i = 0; i < on.length;) {
          let j = i;
          while (j < on.length && on[j] === on[i]) j += 1;
          runs.push([on[i], j - i, i]);
          i = j;
        }
        const inner = runs.slice(1, -1);
        const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
        if (want.dash == null) {
          assert.ok(on.every(Boolean), 'solid');
        } else {
          const ons = inner.filter(([v]) => v).map(([, n]) => n);
          const offs = inner.filter(([v]) => !v).map(([, n]) => n);
          assert.ok(ons.length > 5 && offs.length > 5, `dashed: ${ons.length} dashes`);
          assert.ok(Math.abs(median(ons) - want.dash[0] * SCALE) <= 1, `dash ${median(ons)} px`);
          assert.ok(Math.abs(median(offs) - want.dash[1] * SCALE) <= 1, `gap ${median(offs)} px`);
        }

        // In the middle of a dash: its colour on the centre row, its width across the line.
        const dash = inner.find(([v, n]) => v && n >= 3) ?? runs.find(([v]) => v);
        let x = 40 + dash[2] + Math.floor(dash[1] / 2);
        // Not on a vertical grid line, which would thicken the line's cross-section.
        const pitch = 40 * SCALE;
        const ox = ((view.tx % pitch) + pitch) % pitch;
        if ((x - ox + pitch) % pitch < 2 || (x - ox + pitch) % pitch > pitch - 2) x += 2;
        assert.ok(near(line[x - 40], colour, 12), `colour ${line[x - 40]} vs ${colour.map(Math.round)}`);
        const across = await column(page, x, ROW - 12, 24);
        const width = across.reduce((s, c) => s + Math.max(0, Math.min(1, coverage(c))), 0);
        assert.ok(Math.abs(width - want.width * SCALE) <= 0.6, `width ${width.toFixed(2)} px`);

        // "⚠ circular" sits 6 right of and 14 above the midpoint (world 405, cy).
        const label = await pixels(page, 20 + (411 - 210) * SCALE, ROW - 14 * SCALE, 60 * SCALE, 10 * SCALE);
        const inked = label.flat().filter((c) => coverage(c) > 0.5).length;
        if (want.label) assert.ok(inked > 20, `label pixels ${inked}`);
        else assert.equal(inked, 0, 'no label');
      });
    }
  });

  describe('collapsed buckets', () => {
    const doc = '## Bucket: Kept\nposition: 40, 40\n\n## Block: A\nbucket: Kept\nposition: 40, 400\n\n'
      + '## Block: B\nbucket: Kept\nposition: 300, 400\n\n## Capability: C\nbucket: Kept\nposition: 560, 400\n';
    const cases = [
      ['an open bucket lists its three members', 'arch', [], 108],
      ['a collapsed bucket is a 44-unit card', 'arch', ['Kept'], 44],
      ['flow mode draws a collapsed bucket open', 'flow', ['Kept'], 108],
    ];
    for (const [what, mode, collapse, height] of cases) {
      test(what, async () => {
        await show(page, doc, { mode, collapse });
        // A dimmed card lets the grid show through.
        const dimmed = (c) => [CANVAS, GRID].some((under) => near(c, blend(WHITE, under, 0.75), 3));
        const drawn = await drawnHeight(page, await rectOf(page, 'package', 'Kept'), mode === 'flow' ? dimmed : undefined);
        assert.ok(Math.abs(drawn - height) <= 1, `drawn ${drawn}, expected ${height}`);
      });
    }

    test('the collapsed card counts what it hides and no member card is drawn', async () => {
      await show(page, doc, { collapse: ['Kept'] });
      const texts = (await drawnTexts(page)).map((t) => t.text);
      assert.deepEqual(texts, ['BUCKET · 3 HIDDEN', 'Kept']);
    });
  });

  describe('passes and transparency', () => {
    const doc = '## Bucket: Open\nposition: 40, 40\n\n## Bucket: Shut\nposition: 600, 40\n\n'
      + '## Block: Owner\nbucket: Open\nposition: 40, 300\nprops:\n- home: struct(Nest)\n\n'
      + '## Block: Nest\nbucket: Shut\nposition: 600, 300\n\n'
      + '## Block: Alone\nbucket: Shut\nposition: 600, 500\n';
    const NAMES = ['Open', 'Shut', 'Owner', 'Nest', 'Alone'];
    // [what, mode, collapsed, { card name: opacity, absent when not drawn }]
    const cases = [
      ['architecture mode draws everything at full opacity', 'arch', [],
        { Open: 1, Shut: 1, Owner: 1, Nest: 1, Alone: 1 }],
      ['flow mode dims the architecture to 0.75', 'flow', ['Shut'],
        { Open: 0.75, Shut: 0.75, Owner: 0.75, Nest: 0.75, Alone: 0.75 }],
      ['focus view ghosts linked members of a collapsed bucket and hides the rest', 'arch', ['Shut'],
        { Open: 1, Shut: 1, Owner: 1, Nest: 0.4 }],
      ['with every bucket collapsed only bucket cards are drawn', 'arch', ['Open', 'Shut'],
        { Open: 1, Shut: 1 }],
    ];
    for (const [what, mode, collapse, want] of cases) {
      test(what, async () => {
        await show(page, doc, { mode, collapse });
        const names = (await drawnTexts(page)).filter((t) => t.font.includes('13px') && NAMES.includes(t.text));
        assert.deepEqual(Object.fromEntries(names.map((t) => [t.text, t.alpha])), want);
        // Cards in their passes: buckets, then blocks.
        assert.deepEqual(names.map((t) => t.text), NAMES.filter((n) => n in want));
      });
    }
  });

  test('rows: own props in body, inherited in soft, methods in blue; long bucket names clipped', async () => {
    const longBucket = 'A bucket whose name is far too long for its card';
    const longBlock = 'ABlockNameThatRunsWellPastTheRightEdgeOfItsCard';
    await show(page, [
      `## Bucket: ${longBucket}`, 'position: 40, 600', '',
      '## Capability: Sings', 'position: 600, 40', 'methods:', '- sing(): Song', '',
      '## Block: Bird', 'implements: Sings', 'position: 40, 40', 'props:', '- wings: number', '',
      `## Block: ${longBlock}`, 'extends: Bird', 'position: 300, 40', 'props:', '- colour: string', '',
    ].join('\n'));
    const texts = await drawnTexts(page);
    const fillOf = (text) => texts.filter((t) => t.text === text).map((t) => t.fill);
    assert.deepEqual(fillOf('wings: number'), ['#5a5852', '#a09c92'], 'own on Bird, inherited on the child');
    assert.deepEqual(fillOf('colour: string'), ['#5a5852']);
    assert.deepEqual(fillOf('sing(): Song'), ['#4f6fa5', '#4f6fa5', '#5a5852'], 'method rows of blocks, then the capability row');
    assert.deepEqual(fillOf('BLOCK'), ['#807d72', '#807d72']);
    assert.deepEqual(fillOf('CAPABILITY'), ['#9a7fc4']);
    assert.equal(fillOf(longBlock).length, 1, 'block names are never clipped');
    const bucketName = texts.find((t) => t.font.includes('13px') && t.text.startsWith('A bucket'));
    assert.match(bucketName.text, /…$/);
    const fits = await page.evaluate((text) => {
      const ctx = window.tamblet.canvas.surface.ctx;
      ctx.font = '600 13px -apple-system, system-ui, sans-serif';
      return ctx.measureText(text).width;
    }, bucketName.text);
    assert.ok(fits <= 164, `clipped name is ${fits} wide`);
  });

  describe('search', () => {
    const doc = '## Bucket: Home\nposition: 40, 600\n\n## Block: Named\nbucket: Home\nposition: 40, 40\nprops:\n- title: string\n\n'
      + '## Block: Counted\nbucket: Home\nposition: 400, 40\nprops:\n- n: number\n';
    // [query, mode, cards ringed]
    const cases = [
      ['string', 'arch', ['Named']],
      ['string', 'flow', ['Named']],
      ['home', 'arch', ['Home']],
      ['', 'arch', []],
    ];
    for (const [query, mode, ringed] of cases) {
      test(`"${query}" in ${mode} mode rings ${ringed.join(', ') || 'nothing'}`, async () => {
        await show(page, doc, { query, mode });
        for (const [kind, name] of [['block', 'Named'], ['block', 'Counted'], ['package', 'Home']]) {
          const r = await rectOf(page, kind, name);
          // The ring runs 3 units outside the card; full opacity even on a dimmed card.
          const c = await pixel(page, r.x - 3, r.y + Math.floor(r.h / 2));
          if (ringed.includes(name)) assert.ok(near(c, ACCENT), `${name} ring ${c}`);
          else assert.ok(near(c, CANVAS) || near(c, GRID), `${name} has no ring: ${c}`);
        }
      });
    }

    test('a matching row gets the soft fill behind its text, others stay white', async () => {
      await show(page, doc, { query: 'string' });
      const hit = await pixel(page, 40 + 7, 40 + 44 + 6);
      assert.ok(near(hit, blend(ACCENT, WHITE, 0.28)), `highlight ${hit}`);
      assert.ok(near(await pixel(page, 400 + 7, 40 + 44 + 6), WHITE), 'no highlight');
    });
  });

  describe('the grid', () => {
    // The pitch is 40 units; lines at a half pixel offset are crisp.
    const cases = [
      [0.2, false],
      [0.21, true],
      [1, true],
    ];
    for (const [scale, drawn] of cases) {
      test(`at scale ${scale} the grid is ${drawn ? '' : 'not '}drawn`, async () => {
        await page.evaluate(() => window.tamblet.newDocument());
        await show(page, '## Bucket: Away\nposition: -9000, -9000\n', { view: { tx: 0.5, ty: 0.5, scale } });
        const area = (await pixels(page, 300, 300, 200, 200)).flat();
        const lines = area.filter((c) => near(c, GRID, 1)).length;
        assert.ok(area.every((c) => mixOf(c, CANVAS, GRID)), 'only grid and background');
        if (drawn) assert.ok(lines > 0, `grid pixels ${lines}`);
        else assert.equal(lines, 0);
      });
    }
  });

  test('hiding the inspector gives its 340 pixels to the canvas at once, still sharp', async () => {
    const sizes = await page.evaluate(() => {
      const t = window.tamblet;
      const canvas = document.getElementById('canvas');
      const read = () => ({ css: canvas.clientWidth, store: canvas.width });
      const shown = read();
      t.setInspector(false);
      const hidden = read();
      const tab = getComputedStyle(document.getElementById('inspector-tab')).display;
      t.setInspector(true);
      return { shown, hidden, tab, back: read() };
    });
    assert.equal(sizes.hidden.css, sizes.shown.css + 340);
    assert.equal(sizes.hidden.store, sizes.hidden.css);
    assert.equal(sizes.tab, 'block');
    assert.deepEqual(sizes.back, sizes.shown);
  });

  test('skipping what lies outside the viewport leaves the picture unchanged', async () => {
    const longBucket = 'A bucket with a remarkably long name that shows in every pill';
    const lines = [`## Bucket: ${longBucket}`, 'position: 1200, 900', '', '## Bucket: Other', 'position: -700, 300', ''];
    for (let i = 0; i < 60; i++) {
      const x = -1300 + (i % 10) * 260;
      const y = -700 + Math.floor(i / 10) * 260;
      lines.push(`## Block: N${i}`, `bucket: ${i % 2 ? longBucket : 'Other'}`, `position: ${x}, ${y}`);
      if (i > 0) lines.push(`extends: N${i - 1}`);
      lines.push('props:', `- next: struct(N${(i * 7) % 60})`, '');
    }
    // A name that reaches into view from the left, and a pill that reaches in from the right.
    lines.push(`## Block: ${'Far'.repeat(60)}`, 'bucket: Other', 'position: -700, 120', '');
    lines.push('## Block: Pilled', `bucket: ${longBucket}`, 'position: 1040, 200', '');
    const doc = lines.join('\n');
    for (const view of [{ tx: 0, ty: 0, scale: 1 }, { tx: 150, ty: 90, scale: 0.45 }, { tx: -200, ty: 40, scale: 2.5 }]) {
      const result = await page.evaluate(({ doc, view }) => {
        const t = window.tamblet;
        t.applyDocument(doc);
        Object.assign(t.view, view);
        const ctx = t.canvas.surface.ctx;
        const draw = (culling) => {
          t.canvas.setCulling(culling);
          let texts = 0;
          ctx.fillText = function (...a) { texts += 1; return CanvasRenderingContext2D.prototype.fillText.apply(this, a); };
          t.markDirty();
          t.canvas.drawAll();
          delete ctx.fillText;
          const { width, height } = ctx.canvas;
          return { data: ctx.getImageData(0, 0, width, height).data, texts };
        };
        const all = draw(false);
        const culled = draw(true);
        let differ = 0;
        for (let i = 0; i < all.data.length; i++) if (all.data[i] !== culled.data[i]) differ += 1;
        return { differ, all: all.texts, culled: culled.texts };
      }, { doc, view });
      assert.equal(result.differ, 0, `view ${JSON.stringify(view)}`);
      assert.ok(result.culled < result.all, `culled ${result.culled} of ${result.all} texts`);
    }
  });
});

describe('the canvas at device pixel ratio 2', () => {
  let page;
  sharedPage((opened) => ({ page } = opened),
    { launchOptions: { deviceScaleFactor: 2 }, expectNoErrors: false });

  test('the backing store is twice the CSS size, before and after a resize', async () => {
    const sizes = await page.evaluate(() => {
      const canvas = document.getElementById('canvas');
      const read = () => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight];
      const first = read();
      window.tamblet.setInspector(false);
      return [first, read()];
    });
    for (const [w, h, cssW, cssH] of sizes) {
      assert.equal(w, cssW * 2);
      assert.equal(h, cssH * 2);
    }
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForFunction(() => document.getElementById('canvas').width === 2000);
  });

  test('a one-unit line at zoom 1 is one CSS pixel (two device pixels) wide', async () => {
    await page.evaluate(() => window.tamblet.newDocument());
    await show(page, '## Bucket: Away\nposition: -9000, -9000\n', { view: { tx: 0, ty: 0, scale: 1 } });
    // The grid line at CSS x 40 covers device columns 79 and 80.
    const row = (await pixels(page, 76, 201, 8, 1))[0];
    assert.deepEqual(row.map((c) => (near(c, GRID, 1) ? 'g' : near(c, CANVAS, 1) ? '.' : '?')).join(''), '...gg...');
  });
});
