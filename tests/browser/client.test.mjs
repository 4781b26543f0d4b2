// The browser client on a phone-sized screen against a real server: connecting with and without a
// password, the remote list, a remote's controls and their actions, the touch pad, pushes from the
// script (label updates, toasts) and reconnecting after a restart. No page may log a console error or
// lose a request unless the test provokes it (the restart).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Server, launchBrowser, median, phone, screenshot, screenshotDir, watchPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function openClient(server, { init } = {}) {
  const context = await browser.newContext(phone);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(server.url('/client/'));
  return { context, page, watch };
}

const label = (page, id) => page.locator(`[data-id="${id}"] .ov-caption`);

async function waitForText(locator, text) {
  await locator.filter({ hasText: text }).waitFor({ timeout: 5000 });
}

// The moves the test remote logged ("moved dx dy"), summed.
function movesLogged(server, word = 'moved') {
  const lines = server.logLines(`LibLog: ${word} `);
  return lines.reduce((sum, line) => {
    const m = new RegExp(`${word} (-?\\d+) (-?\\d+)`).exec(line);
    return { x: sum.x + Number(m[1]), y: sum.y + Number(m[2]), count: sum.count + 1 };
  }, { x: 0, y: 0, count: 0 });
}

async function settle(page) {
  // two frames: whatever the pad coalesced has been sent
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('without a password', () => {
  let server;
  let client;
  before(async () => {
    server = new Server({ remotes: ['ClientTest', 'Media'], settings: { log: { trace: false } } });
    await server.start();
    client = await openClient(server);
  });
  after(async () => {
    await client?.context.close();
    await server?.dispose();
  });

  test('lists the enabled remotes with their icons', async () => {
    const { page } = client;
    await page.locator('.ov-entry').first().waitFor();
    const entries = await page.locator('.ov-entry').evaluateAll((list) => list.map((a) => ({
      name: a.querySelector('.ov-entry-name').textContent,
      icon: a.querySelector('img').src.slice(0, 22),
      loaded: a.querySelector('img').naturalWidth > 0,
    })));
    // the test's remotes among the bundled ones, which every server loads
    assert.deepEqual(entries.map((e) => e.name),
      ['Basic Input', 'Client Test', 'Keyboard', 'Media Keys', 'Media Player', 'Presentation']);
    for (const e of entries) assert.equal(e.icon, 'data:image/png;base64,');
    await page.waitForFunction(() => [...document.querySelectorAll('.ov-entry img')].every((i) => i.complete && i.naturalWidth > 0));
    await screenshot(page, 'client-list');
  });

  test('opens a remote; a tap runs an action whose update changes a label', async () => {
    const { page } = client;
    await page.locator('.ov-entry', { hasText: 'Client Test' }).tap();
    await page.locator('[data-id="play"]').waitFor();
    assert.match(page.url(), /#r=Quenlor\.ClientTest$/);
    await server.waitForLog('loading (Quenlor.ClientTest)');
    await page.locator('[data-id="play"]').tap();
    await waitForText(label(page, 'status'), 'Played 1');
    await page.locator('[data-id="play"]').tap();
    await waitForText(label(page, 'status'), 'Played 2');
    await screenshot(page, 'client-remote');
  });

  test('a slider sends its value, a toggle its state, an input its text', async () => {
    const { page } = client;
    await page.locator('[data-id="volume"] input').fill('70');
    await waitForText(label(page, 'status'), 'Volume 70');
    await page.locator('[data-id="mute"]').tap();
    await waitForText(label(page, 'status'), 'Muted');
    assert.equal(await page.locator('[data-id="mute"]').getAttribute('aria-checked'), 'true');
    await page.locator('[data-id="name"] input').fill('Ada');
    await page.locator('[data-id="name"] input').press('Enter');
    await waitForText(label(page, 'status'), 'Hello Ada');
  });

  test('a toast from the script appears', async () => {
    const { page } = client;
    await page.locator('[data-id="greet"]').tap();
    await page.locator('.ov-toast', { hasText: 'Hello from Quenlor' }).waitFor();
    await screenshot(page, 'client-toast');
  });

  test('the script opens the keyboard and the mouse panels, which send to the input remote', async () => {
    const { page } = client;
    const sent = [];
    const record = (r) => {
      if (!r.url().endsWith('/client/request')) return;
      const p = JSON.parse(r.postData() || '{}');
      if (p.ID === 'Core.Input') sent.push([p.Run.Name, ...(p.Run.Extras?.Values || []).map((v) => v.Value)]);
    };
    page.on('request', record);
    await page.locator('[data-id="typing"]').tap();
    const field = page.locator('.ov-keyboard input');
    await field.waitFor();
    await page.keyboard.type('hé');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    await page.locator('.ov-close').tap();
    await page.locator('[data-id="pointer"]').tap();
    await page.locator('.ov-mouse .ov-touch').waitFor();
    await screenshot(page, 'client-mouse');
    await page.locator('.ov-mouse-buttons button', { hasText: 'Right' }).tap();
    await page.locator('.ov-close').tap();
    for (let i = 0; i < 100 && sent.length < 5; i++) await page.waitForTimeout(20);
    page.off('request', record);
    assert.deepEqual(sent, [['text', 'h'], ['text', 'é'], ['key', 'backspace'], ['key', 'enter'], ['rightclick']]);
  });

  test('the touch pad sends moves, taps, holds and two-finger scrolls', async () => {
    const { page } = client;
    const cdp = await page.context().newCDPSession(page);
    const box = await page.locator('[data-id="pad"]').boundingBox();
    const x0 = box.x + box.width / 2, y0 = box.y + box.height / 2;
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
    });
    // Settings of the user: no acceleration and a quarter speed, so the sum is exact: 20 moves of one
    // pixel make 5 pixels, which only adds up if the fractions are carried from frame to frame.
    await page.evaluate(() => localStorage.setItem('ov.settings', JSON.stringify({ sensitivity: 0.25, acceleration: false })));
    const scrollBefore = await page.evaluate(() => document.scrollingElement.scrollTop);
    await touch('touchStart', [[x0, y0]]);
    await touch('touchMove', [[x0 + 20, y0 - 12]]);  // past the tap slop: 5 and -3 at quarter speed
    for (let i = 1; i <= 20; i++) {
      await touch('touchMove', [[x0 + 20 + i, y0 - 12]]);
      await settle(page);
    }
    await touch('touchEnd', []);
    await settle(page);
    await server.waitForLog('LibLog: moved');
    let moves;
    for (let i = 0; i < 100; i++) {
      moves = movesLogged(server);
      if (moves.x >= 10) break;
      await page.waitForTimeout(20);
    }
    assert.equal(moves.x, 10, 'fractions of a pixel were lost');
    assert.equal(moves.y, -3);
    assert.ok(moves.count <= 21, `${moves.count} requests for 21 moves`);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), scrollBefore, 'the page scrolled');

    // with acceleration a quick stroke goes further than the same stroke slowly
    await page.evaluate(() => localStorage.setItem('ov.settings', JSON.stringify({ sensitivity: 1, acceleration: true })));
    const stroke = async (steps) => {
      const before = movesLogged(server).x;
      await touch('touchStart', [[x0 - 100, y0]]);
      for (let i = 1; i <= steps; i++) {
        await touch('touchMove', [[x0 - 100 + (200 * i) / steps, y0]]);
        await settle(page);
      }
      await touch('touchEnd', []);
      await settle(page);
      for (let i = 0; i < 100 && movesLogged(server).x === before; i++) await page.waitForTimeout(20);
      await page.waitForTimeout(100);
      return movesLogged(server).x - before;
    };
    const slow = await stroke(100);
    const quick = await stroke(4);
    assert.ok(slow > 0 && quick > slow, `slow ${slow}, quick ${quick}`);

    // after a pause the finger landing sends a keep-alive ahead, so the first move finds the
    // connection to the server open
    const bodies = [];
    const record = (r) => { if (r.url().endsWith('/client/request')) bodies.push(r.postData()); };
    page.on('request', record);
    await page.evaluate(() => { window.ovClient.lastSent = Date.now() - 10000; });
    await touch('touchStart', [[x0, y0]]);
    await touch('touchMove', [[x0 + 30, y0]]);
    await settle(page);
    await touch('touchEnd', []);
    for (let i = 0; i < 100 && !bodies.some((b) => b.includes('moved')); i++) await page.waitForTimeout(20);
    page.off('request', record);
    assert.match(bodies[0], /"KeepAlive":true/);
    assert.match(bodies[1], /"Name":"moved"/);

    // a tap, a two-finger tap (the secondary action) and a two-finger drag (scrolls)
    await touch('touchStart', [[x0, y0]]);
    await touch('touchEnd', []);
    await server.waitForLog('LibLog: tapped');
    await touch('touchStart', [[x0, y0], [x0 + 40, y0]]);
    await touch('touchEnd', []);
    await server.waitForLog('LibLog: held');
    await touch('touchStart', [[x0, y0], [x0 + 40, y0]]);
    for (let i = 1; i <= 10; i++) {
      await touch('touchMove', [[x0, y0 + 12 * i], [x0 + 40, y0 + 12 * i]]);
      await settle(page);
    }
    await touch('touchEnd', []);
    await server.waitForLog('LibLog: scrolled');
    for (let i = 0; i < 100 && movesLogged(server, 'scrolled').y < 10; i++) await page.waitForTimeout(20);
    const scrolled = movesLogged(server, 'scrolled');
    assert.equal(scrolled.x, 0);
    assert.equal(scrolled.y, 10);  // 120 pixels of finger travel, one step per 12
    await cdp.detach();
  });

  test('figures: tap to label update (median of 20)', async () => {
    const { page } = client;
    await page.locator('[data-id="again"]').tap();
    await waitForText(label(page, 'status'), 'Ready');
    const times = [];
    for (let i = 0; i < 20; i++) {
      times.push(await page.evaluate(() => new Promise((resolve) => {
        const text = document.querySelector('[data-id="status"] .ov-caption');
        const button = document.querySelector('[data-id="play"]');
        const opts = { bubbles: true, pointerId: 7, pointerType: 'touch', isPrimary: true };
        let t0 = 0;
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve(performance.now() - t0);
        });
        observer.observe(text, { childList: true, characterData: true, subtree: true });
        t0 = performance.now();
        button.dispatchEvent(new PointerEvent('pointerdown', opts));
        button.dispatchEvent(new PointerEvent('pointerup', opts));
      })));
    }
    // the floor: one bare request round trip from the page (a keep-alive packet)
    const trips = [];
    for (let i = 0; i < 20; i++) {
      trips.push(await page.evaluate(async () => {
        const t0 = performance.now();
        await fetch('/client/request', { method: 'POST', body: '{"KeepAlive":true}', headers: { 'OV-Connection-ID': window.ovClient.id } });
        return performance.now() - t0;
      }));
    }
    const figure = {
      tapToLabelMs: Number(median(times).toFixed(1)), roundTripMs: Number(median(trips).toFixed(1)),
      samples: times.map((t) => Number(t.toFixed(1))),
    };
    console.log('FIGURE tap to label update, median of 20:', figure.tapToLabelMs, 'ms; one request round trip',
      figure.roundTripMs, 'ms; ratio', (figure.tapToLabelMs / figure.roundTripMs).toFixed(1));
    recordFigure('tapToLabel', figure);
  });

  test('figures: page load to the rendered remote list (median of 20)', async () => {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    const watch = watchPage(page);
    const times = [];
    const ready = [];
    for (let i = 0; i < 20; i++) {
      await page.goto(server.url('/client/'));
      await page.waitForFunction(() => window.ovClient && window.ovClient.listShownAt !== null);
      times.push(await page.evaluate(() => window.ovClient.listShownAt));
      // the floor: the page and its scripts loaded, before the first packet
      ready.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd));
    }
    const figure = {
      loadToListMs: Number(median(times).toFixed(1)), pageReadyMs: Number(median(ready).toFixed(1)),
      samples: times.map((t) => Number(t.toFixed(1))),
    };
    console.log('FIGURE page load to rendered remote list, median of 20:', figure.loadToListMs,
      'ms; page and scripts loaded', figure.pageReadyMs, 'ms; ratio', (figure.loadToListMs / figure.pageReadyMs).toFixed(1));
    recordFigure('loadToList', figure);
    assert.deepEqual(watch.problems, []);
    await context.close();
  });

  test('a script switches to another remote: tabs, a list, a direction pad, extras of the layout', async () => {
    const { page } = client;
    await page.locator('[data-id="other"]').tap();
    await page.waitForURL(/#r=Quenlor\.Media$/);
    await page.locator('.ov-dpad').waitFor();
    const track = label(page, 'track');
    // ontap="volume,up": the layout's own extra reaches the script
    await page.locator('.ov-button[aria-label="vup"]').tap();
    await waitForText(track, 'Volume up');
    await page.locator('.ov-dpad-left').tap();
    await waitForText(track, 'Pressed left');
    await screenshot(page, 'client-tabs');
    await page.locator('.ov-tab', { hasText: 'Library' }).tap();
    await page.locator('.ov-item', { hasText: 'Evening Jazz' }).tap();
    await page.locator('.ov-tab', { hasText: 'Player' }).tap();
    await waitForText(track, 'Picked 1');
    // back to the list, and into the remote again: the update the script made is still shown
    await page.locator('#back').tap();
    await page.locator('.ov-entry').first().waitFor();
    await server.waitForLog('unloading (Quenlor.Media)');
    await page.locator('.ov-entry', { hasText: 'Media Player' }).tap();
    await waitForText(label(page, 'track'), 'Picked 1');
  });

  test('dark colour scheme', async () => {
    const context = await browser.newContext({ ...phone, colorScheme: 'dark' });
    const page = await context.newPage();
    const watch = watchPage(page);
    await page.goto(server.url('/client/#r=Quenlor.ClientTest'));
    await page.locator('[data-id="play"]').waitFor();
    await screenshot(page, 'client-remote-dark');
    assert.deepEqual(watch.problems, []);
    await context.close();
  });

  test('no console error and no failed request', () => {
    assert.deepEqual(client.watch.problems, []);
  });
});

