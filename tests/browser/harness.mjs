// What every browser test needs: a Quenlor server of its own (temporary data folder, free loopback
// ports, fixture remotes), Debian's Chromium driven by playwright-core, a watch on console errors and
// failed requests, and screenshots into build/screenshots/ (not committed).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const binaryDir = process.env.QUENLOR_BINARY_DIR || path.join(sourceDir, 'build');
export const program = process.env.QUENLOR_PROGRAM || path.join(binaryDir, 'bin', 'Quenlor');
export const screenshotDir = path.join(binaryDir, 'screenshots');
export const fixturesDir = path.join(here, 'fixtures');

// playwright-core lives with the pages' other npm packages in web/node_modules.
const requireFromWeb = createRequire(path.join(sourceDir, 'web', 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const chromiumPath = process.env.QUENLOR_CHROMIUM || '/usr/bin/chromium';

// A phone-sized screen with touch, as most people will meet the client.
export const phone = {
  viewport: { width: 390, height: 780 },
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
    'Chrome/126.0 Mobile Safari/537.36',
};

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function copyFolder(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name);
    const b = path.join(to, entry.name);
    if (entry.isDirectory()) copyFolder(a, b);
    else fs.copyFileSync(a, b);
  }
}

function merge(into, from) {
  for (const [k, v] of Object.entries(from || {})) {
    if (v && typeof v === 'object' && !Array.isArray(v)) into[k] = merge(into[k] || {}, v);
    else into[k] = v;
  }
  return into;
}

// One running Quenlor with its own data folder. Only HTTP listens (on a free loopback port); the other
// transports are switched off so parallel tests never collide.
export class Server {
  constructor({ settings = {}, remotes = [] } = {}) {
    this.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenlor-browser-'));
    this.settings = settings;
    this.remotes = remotes;
    this.proc = null;
    this.output = '';
  }

  async start() {
    if (!this.port) this.port = await freePort();
    const config = merge({
      interfaces: {
        http: { port: this.port },
        tcp: { enable: false }, udp: { enable: false }, bt: { enable: false }, ad: { enable: false },
      },
    }, this.settings);
    fs.writeFileSync(path.join(this.dataDir, 'Server.config'), JSON.stringify(config, null, 2));
    const custom = path.join(this.dataDir, 'Remotes', 'Custom');
    for (const name of this.remotes) copyFolder(path.join(fixturesDir, name), path.join(custom, name));
    this.proc = spawn(program, [], {
      // no display: what the pages send to the input remotes must not type on the desktop of whoever runs the tests
      env: { ...process.env, QUENLOR_DATA_DIR: this.dataDir, DISPLAY: '' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (d) => { this.output += d.toString(); };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    const exited = new Promise((r) => this.proc.once('exit', r));
    this.exited = exited;
    // ready when the HTTP port answers (any status)
    for (let waited = 0; waited < 20000; waited += 50) {
      if (this.proc.exitCode !== null) break;
      try {
        await fetch(this.url('/'));
        return;
      } catch { /* not listening yet */ }
      await sleep(50);
    }
    throw new Error(`Quenlor did not start on port ${this.port}:\n${this.output}\n${this.log()}`);
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }

  // Stops and starts the server again on the same port and data folder.
  async restart({ downMs = 0 } = {}) {
    await this.stop();
    if (downMs) await sleep(downMs);
    await this.start();
  }

  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.dataDir, 'Server.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // Lines of the server log that contain the text, for checking what a page made the server do.
  logLines(text) {
    return this.log().split('\n').filter((l) => l.includes(text));
  }

  async waitForLog(text, timeoutMs = 5000) {
    for (let waited = 0; waited <= timeoutMs; waited += 20) {
      const lines = this.logLines(text);
      if (lines.length) return lines;
      await sleep(20);
    }
    throw new Error(`log line "${text}" did not appear; log:\n${this.log().split('\n').slice(-40).join('\n')}`);
  }

  // A system API command (GET, or POST with a JSON body); answers the body text.
  async system(command, body) {
    const init = body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    };
    const r = await fetch(this.url(`/system/${command}`), init);
    return r.text();
  }

  async dispose() {
    await this.stop();
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Collects what must never happen on a page: console errors, uncaught exceptions and requests that
// failed or answered with an error status. `allow` takes patterns of requests a test provokes itself
// (for example polls cut off while the server restarts).
export function watchPage(page) {
  const watch = { problems: [], allow: [], navigations: 0 };
  page.on('request', (r) => {
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) watch.navigations += 1;
    r.navigationsBefore = watch.navigations;
  });
  const allowed = (text) => watch.allow.some((re) => re.test(text));
  page.on('console', (m) => {
    const text = `${m.text()} (${m.location()?.url || 'page'})`;
    if (m.type() === 'error' && !allowed(text)) watch.problems.push(`console error: ${text}`);
  });
  page.on('pageerror', (e) => watch.problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => {
    const text = `${r.method()} ${r.url()} ${r.failure()?.errorText}`;
    // a request cut off because the page itself navigated away (the client's long poll on a reload)
    // was cancelled, it did not fail
    if (r.failure()?.errorText === 'net::ERR_ABORTED' && watch.navigations > r.navigationsBefore) return;
    if (!allowed(text)) watch.problems.push(`request failed: ${text}`);
  });
  page.on('response', (r) => {
    const text = `${r.request().method()} ${r.url()} ${r.status()}`;
    if (r.status() >= 400 && !allowed(text)) watch.problems.push(`request answered ${text}`);
  });
  return watch;
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
