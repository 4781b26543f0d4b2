// The web manager in Chromium against a server of its own: the status, settings saved through the
// config command and kept across a restart, a remote installed from a ZIP file, a script edited and
// saved that then runs changed, the log filter, connecting a phone, server control and the login.
// Every page must do its work without a console error or a failed request.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Server, launchBrowser, screenshot, watchPage } from './harness.mjs';

const REMOTE = 'Quenlor.ManagerTest';
const desktop = { viewport: { width: 1280, height: 860 } };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the manager at a view; the returned close() asserts that nothing went wrong on the page.
async function openManager(server, view, options = {}) {
  const context = await browser.newContext({ ...desktop, ...options });
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(server.url('/web/#/' + view));
  return {
    page,
    watch,
    async close() {
      await context.close();
      assert.deepEqual(watch.problems, [], 'no console error or failed request');
    },
  };
}

async function withServer(options, fn) {
  const server = new Server({ remotes: ['ManagerTest'], ...options });
  await server.start();
  try {
    await fn(server);
  } finally {
    await server.dispose();
  }
}

async function noteText(page, text) {
  await page.locator('.note', { hasText: text }).first().waitFor();
}

test('the status page shows version, transports, addresses and running remotes', async () => {
  await withServer({}, async (server) => {
    // a browser client on a phone is connected
    const phoneClient = await browser.newContext({ viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true });
    await (await phoneClient.newPage()).goto(server.url('/client/'));
    for (let i = 0; i < 100 && !JSON.parse(await server.system('status')).connections.length; ++i) await new Promise((r) => setTimeout(r, 50));
    const status = JSON.parse(await server.system('status'));
    assert.equal(status.connections.length, 1);
    const m = await openManager(server, 'status');
    await m.page.locator('#version').waitFor();
    assert.match(await m.page.textContent('#connections'), new RegExp(status.connections[0].id));
    assert.equal(await m.page.textContent('[data-stat="Connections"]'), '1');
    await phoneClient.close();
    assert.equal(await m.page.textContent('#version'), status.version);
    const http = m.page.locator('#transports tr', { hasText: 'HTTP' });
    assert.match(await http.textContent(), /Started/);
    // the others are switched off by the test's settings
    assert.match(await m.page.locator('#transports tr', { hasText: 'Wi-Fi' }).textContent(), /Disabled/);
    assert.match(await m.page.textContent('#addresses'), /127\.0\.0\.1/);
    assert.match(await m.page.textContent('[data-stat="Server"]'), /Running/);
    await screenshot(m.page, 'manager-status');
    await m.close();

    // on a phone the menu folds away behind its button
    const phone = await openManager(server, 'status', { viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true });
    await phone.page.locator('#version').waitFor();
    assert.ok(await phone.page.locator('#nav').isHidden());
    await phone.page.click('.navbar-toggler');
    await phone.page.locator('#nav a[data-page="log"]').click();
    await phone.page.locator('#log-list .log-line').first().waitFor();
    await phone.page.locator('#nav').waitFor({ state: 'hidden' });
    await screenshot(phone.page, 'manager-phone-log');
    await phone.close();
  });
});

test('a setting saved in the form survives a restart, and a stored password stays set', async () => {
  await withServer({}, async (server) => {
    await server.system('config', { security: { password: 'kept secret' } });
    const storedPassword = () => JSON.parse(fs.readFileSync(path.join(server.dataDir, 'Server.config'), 'utf8')).security.password;
    const before = storedPassword();
    assert.ok(before && before !== 'kept secret', 'the password is stored encrypted');

    let m = await openManager(server, 'settings');
    const lan = m.page.locator('[data-key="advanced.lan-ip"]');
    await lan.waitFor();
    assert.equal(await m.page.locator('[data-setting="security.password"] .badge').textContent(), 'set');
    assert.ok(await m.page.locator('#save-settings').isHidden(), 'nothing to save before a change');
    await lan.fill('192.168.40.7');
    await m.page.locator('[data-key="general.welcome"]').uncheck();
    await m.page.locator('#save-settings').click();
    await noteText(m.page, 'The settings were saved');
    await screenshot(m.page, 'manager-settings');
    await m.close();

    const saved = JSON.parse(fs.readFileSync(path.join(server.dataDir, 'Server.config'), 'utf8'));
    assert.equal(saved.advanced['lan-ip'], '192.168.40.7');
    assert.equal(saved.general.welcome, false);
    assert.equal(storedPassword(), before, 'the untouched password was sent back as its placeholder');

    // the harness writes its settings at each start: start again from what the server saved
    server.settings = saved;
    await server.restart();
    m = await openManager(server, 'settings');
    const lanAgain = m.page.locator('[data-key="advanced.lan-ip"]');
    await lanAgain.waitFor();
    assert.equal(await lanAgain.inputValue(), '192.168.40.7');
    assert.equal(await m.page.locator('[data-key="general.welcome"]').isChecked(), false);
    assert.equal(await m.page.locator('[data-setting="security.password"] .badge').textContent(), 'set');
    // the status page now reports the address set here
    await m.page.goto(server.url('/web/#/connect'));
    await m.page.locator('[data-url="http://192.168.40.7:' + server.port + '/client/"] svg').waitFor();
    await m.close();
  });
});