function recordFigure(name, value) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, 'client-figures.json');
  let all = {};
  try {
    all = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch { /* first figure */ }
  all[name] = value;
  fs.writeFileSync(file, JSON.stringify(all, null, 2));
}

describe('with a password', () => {
  let server;
  before(async () => {
    server = new Server({ remotes: ['ClientTest'] });
    await server.start();
  });
  after(async () => {
    await server?.dispose();
  });

  // Pages on the LAN are plain HTTP, where browsers offer no crypto.subtle: the proof must be
  // computed by the page's own SHA-256 there.
  const lan = () => { Object.defineProperty(window.crypto, 'subtle', { value: undefined }); };

  const cases = [
    { name: 'shared password', settings: { security: { mode: 'anonymous', password: 's3cret ✓' } }, user: null, password: 's3cret ✓', init: null },
    { name: 'shared password, plain-HTTP page', settings: { security: { mode: 'anonymous', password: 'lan' } }, user: null, password: 'lan', init: lan },
    { name: 'users', settings: { security: { mode: 'users', users: [{ username: 'ada', password: 'lovelace' }] } }, user: 'ada', password: 'lovelace', init: lan },
  ];
  for (const c of cases) {
    test(`asks, refuses a wrong one, remembers the right one for the session (${c.name})`, async () => {
      await server.system('config', c.settings);
      const { context, page, watch } = await openClient(server, { init: c.init });
      const form = page.locator('form.ov-login');
      await form.waitFor();
      if (c.user !== null) await form.locator('input[name=user]').fill(c.user);
      await form.locator('input[name=password]').fill('wrong');
      await form.locator('button[type=submit]').tap();
      await form.locator('.ov-fail').waitFor();
      if (c.name === 'users') await screenshot(page, 'client-login');
      if (c.user !== null) await form.locator('input[name=user]').fill(c.user);
      await form.locator('input[name=password]').fill(c.password);
      await form.locator('button[type=submit]').tap();
      await page.locator('.ov-entry', { hasText: 'Client Test' }).waitFor();
      await server.waitForLog('authenticated without encryption');
      // the same tab again: no question
      await page.reload();
      await page.locator('.ov-entry').first().waitFor();
      assert.equal(await page.locator('form.ov-login').count(), 0);
      assert.deepEqual(watch.problems, []);
      await context.close();
      // a new session asks again
      const fresh = await openClient(server, { init: c.init });
      await fresh.page.locator('form.ov-login').waitFor();
      await fresh.context.close();
    });
  }
});

