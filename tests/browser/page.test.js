import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage } from './harness.js';

describe('the page in an ordinary browser', () => {
  let context;
  before(async () => { context = await launch(); });
  after(async () => { await context?.close(); });

  test('loads from file:// without console errors, in browser mode', async () => {
    const { page, errors } = await openPage(context);
    assert.equal(await page.title(), 'Tamblet');
    assert.equal(await page.evaluate(() => window.tamblet.IN_SHELL), false);
    assert.equal(await page.evaluate(() => typeof window.tambletShell), 'undefined');
    assert.deepEqual(errors, []);
  });
});