test('a removed user takes no one else\'s password; a renamed one gives theirs again', async () => {
  await withServer({}, async (server) => {
    await server.system('config', { security: { users: [{ username: 'ann', password: 'ann pw' }, { username: 'bob', password: 'bob pw' }, { username: 'cy', password: 'cy pw' }] } });
    const stored = () => JSON.parse(fs.readFileSync(path.join(server.dataDir, 'Server.config'), 'utf8')).security.users;
    const [ann, bob, cy] = stored();
    assert.notEqual(ann.password, bob.password);

    const m = await openManager(server, 'settings');
    const users = m.page.locator('[data-setting="security.users"]');
    await users.locator('tbody tr').first().waitFor();
    await users.locator('tbody tr').first().getByRole('button', { name: 'remove user' }).click();
    const bobRow = users.locator('tbody tr').first();
    assert.equal(await bobRow.locator('input').first().inputValue(), 'bob');
    assert.equal(await bobRow.getByText('Enter this password again.').count(), 0);
    const cyRow = users.locator('tbody tr').nth(1);
    await cyRow.locator('input').first().fill('cyd');
    await cyRow.getByText('Enter this password again.').waitFor();
    await cyRow.locator('input[type="password"]').fill('cyd pw');
    await m.page.click('#save-settings');
    await noteText(m.page, 'The settings were saved');
    await m.close();
    // encryption is deterministic: bob keeps bob's password, not ann's that sat at its index
    const after = stored();
    assert.deepEqual(after[0], { username: 'bob', password: bob.password });
    assert.equal(after[1].username, 'cyd');
    assert.notEqual(after[1].password, cy.password);
    assert.ok(after[1].password);
  });
});

