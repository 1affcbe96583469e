import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp } from './harness.js';

describe('the desktop window', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.quit(); });

  test('shows the page from the app origin in shell mode', async () => {
    assert.equal(await app.url(), 'tamblet://localhost/index.html');
    assert.equal(await app.title(), 'Tamblet');
    assert.equal(await app.exec('return window.tamblet.IN_SHELL'), true);
  });
});
