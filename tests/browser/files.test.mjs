// The manager folder as the server serves it: every vendor file the build copies is reachable under
// its whitelisted path with a usable content type, and the npm housekeeping files are not copied.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Server, binaryDir, launchBrowser, screenshot, sourceDir, watchPage } from './harness.mjs';

const vendorLines = fs.readFileSync(path.join(sourceDir, 'web', 'vendor.txt'), 'utf8')
  .split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'))
  .map((l) => l.split(/\s+/));

let server;
before(async () => {
  server = new Server();
  await server.start();
});
after(async () => {
  await server?.dispose();
});

test('every vendor file is served under its path, whole', async () => {
  for (const [target, ...sources] of vendorLines) {
    const r = await fetch(server.url(`/${target}`));
    assert.equal(r.status, 200, `/${target}`);
    const body = Buffer.from(await r.arrayBuffer());
    const expected = sources.reduce((n, s) =>
      n + fs.statSync(path.join(sourceDir, 'web', 'node_modules', s)).size, 0);
    // joined files carry one line break after each part
    assert.equal(body.length, expected + (sources.length > 1 ? sources.length : 0), `/${target} size`);
    if (target.endsWith('.js')) assert.equal(r.headers.get('content-type'), 'application/javascript');
    if (target.endsWith('.css')) assert.equal(r.headers.get('content-type'), 'text/css');
  }
});

test('npm files stay out of the manager folder', () => {
  const manager = path.join(binaryDir, 'bin', 'Manager');
  for (const name of ['node_modules', 'package.json', 'package-lock.json', 'vendor.txt']) {
    assert.ok(!fs.existsSync(path.join(manager, name)), `${name} was copied`);
  }
});

test('Chromium opens the manager page without a console error or failed request', async () => {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const watch = watchPage(page);
    const r = await page.goto(server.url('/web/'));
    assert.equal(r.status(), 200);
    await page.waitForLoadState('networkidle');
    await screenshot(page, 'manager-start');
    assert.deepEqual(watch.problems, []);
  } finally {
    await browser.close();
  }
});