test('works behind the manager login', async () => {
  const server = new Server({ remotes: ['ClientTest'] });
  try {
    await server.start();
    await server.system('config', { manager: { login: true, username: 'owner', password: 'door' } });
    const bare = await fetch(server.url('/client/'));
    assert.equal(bare.status, 401);
    const context = await browser.newContext({ ...phone, httpCredentials: { username: 'owner', password: 'door' } });
    const page = await context.newPage();
    const watch = watchPage(page);
    await page.goto(server.url('/client/'));
    await page.locator('.ov-entry', { hasText: 'Client Test' }).tap();
    await page.locator('[data-id="play"]').tap();
    await waitForText(label(page, 'status'), 'Played 1');
    assert.deepEqual(watch.problems, []);
    await context.close();
  } finally {
    await server.dispose();
  }
});

describe('when the server restarts', () => {
  let server;
  before(async () => {
    server = new Server({ remotes: ['ClientTest'] });
    await server.start();
  });
  after(async () => {
    await server?.dispose();
  });

  test('shows the server away and reconnects by itself, back in the open remote', async () => {
    const { context, page, watch } = await openClient(server);
    await page.locator('.ov-entry', { hasText: 'Client Test' }).tap();
    await page.locator('[data-id="play"]').tap();
    await waitForText(label(page, 'status'), 'Played 1');
    // while the server is down the browser reports the refused polls and the unknown connection:
    // provoked here, so allowed here
    watch.allow.push(/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET|ERR_ABORTED|status of 401|\/client\/event 401|\/client\/request 401/);
    await server.stop();
    await page.locator('#away').waitFor({ state: 'visible' });
    await screenshot(page, 'client-away');
    await server.start();
    await page.locator('#away').waitFor({ state: 'hidden', timeout: 15000 });
    await page.locator('[data-id="play"]').waitFor();
    await page.locator('[data-id="play"]').tap();
    // a new server: a new instance of the remote counts from one again
    await waitForText(label(page, 'status'), 'Played 1');
    assert.deepEqual(watch.problems, []);
    await context.close();
  });
});