test('a remote installed from a ZIP file is listed and its settings are saved', async () => {
  await withServer({}, async (server) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenlor-zip-'));
    try {
      const folder = path.join(dir, 'Lamp');
      fs.mkdirSync(folder);
      fs.writeFileSync(path.join(folder, 'meta.prop'), 'meta.name = Lamp\nmeta.author = Quenlor\nmeta.description = Switches the lamp\n');
      fs.writeFileSync(path.join(folder, 'remote.lua'), 'actions.on = function () print("lamp on") end\n');
      fs.writeFileSync(path.join(folder, 'layout.xml'), '<layout><button text="On" ontap="on" /></layout>\n');
      execFileSync('zip', ['-q', '-j', path.join(dir, 'Lamp.zip'), ...['meta.prop', 'remote.lua', 'layout.xml'].map((f) => path.join(folder, f))]);

      const m = await openManager(server, 'remotes');
      await m.page.locator('[data-id="' + REMOTE + '"]').waitFor();
      // the remote's own icon is drawn, one without an icon gets the no-icon image
      const icon = m.page.locator('[data-id="' + REMOTE + '"] img.remote-icon');
      await m.page.waitForFunction((id) => document.querySelector('[data-id="' + id + '"] img.remote-icon').naturalWidth === 48, REMOTE);
      assert.match(await icon.getAttribute('src'), /^data:image\/png;base64,/);
      await m.page.setInputFiles('#zip-file', path.join(dir, 'Lamp.zip'));
      await noteText(m.page, 'Successfully loaded 1 remotes');
      const row = m.page.locator('#remote-list [data-id="Quenlor.Lamp"]');
      await row.waitFor();
      assert.match(await row.textContent(), /Switches the lamp/);
      assert.equal(await row.locator('img.remote-icon').getAttribute('src'), '/img/noicon.png');
      assert.ok(fs.existsSync(path.join(server.dataDir, 'Remotes', 'Custom', 'Lamp', 'remote.lua')));
      await screenshot(m.page, 'manager-remotes');

      // a file that is no remote is refused with the server's words
      fs.writeFileSync(path.join(dir, 'notes.txt'), 'no remote here');
      execFileSync('zip', ['-q', '-j', path.join(dir, 'Notes.zip'), path.join(dir, 'notes.txt')]);
      await m.page.setInputFiles('#zip-file', path.join(dir, 'Notes.zip'));
      await noteText(m.page, 'Failed, no remotes loaded');

      // per-remote settings
      await m.page.goto(server.url('/web/#/remotes/' + REMOTE));
      const volume = m.page.locator('#remote-settings [name="volume"]');
      await volume.waitFor();
      assert.equal(await volume.inputValue(), '5');
      await volume.fill('8');
      await m.page.click('#remote-settings button[type="submit"]');
      await noteText(m.page, 'were saved');
      const remotes = JSON.parse(await server.system('remotes'));
      const settings = remotes.find((r) => r.id === REMOTE).settings;
      assert.deepEqual(settings.find((s) => s.key === 'volume'), { key: 'volume', value: '8' });
      assert.match(fs.readFileSync(path.join(server.dataDir, 'Remotes', 'Custom', 'ManagerTest', 'settings.prop'), 'utf8'), /volume.*8/);
      await m.close();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

test('a remote is disabled and enabled through loader.disabled', async () => {
  await withServer({}, async (server) => {
    const m = await openManager(server, 'remotes');
    const row = m.page.locator('#remote-list [data-id="' + REMOTE + '"]');
    await row.getByRole('button', { name: 'Disable' }).click();
    await noteText(m.page, 'is disabled');
    await row.getByRole('button', { name: 'Enable' }).waitFor();
    assert.match(await row.textContent(), /disabled/);
    assert.deepEqual(JSON.parse(await server.system('config')).loader.disabled, [REMOTE]);
    // a disabled remote does not run
    await server.system('agent/run/' + REMOTE + '/greet');
    await row.getByRole('button', { name: 'Enable' }).click();
    await noteText(m.page, 'is enabled');
    await row.getByRole('button', { name: 'Disable' }).waitFor();
    assert.deepEqual(JSON.parse(await server.system('config')).loader.disabled, []);
    await server.system('agent/run/' + REMOTE + '/greet');
    await server.waitForLog('greeting from the first script');
    // runs are handled in order: had the disabled remote run, its line would be there as well
    const runs = server.logLines('greeting from the first script').filter((l) => !l.includes('Output:'));
    assert.equal(runs.length, 1, 'only the enabled remote ran:\n' + runs.join('\n'));
    await m.close();
  });
});

test('a script edited with highlighting and saved runs changed', async () => {
  await withServer({}, async (server) => {
    await server.system('agent/run/' + REMOTE + '/greet');
    await server.waitForLog('greeting from the first script');

    const m = await openManager(server, 'remotes/' + REMOTE);
    const editor = m.page.locator('#editor .CodeMirror');
    await editor.waitFor();
    assert.ok(await m.page.locator('#editor .cm-keyword').count() > 0, 'Lua keywords are highlighted');
    assert.ok(await m.page.locator('#save-file').isDisabled(), 'nothing to save yet');
    // type over the printed text as a user would
    await m.page.evaluate(() => {
      const cm = document.querySelector('#editor .CodeMirror').CodeMirror;
      const line = cm.getLine(2);
      const from = line.indexOf('first');
      cm.setSelection({ line: 2, ch: from }, { line: 2, ch: from + 'first'.length });
      cm.focus();
    });
    await m.page.keyboard.type('edited');
    await m.page.click('#save-file');
    await noteText(m.page, 'remote.lua was saved');
    assert.match(fs.readFileSync(path.join(server.dataDir, 'Remotes', 'Custom', 'ManagerTest', 'remote.lua'), 'utf8'),
      /greeting from the edited script/);
    await screenshot(m.page, 'manager-editor');

    // the folder watcher reloads the remote; the next run uses the saved script
    let ran = false;
    for (let i = 0; i < 50 && !ran; ++i) {
      await server.system('agent/run/' + REMOTE + '/greet');
      ran = await server.waitForLog('greeting from the edited script', 200).then(() => true, () => false);
    }
    assert.ok(ran, 'the edited script ran');

    // the layout opens in its own mode
    await m.page.click('a[data-part="layout"]');
    await m.page.locator('#editor .cm-tag').first().waitFor();

    // a settings file saved here shows its values in the settings form at once
    await m.page.click('a[data-part="properties"]');
    await m.page.waitForFunction(() => document.querySelector('#editor .CodeMirror').CodeMirror.getValue().includes('volume'));
    await m.page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.setValue('volume: 11\nname: Kitchen\n'));
    await m.page.click('#save-file');
    await noteText(m.page, 'settings.prop was saved');
    await m.page.waitForFunction(() => document.querySelector('#remote-settings [name="name"]')?.value === 'Kitchen');
    assert.equal(await m.page.locator('#remote-settings [name="volume"]').inputValue(), '11');
    assert.ok(await m.page.locator('a[data-part="properties"].active').count(), 'the settings file stays open');
    await m.close();
  });
});

test('the log filters by level and text, newest first', async () => {
  await withServer({}, async (server) => {
    const m = await openManager(server, 'log');
    const lines = m.page.locator('#log-list .log-line');
    await lines.first().waitFor();
    await m.page.fill('#log-filter', 'STARTED HTTP');
    await m.page.waitForFunction(() => {
      const all = [...document.querySelectorAll('#log-list .log-line')];
      return all.length > 0 && all.every((l) => l.textContent.toLowerCase().includes('started http'));
    });
    assert.match(await lines.first().textContent(), /started http interface on port/);
    assert.equal(await m.page.locator('#log-list mark').first().textContent(), 'started http');
    await screenshot(m.page, 'manager-log');

    // a warning is written, then shown at warning level, above older lines
    await m.page.fill('#log-filter', '');
    await m.page.selectOption('#log-level', '4');
    await fetch(server.url('/web/missing-page.html'));   // logged as "file not found" (warning)
    await m.page.waitForFunction(() => document.querySelector('#log-list .log-line')?.textContent.includes('file not found'));
    const texts = await lines.allTextContents();
    assert.ok(texts.every((t) => /\((F|C|E|W)\)/.test(t)), 'only warnings and worse: ' + texts.join('\n'));
    await m.close();
  });
});

test('the connect panel shows a QR code of the client address on each network address', async () => {
  await withServer({}, async (server) => {
    const status = JSON.parse(await server.system('status'));
    const m = await openManager(server, 'connect');
    await m.page.locator('#qr-codes').waitFor();
    const expected = status.addresses.map((a) => a.network).filter((a) => /^\d+\.\d+\.\d+\.\d+$/.test(a) && !a.startsWith('127.'));
    for (const address of expected) {
      const url = 'http://' + address + ':' + server.port + '/client/';
      const qr = m.page.locator('[data-url="' + url + '"] svg');
      await qr.waitFor();
      assert.equal(await qr.getAttribute('aria-label'), 'QR code of ' + url);
    }
    await screenshot(m.page, 'manager-connect');
    await m.close();
  });
});

test('restart and stop from the navigation bar', async () => {
  await withServer({}, async (server) => {
    const m = await openManager(server, 'status');
    await m.page.locator('#version').waitFor();
    // the page polls while the server restarts: a poll cut off then is expected
    m.watch.allow.push(/\/system\/status .*(ERR_|net::)/);
    await m.page.click('#restart');
    await m.page.click('#dialog-ok');
    await noteText(m.page, 'The server was restarted');
    assert.equal(server.logLines('started http interface').length, 2, 'the transports started again');
    await m.page.click('#stop');
    await m.page.click('#dialog-ok');
    await m.page.getByText('The server is stopping').waitFor();
    // the process stays, its transports stop: the manager no longer answers
    for (let i = 0; i < 100; ++i) {
      if (await fetch(server.url('/system/status')).then(() => false, () => true)) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await assert.rejects(fetch(server.url('/system/status')));
    await m.close();
  });
});

test('with the login on, the manager asks for it and works after it', async () => {
  await withServer({}, async (server) => {
    await server.system('config', { manager: { login: true, username: 'owner', password: 'p4ss word' } });
    // without credentials: asked for the login
    const r = await fetch(server.url('/web/'));
    assert.equal(r.status, 401);
    assert.match(r.headers.get('www-authenticate') || '', /realm="manage"/);

    const m = await openManager(server, 'status', { httpCredentials: { username: 'owner', password: 'p4ss word' } });
    await m.page.locator('#version').waitFor();
    await m.page.goto(server.url('/web/#/remotes/' + REMOTE));
    await m.page.locator('#editor .CodeMirror').waitFor();
    await m.page.goto(server.url('/web/#/settings'));
    assert.equal(await m.page.locator('[data-setting="manager.password"] .badge').textContent(), 'set');
    assert.equal(await m.page.locator('[data-key="manager.login"]').isChecked(), true);
    await screenshot(m.page, 'manager-login');
    await m.close();
  });
});
