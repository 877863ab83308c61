// The panel page in a real browser engine: Debian's Chromium driven by playwright-core. The page
// is the bundled panel.js with index.html, panel.css and icon.png, served under the built-in
// content security policy from a made-up origin; the website is made up as well. Every request
// is answered here: pages and documents from memory, anything else refused and recorded, so
// nothing leaves the machine. The page bridge is a stand-in object whose commands and events
// are served by a fake shell (fake_shell.js) in this process.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { bundlePanel } from '../../../frontend/build.mjs';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
export const PAGE_ORIGIN = 'https://panel.invalid';
export const SITE = 'https://tharnwick.test';
const CHROMIUM = process.env.CT_CHROMIUM ?? '/usr/bin/chromium';

/** The page's content security policy, made from config/app.json as the build makes it. */
export function contentSecurityPolicy() {
  const app = JSON.parse(readFileSync(path.join(ROOT, 'config/app.json'), 'utf8'));
  const fill = (part) => part.replaceAll('{SITE_ORIGIN}', SITE).replaceAll('{IPC_HOST}', app.ipcHost);
  return app.csp.map((directive) => directive.map(fill).join(' ')).join('; ');
}

const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png' };

/**
 * Bundles the panel and starts the browser. Returns { newPage, close }.
 * Playwright starts Chromium headless with a fresh profile folder of its own.
 */
export async function startBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: scripts/install-deps.sh installs chromium`);
  const dist = mkdtempSync(path.join(os.tmpdir(), 'ct-panel-'));
  await bundlePanel({ outfile: path.join(dist, 'panel.js'), siteOrigin: SITE });
  for (const file of ['index.html', 'panel.css', 'icon.png']) copyFileSync(path.join(ROOT, 'frontend', file), path.join(dist, file));
  const csp = contentSecurityPolicy();

  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });

  /**
   * A page of the panel with its own context, talking to `shell`. options: languages (the
   * browser's preferred list), colorScheme, timezoneId, now (the page's clock: its time stays at
   * that instant and its timers fire only when the test runs the clock with page.clock.runFor),
   * site (path → JSON document of the website), width, height.
   */
  async function newPage(shell, options = {}) {
    const languages = options.languages ?? ['en-US'];
    const context = await browser.newContext({
      locale: languages[0],
      timezoneId: options.timezoneId ?? 'UTC',
      colorScheme: options.colorScheme ?? 'light',
      viewport: { width: options.width ?? 440, height: options.height ?? 680 },
    });
    const page = await context.newPage();
    const problems = []; // console errors, page errors, policy violations, stray requests
    const siteHits = [];
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      // A document the website fails to give is the page's to handle, not a fault of the page.
      if (msg.location().url.startsWith(SITE + '/')) return;
      problems.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      if (url.origin === PAGE_ORIGIN) {
        const file = path.join(dist, url.pathname.slice(1));
        if (!/^\/[\w.]+$/.test(url.pathname) || !existsSync(file)) return route.fulfill({ status: 404 });
        const ext = path.extname(file).slice(1);
        const headers = { 'content-type': TYPES[ext] };
        if (ext === 'html') headers['content-security-policy'] = csp;
        return route.fulfill({ status: 200, headers, body: readFileSync(file) });
      }
      if (url.origin === SITE) {
        siteHits.push(url.pathname);
        const doc = options.site?.[url.pathname];
        if (doc === undefined) return route.fulfill({ status: 404, headers: { 'access-control-allow-origin': '*' } });
        return route.fulfill({
          status: 200,
          headers: { 'content-type': 'application/json', 'access-control-allow-origin': '*' },
          body: JSON.stringify(doc),
        });
      }
      problems.push(`stray request: ${url.href}`);
      return route.abort();
    });

    await page.exposeFunction('__ctTestInvoke', async (command, args) => {
      try {
        if (command === 'plugin:event|listen') {
          await shell.listen(args.event, (e) =>
            page.evaluate(([event, payload]) => window.__ctTestDeliver(event, payload), [e.event, e.payload]).catch(() => {}));
          return { ok: true, value: 1 };
        }
        return { ok: true, value: await shell.invoke(command, args) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    });
    await page.addInitScript((langs) => {
      // The browser's preferred languages, as the test sets them.
      Object.defineProperty(Navigator.prototype, 'languages', { get: () => langs.slice() });
      Object.defineProperty(Navigator.prototype, 'language', { get: () => langs[0] });
      window.__ctViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__ctViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
      });
      // The bridge as the framework's page script offers it: invoke rejects with the error text,
      // listen resolves once the shell has registered the listener.
      const listeners = new Map();
      window.__ctTestDeliver = (event, payload) => {
        for (const handler of listeners.get(event) ?? []) handler({ event, id: 1, payload });
      };
      // Every command the page invokes, in order, and whether its answer has reached the page.
      window.__ctCalls = [];
      const invoke = async (cmd, args) => {
        const call = { command: String(cmd), answered: false };
        window.__ctCalls.push(call);
        try {
          const reply = await window.__ctTestInvoke(call.command, args === undefined ? {} : args);
          if (reply.ok) return reply.value;
          throw reply.error;
        } finally {
          call.answered = true;
        }
      };
      const listen = async (event, handler) => {
        await invoke('plugin:event|listen', { event, handler: 1 });
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return async () => {};
      };
      Object.defineProperty(window, '__ctBridge', { value: Object.freeze({ invoke, listen }) });
    }, languages);
    if (options.now !== undefined) {
      await page.clock.setFixedTime(options.now);
      await page.clock.pauseAt(options.now);
    }

    await page.goto(`${PAGE_ORIGIN}/index.html`);

    return {
      page,
      siteHits,
      /**
       * The page's calls of `command` so far, in order: for each, whether its answer has reached
       * the page. A call is listed as soon as the page makes it.
       */
      calls: (command) => page.evaluate((c) => window.__ctCalls.filter((call) => call.command === c).map((call) => call.answered), command),
      /** Console errors, page errors, policy violations and stray requests so far. */
      async problems() {
        const violations = await page.evaluate(() => window.__ctViolations).catch(() => []);
        return [...problems, ...violations.map((v) => `policy violation: ${v}`)];
      },
      close: () => context.close(),
    };
  }

  return {
    newPage,
    async close() {
      await browser.close();
      rmSync(dist, { recursive: true, force: true });
    },
  };
}
