// The panel's data flow against fakes: the shell behind the bridge, the website behind fetch,
// local storage, and node's mock timers for the clock, the debounce and the 15-minute timer.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  createFlow, CACHE_MS, HORIZON_MS, LOOKBACK_MS, RECOMPUTE_MS, SAVE_DEBOUNCE_MS,
} from '../../frontend/src/flow.js';
import { createFakeShell } from './support/fake_shell.js';

process.env.TZ = 'UTC';

const SITE = 'https://site.test';
const MIN = 60000;
const HOUR = 60 * MIN;
const T = (iso) => Date.parse(iso);
const FIXTURE_PLAN = JSON.parse(readFileSync(new URL('../fixtures/plan.json', import.meta.url), 'utf8'));
const FIXTURE_DIGEST = JSON.parse(readFileSync(new URL('../fixtures/digest.en.json', import.meta.url), 'utf8'));

/** Lets every pending promise chain run (setImmediate is not mocked). */
async function settle() {
  for (let i = 0; i < 30; i++) await new Promise((resolve) => setImmediate(resolve));
}

/** Local storage in a Map; `broken` makes every use throw, as a storage the page may not use. */
function fakeStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    broken: false,
    getItem(key) {
      if (this.broken) throw new Error('SecurityError');
      return map.has(key) ? map.get(key) : null;
    },
    setItem(key, value) {
      if (this.broken) throw new Error('QuotaExceededError');
      map.set(key, String(value));
    },
  };
}

/**
 * fetch that answers by path from `routes`: a value is served as JSON with status 200, a number is
 * a bare status, an Error is a network failure, a function is called for the answer (it may
 * return a promise to hold the request open).
 */
function fakeFetch(routes) {
  const requests = [];
  const fetch = async (url, init) => {
    requests.push({ url, init });
    const path = url.startsWith(SITE) ? url.slice(SITE.length) : url;
    let answer = routes[path] ?? 404;
    if (typeof answer === 'function') answer = await answer();
    if (answer instanceof Error) throw answer;
    if (typeof answer === 'number') return new Response('', { status: answer });
    if (typeof answer === 'string') return new Response(answer, { status: 200 });
    return new Response(JSON.stringify(answer), { status: 200 });
  };
  return { fetch, requests, paths: () => requests.map((r) => r.url.slice(SITE.length)) };
}

/** A flow over fakes, with the clock at `now`; the UI's renders are counted. */
function setup(t, { now = T('2024-05-01T10:00:00Z'), settings, view = {}, routes = {}, storage, languages = ['en-US'] } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now });
  const shell = createFakeShell({ settings: { locale: 'en', ...settings }, ...view });
  const web = fakeFetch(routes);
  const store = storage ?? fakeStorage();
  const logged = [];
  const visibility = new EventTarget();
  visibility.visibilityState = 'visible';
  const flow = createFlow({
    bridge: shell.bridge,
    fetch: web.fetch,
    storage: () => store,
    navigator: { languages },
    document: visibility,
    siteOrigin: SITE,
    console: { error: (...args) => logged.push(args.join(' ')) },
  });
  const renders = { panel: 0, notifications: 0 };
  flow.attachUi({
    renderPanel: () => renders.panel++,
    renderNotifications: () => renders.notifications++,
  });
  return { flow, shell, web, store, logged, renders, visibility, tick: (ms) => t.mock.timers.tick(ms) };
}

/** A small schedule for one server ("kr", UTC) whose only events are the given one-off updates. */
function planWith(updatesAt, extra = {}) {
  return {
    v: 1,
    servers: {
      kr: {
        tz: 0,
        reset: { hour: 5 },
        once: updatesAt.map((at, i) => ({ id: `u${i}`, t: 'update', at, what: `update ${i}` })),
        href: { en: '/en/' },
        ...extra,
      },
    },
    copy: { en: { 'u.m': '{n} min', 'u.h': '{n} h', 'u.d': '{n} d', 'update.title': 'Update {time}', 'update.now': 'now' } },
  };
}

const sentLists = (shell) => shell.callsOf('schedule_notes').map((a) => a.notes);
const fireTimes = (notes) => notes.map((n) => new Date(n.fireAt).toISOString().slice(11, 19));

// -------------------------------------------------------------------------------------------------
describe('boot', () => {
  test('reads the view, renders, listens in order, recomputes, then every 15 minutes', async (t) => {
    const { flow, shell, web, renders, tick } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    assert.deepEqual(flow.state.hostView, shell.view());
    assert.equal(renders.panel, 1);
    assert.deepEqual(shell.calls.map((c) => c.command), ['get_settings', 'schedule_notes']);
    assert.deepEqual([...shell.listeners.keys()], ['tavrin://settings', 'tavrin://update', 'tavrin://recompute']);
    assert.ok(sentLists(shell)[0].length > 0);
    assert.equal(flow.state.planStatus, 'ok');

    tick(RECOMPUTE_MS - 1);
    await settle();
    assert.equal(sentLists(shell).length, 1);
    tick(1);
    await settle();
    assert.equal(sentLists(shell).length, 2);
    // The plan came from the cache the second time.
    assert.deepEqual(web.paths().filter((p) => p === '/alerts/plan.json').length, 1);
  });

  test('hints the browser locale while none is saved', async (t) => {
    const { flow, shell } = setup(t, { settings: { locale: null }, languages: ['fr', 'ko-KR'] });
    await flow.boot();
    assert.deepEqual(shell.callsOf('hint_locale'), [{ locale: 'ko' }]);
    assert.equal(shell.localeHint, 'ko');
    assert.equal(flow.uiLocale(), 'ko');
    // No locale: an empty list, and no request for the schedule.
    assert.deepEqual(sentLists(shell), [[]]);
  });

  test('a failed get_settings ends the boot: nothing is shown, heard or timed', async (t) => {
    const { flow, shell, web, renders, logged, tick } = setup(t);
    shell.bridge.invoke = async (command) => {
      shell.calls.push({ command });
      throw 'not allowed';
    };
    await flow.boot();
    tick(2 * RECOMPUTE_MS);
    await settle();
    assert.equal(flow.state.hostView, null);
    assert.equal(renders.panel, 0);
    assert.equal(shell.listeners.size, 0);
    assert.deepEqual(shell.calls.map((c) => c.command), ['get_settings']);
    assert.deepEqual(web.requests, []);
    assert.match(logged[0], /get_settings.*not allowed/);
  });

  test('a visible page again re-renders the notifications only', async (t) => {
    const { flow, shell, renders, visibility } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const before = { ...renders };
    const sent = sentLists(shell).length;
    visibility.visibilityState = 'hidden';
    visibility.dispatchEvent(new Event('visibilitychange'));
    visibility.visibilityState = 'visible';
    visibility.dispatchEvent(new Event('visibilitychange'));
    await settle();
    assert.deepEqual(renders, { panel: before.panel, notifications: before.notifications + 1 });
    assert.equal(sentLists(shell).length, sent);
  });
});

// -------------------------------------------------------------------------------------------------
describe('events', () => {
  test('settings, update and recompute events', async (t) => {
    const { flow, shell, renders } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const sent = () => sentLists(shell).length;

    // The same locale: the view is replaced and rendered, nothing is recomputed.
    shell.clickThrough = true;
    shell.emit('tavrin://settings', shell.view());
    await settle();
    assert.equal(flow.state.hostView.clickThrough, true);
    assert.equal(renders.panel, 2);
    assert.equal(sent(), 1);

    // Another locale: rendered, then recomputed in the new language.
    shell.settings.locale = 'ja';
    shell.emit('tavrin://settings', shell.view());
    await settle();
    assert.equal(renders.panel, 3);
    assert.equal(sent(), 2);
    assert.ok(sentLists(shell)[1].every((n) => n.title.startsWith('日本サーバー · ') || !n.key.startsWith('jp:')));
    assert.ok(sentLists(shell)[1].some((n) => n.key.startsWith('jp:')));

    shell.emit('tavrin://update', '0.2.0');
    await settle();
    assert.equal(flow.state.hostView.update, '0.2.0');
    assert.equal(renders.panel, 4);

    shell.emit('tavrin://recompute', null);
    await settle();
    assert.equal(sent(), 3);
  });
});

// -------------------------------------------------------------------------------------------------
describe('settings writes', () => {
  test('a write sends the whole merged settings, renders, and recomputes only for notify, alertPrefs or locale', async (t) => {
    const { flow, shell, renders } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const cases = [
      [{ alwaysOnTop: false }, false],
      [{ opacity: 0.55 }, false],
      [{ notify: false }, true],
      [{ notify: true }, true],
      [{ locale: 'ko' }, true],
      [{ alertPrefs: { v: 1, h: 7 } }, true],
    ];
    for (const [patch, recomputes] of cases) {
      const sent = sentLists(shell).length;
      const panels = renders.panel;
      const expected = { ...flow.state.hostView.settings, ...patch };
      await flow.updateSettings(patch);
      await settle();
      const written = shell.callsOf('set_settings').at(-1).settings;
      assert.deepEqual(Object.keys(written), ['locale', 'alwaysOnTop', 'opacity', 'clickThrough', 'notify', 'alertPrefs']);
      assert.deepEqual(written, expected, JSON.stringify(patch));
      assert.deepEqual(flow.state.hostView, shell.view());
      assert.equal(renders.panel, panels + 1, JSON.stringify(patch));
      assert.equal(sentLists(shell).length, sent + (recomputes ? 1 : 0), JSON.stringify(patch));
    }
  });

  test('a refused write is logged and the merge stays; render and recompute still follow', async (t) => {
    const { flow, shell, renders, logged } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const invoke = shell.bridge.invoke;
    shell.bridge.invoke = async (command, args) => {
      if (command === 'set_settings') throw 'disk full';
      return invoke(command, args);
    };
    const sent = sentLists(shell).length;
    await flow.updateSettings({ notify: false });
    await settle();
    assert.equal(flow.state.hostView.settings.notify, false);
    assert.ok(logged.some((line) => /set_settings.*disk full/.test(line)));
    assert.equal(renders.panel, 2);
    assert.deepEqual(sentLists(shell).slice(sent), [[]]);
  });

  test('the opacity slider writes once per pause, without render or recompute', async (t) => {
    const { flow, shell, renders, tick } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const sent = sentLists(shell).length;
    for (const value of [0.9, 0.8, 0.7]) {
      flow.updateSettings({ opacity: value }, { debounce: true, render: false });
      tick(SAVE_DEBOUNCE_MS - 1);
      await settle();
    }
    assert.equal(shell.callsOf('set_settings').length, 0);
    assert.equal(flow.state.hostView.settings.opacity, 0.7); // merged at once
    tick(1);
    await settle();
    assert.deepEqual(shell.callsOf('set_settings').map((a) => a.settings.opacity), [0.7]);
    assert.equal(renders.panel, 1);
    assert.equal(sentLists(shell).length, sent);

    // A later write cancels a pending one and carries its value.
    flow.updateSettings({ opacity: 0.5 }, { debounce: true, render: false });
    await flow.updateSettings({ alwaysOnTop: false });
    tick(SAVE_DEBOUNCE_MS);
    await settle();
    assert.deepEqual(
      shell.callsOf('set_settings').slice(1).map((a) => [a.settings.opacity, a.settings.alwaysOnTop]),
      [[0.5, false]],
    );
  });

  test('a change waiting for its write stays over a view that arrives meanwhile, and the write carries it', async (t) => {
    // Two views that do not know the slider's change yet: the answer of an earlier write, and a
    // settings event (the click-through shortcut).
    const cases = {
      'an earlier write\'s answer': async ({ flow, shell }) => {
        shell.holdWrites = true;
        const earlier = flow.updateSettings({ alwaysOnTop: false });
        await settle();
        flow.updateSettings({ opacity: 0.55 }, { debounce: true, render: false });
        shell.holdWrites = false;
        shell.releaseWrite();
        await earlier;
        return { alwaysOnTop: false };
      },
      'a settings event': async ({ flow, shell }) => {
        flow.updateSettings({ opacity: 0.55 }, { debounce: true, render: false });
        shell.clickThrough = true;
        shell.settings.clickThrough = true;
        shell.emit('tavrin://settings', shell.view());
        await settle();
        return { clickThrough: true };
      },
    };
    for (const [name, arrange] of Object.entries(cases)) {
      await t.test(name, async (t) => {
        const run = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
        await run.flow.boot();
        const kept = await arrange(run);
        assert.equal(run.shell.settings.opacity, 1, 'the shell has not heard of the slider yet');
        assert.deepEqual(run.flow.state.hostView.settings, { ...run.shell.view().settings, opacity: 0.55 });
        run.tick(SAVE_DEBOUNCE_MS);
        await settle();
        const written = run.shell.callsOf('set_settings').at(-1).settings;
        assert.deepEqual(written, { ...written, ...kept, opacity: 0.55 });
        assert.equal(run.shell.settings.opacity, 0.55);
        assert.deepEqual(run.flow.state.hostView, run.shell.view());
      });
    }
  });

  test('savePrefs stores a whole record with its keys in order and recomputes', async (t) => {
    const { flow, shell } = setup(t, { routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    await flow.boot();
    const prefs = flow.prefsFromSettings(flow.state.hostView.settings);
    prefs.t.boss = 30;
    prefs.q = [22, 6];
    prefs.h = 7;
    const sent = sentLists(shell).length;
    flow.savePrefs(prefs);
    await settle();
    const stored = shell.callsOf('set_settings').at(-1).settings.alertPrefs;
    assert.deepEqual(Object.keys(stored), ['v', 'r', 'l', 't', 'q', 'h', 'm', 's', 'z']);
    assert.deepEqual(stored, { v: 1, r: 'kr', l: 'en', t: prefs.t, q: [22, 6], h: 7, m: false, s: false, z: 0 });
    assert.equal(sentLists(shell).length, sent + 1);
  });

  test('prefsFromSettings: defaults with quiet hours off; server, language, offset from here and now', (t) => {
    const { flow } = setup(t, { languages: ['ja-JP'] });
    const before = process.env.TZ;
    t.after(() => {
      process.env.TZ = before;
    });
    process.env.TZ = 'Asia/Tokyo';
    const base = { locale: 'en', alwaysOnTop: true, opacity: 1, clickThrough: false, notify: true };
    const fresh = flow.prefsFromSettings({ ...base, alertPrefs: null });
    assert.deepEqual(fresh, {
      v: 1, r: 'kr', l: 'en', t: fresh.t, m: false, s: true, q: null, z: 540, h: 20,
    });
    assert.equal(fresh.t.boss, 10);

    const stored = { v: 1, r: 'tw', l: 'zh-TW', t: { boss: 30 }, m: true, q: [22, 6], z: -300, h: 7 };
    const read = flow.prefsFromSettings({ ...base, locale: 'ja', alertPrefs: stored });
    assert.deepEqual([read.r, read.l, read.z, read.m, read.q, read.h, read.t.boss], ['jp', 'ja', 540, false, [22, 6], 7, 30]);
    // No saved locale: the browser's.
    assert.equal(flow.prefsFromSettings({ ...base, locale: null, alertPrefs: null }).r, 'jp');
  });
});

// -------------------------------------------------------------------------------------------------
describe('schedule and digest caches', () => {
  const cachedPlan = (at, plan = FIXTURE_PLAN) => JSON.stringify({ at, plan });

  test('plan freshness, fallbacks and the forced request', async (t) => {
    const now = T('2024-05-01T10:00:00Z');
    const planV2 = { ...FIXTURE_PLAN, v: 2 };
    const cases = [
      // [name, cached record, answer of the site, force, requested?, status, plan in use, stored at]
      ['29 minutes old', cachedPlan(now - 29 * MIN), planV2, false, false, 'ok', 1, now - 29 * MIN],
      ['30 minutes old', cachedPlan(now - CACHE_MS), FIXTURE_PLAN, false, true, 'ok', 1, now],
      ['stale, request fails', cachedPlan(now - 3 * HOUR), new Error('offline'), false, true, 'ok', 1, now - 3 * HOUR],
      ['stale, site sends v 2', cachedPlan(now - 3 * HOUR), planV2, false, true, 'ok', 1, now - 3 * HOUR],
      ['from the future', cachedPlan(now + HOUR), planV2, false, false, 'ok', 1, now + HOUR],
      ['forced with a fresh cache', cachedPlan(now - MIN), { ...FIXTURE_PLAN, marker: 1 }, true, true, 'ok', 1, now],
      ['nothing cached, 500', null, 500, false, true, 'error', null, undefined],
      ['nothing cached, not JSON', null, '<html>', false, true, 'error', null, undefined],
      ['a cached v 2 is no plan', cachedPlan(now - MIN, planV2), 503, false, true, 'error', null, now - MIN],
      ['a record that is not JSON', '{', FIXTURE_PLAN, false, true, 'ok', 1, now],
    ];
    for (const [name, record, answer, force, requested, status, version, storedAt] of cases) {
      await t.test(name, async (st) => {
        const storage = fakeStorage(record === null ? {} : { 'tavrin.plan': record });
        const { flow, web } = setup(st, { now, storage, routes: { '/alerts/plan.json': answer } });
        const plan = await flow.loadPlan(force);
        assert.equal(web.requests.length, requested ? 1 : 0);
        assert.equal(flow.state.planStatus, status);
        assert.equal(plan?.v ?? null, version);
        assert.equal(flow.state.loadedPlan, plan);
        const kept = storage.map.has('tavrin.plan') ? JSON.parse(storage.map.get('tavrin.plan')) : undefined;
        assert.equal(kept?.at, storedAt);
        if (requested) {
          assert.equal(web.requests[0].url, SITE + '/alerts/plan.json');
          assert.deepEqual(web.requests[0].init, { method: 'GET', headers: { accept: 'application/json' }, cache: 'no-store' });
        }
      });
    }
  });

  test('storage that cannot be used counts as no cache', async (t) => {
    const storage = fakeStorage();
    storage.broken = true;
    const { flow, web } = setup(t, { storage, routes: { '/alerts/plan.json': FIXTURE_PLAN } });
    assert.equal((await flow.loadPlan()).v, 1);
    assert.equal((await flow.loadPlan()).v, 1);
    assert.equal(web.requests.length, 2);
  });

  test('digest: off, fresh, fetched per language, failed', async (t) => {
    const now = T('2024-05-01T10:00:00Z');
    const prefsFor = (flow, locale, digestLead = 0) => {
      const prefs = flow.prefsFromSettings({ locale, notify: true, alertPrefs: null });
      prefs.t.digest = digestLead;
      return prefs;
    };
    await t.test('off: no request, none in use', async (st) => {
      const { flow, web } = setup(st, { now, routes: { '/alerts/digest.en.json': FIXTURE_DIGEST } });
      flow.state.loadedDigest = FIXTURE_DIGEST;
      await flow.loadDigest(prefsFor(flow, 'en', -1));
      assert.equal(flow.state.loadedDigest, null);
      assert.equal(web.requests.length, 0);
    });
    await t.test('English asks for the English digest and caches it under its language', async (st) => {
      const { flow, web, store } = setup(st, { now, routes: { '/alerts/digest.en.json': FIXTURE_DIGEST } });
      await flow.loadDigest(prefsFor(flow, 'en'));
      assert.deepEqual(flow.state.loadedDigest, FIXTURE_DIGEST);
      assert.deepEqual(web.requests, [{ url: SITE + '/alerts/digest.en.json', init: { method: 'GET', headers: { accept: 'application/json' } } }]);
      assert.deepEqual(JSON.parse(store.map.get('tavrin.digest.en')), { at: now, d: FIXTURE_DIGEST });
      await flow.loadDigest(prefsFor(flow, 'en'));
      assert.equal(web.requests.length, 1);
    });
    await t.test('a failed request falls back to a cached digest of any age', async (st) => {
      const storage = fakeStorage({ 'tavrin.digest.ko': JSON.stringify({ at: now - 5 * HOUR, d: { items: [1] } }) });
      const { flow, web } = setup(st, { now, storage, routes: { '/alerts/digest.ko.json': 500 } });
      await flow.loadDigest(prefsFor(flow, 'ko'));
      assert.deepEqual(flow.state.loadedDigest, { items: [1] });
      assert.equal(web.requests.length, 1);
      storage.map.clear();
      await flow.loadDigest(prefsFor(flow, 'ko'));
      assert.equal(flow.state.loadedDigest, null);
    });
  });
});

// -------------------------------------------------------------------------------------------------
describe('recompute', () => {
  test('the window: first from now, later from now minus 5 minutes, always 6 hours ahead', async (t) => {
    const at = (hms) => T(`2024-05-01T${hms}Z`);
    const plan = planWith([at('09:59:59'), at('10:00:00'), at('10:12:00'), at('15:59:59'), at('16:00:00'), at('16:15:00')]);
    const { flow, shell, tick } = setup(t, { now: at('10:00:00'), routes: { '/alerts/plan.json': plan } });
    await flow.boot();
    tick(15 * MIN);
    await settle();
    const [first, second] = sentLists(shell);
    assert.deepEqual(fireTimes(first), ['10:00:00', '10:12:00', '15:59:59']);
    assert.deepEqual(fireTimes(second), ['10:12:00', '15:59:59', '16:00:00']);
    // The look-back's notes are sent but are no longer coming up.
    assert.equal(LOOKBACK_MS, 5 * MIN);
    assert.equal(HORIZON_MS, 6 * HOUR);
    assert.deepEqual(fireTimes(flow.state.upcoming), ['15:59:59', '16:00:00']);
    assert.deepEqual(Object.keys(second[0]), ['fireAt', 'title', 'body', 'key']);
    assert.deepEqual(second[0], { fireAt: at('10:12:00'), title: 'KR · Update 10:12', body: 'update 2 — now', key: `kr:update:${at('10:12:00')}:u2@0` });
  });

  test('notifications off, or no locale: an empty list and no request', async (t) => {
    for (const settings of [{ notify: false }, { locale: null }]) {
      await t.test(JSON.stringify(settings), async (st) => {
        const { flow, shell, web } = setup(st, { settings, routes: { '/alerts/plan.json': FIXTURE_PLAN } });
        await flow.boot();
        flow.state.upcoming = [{ fireAt: 1 }];
        await flow.recomputeNotes();
        assert.deepEqual(sentLists(shell), [[], []]);
        assert.deepEqual(flow.state.upcoming, []);
        assert.equal(web.requests.length, 0);
        assert.equal(flow.state.planStatus, 'loading');
      });
    }
  });

  test('no schedule to be had: nothing is sent, and the first window that gets one starts at now', async (t) => {
    const at = (hms) => T(`2024-05-01T${hms}Z`);
    const plan = planWith([at('10:12:00'), at('10:20:00')]);
    const routes = { '/alerts/plan.json': new Error('offline') };
    const { flow, shell, renders, tick } = setup(t, { now: at('10:00:00'), routes });
    await flow.boot();
    assert.equal(flow.state.planStatus, 'error');
    assert.deepEqual(sentLists(shell), []);
    assert.equal(renders.notifications, 1);
    routes['/alerts/plan.json'] = plan;
    tick(15 * MIN);
    await settle();
    // 10:15: the window starts at now, so the 10:12 note is not made.
    assert.deepEqual(sentLists(shell).map(fireTimes), [['10:20:00']]);
  });

  test('one recompute at a time: a request during one is dropped, not queued', async (t) => {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const { flow, shell, web } = setup(t, { routes: { '/alerts/plan.json': () => held.then(() => FIXTURE_PLAN) } });
    const booting = flow.boot();
    await settle();
    assert.equal(flow.state.recomputing, true);
    shell.emit('tavrin://recompute', null);
    await flow.recomputeNotes(true);
    release();
    await booting;
    await settle();
    assert.deepEqual(web.paths(), ['/alerts/plan.json', '/alerts/digest.en.json']);
    assert.equal(sentLists(shell).length, 1);
    assert.equal(flow.state.recomputing, false);
  });

  test('quiet hours drop notes by the local clock, summaries included; timed notes come first at equal times', async (t) => {
    const at = (iso) => T(`2024-05-01T${iso}Z`);
    const plan = planWith([at('21:00:00'), at('21:59:00'), at('22:00:00'), at('23:30:00')]);
    plan.servers.kr.once.push({ id: 'd1', t: 'deadline', at: at('23:59:00'), what: 'Shop closes' });
    Object.assign(plan.copy.en, { 'ending.title': '{n} ending', 'ending.item': '{what} {time}' });
    const prefs = { t: { deadline: -1, update: 0, ending: 0, mission: -1, digest: -1 }, h: 21 };
    await t.test('without quiet hours', async (st) => {
      const { flow, shell } = setup(st, { now: at('20:30:00'), settings: { alertPrefs: prefs }, routes: { '/alerts/plan.json': plan } });
      await flow.boot();
      const [sent] = sentLists(shell);
      assert.deepEqual(sent.map((n) => [fireTimes([n])[0], n.key.split(':')[1]]), [
        ['21:00:00', 'update'], ['21:00:00', 'ending'], ['21:59:00', 'update'], ['22:00:00', 'update'], ['23:30:00', 'update'],
      ]);
      assert.equal(sent[1].body, 'Shop closes 23:59');
    });
    await t.test('quiet from 22 to 6', async (st) => {
      const quiet = { ...prefs, q: [22, 6] };
      const { flow, shell } = setup(st, { now: at('20:30:00'), settings: { alertPrefs: quiet }, routes: { '/alerts/plan.json': plan } });
      await flow.boot();
      assert.deepEqual(fireTimes(sentLists(shell)[0]), ['21:00:00', '21:00:00', '21:59:00']);
      const late = { ...prefs, q: [21, 6] };
      await flow.updateSettings({ alertPrefs: late });
      await settle();
      assert.deepEqual(sentLists(shell)[1], []);
    });
  });

  test('a failing summary is logged and the timed notes still go out', async (t) => {
    const at = (iso) => T(`2024-05-01T${iso}Z`);
    const plan = planWith([at('21:30:00')]);
    plan.servers.kr.once.push({ id: 'd1', t: 'deadline', at: at('23:59:00'), what: 'Shop closes' });
    plan.copy.en['ending.title'] = '{n} ending'; // but no "ending.item": the summary throws
    const prefs = { t: { deadline: -1, ending: 0, digest: -1 }, h: 21 };
    const { flow, shell, logged } = setup(t, { now: at('20:30:00'), settings: { alertPrefs: prefs }, routes: { '/alerts/plan.json': plan } });
    await flow.boot();
    assert.deepEqual(fireTimes(sentLists(shell)[0]), ['21:30:00']);
    assert.ok(logged.some((line) => /daily summaries/.test(line)));
  });

  test('a failed schedule_notes is logged; the upcoming list is the new one', async (t) => {
    const at = (iso) => T(`2024-05-01T${iso}Z`);
    const { flow, shell, logged } = setup(t, { now: at('10:00:00'), routes: { '/alerts/plan.json': planWith([at('11:00:00')]) } });
    const invoke = shell.bridge.invoke;
    shell.bridge.invoke = async (command, args) => {
      if (command === 'schedule_notes') throw 'not allowed';
      return invoke(command, args);
    };
    await flow.boot();
    assert.deepEqual(fireTimes(flow.state.upcoming), ['11:00:00']);
    assert.ok(logged.some((line) => /schedule_notes.*not allowed/.test(line)));
  });

  test('a document time with a fraction still gives the shell a whole millisecond', async (t) => {
    const at = (iso) => T(`2024-05-01T${iso}Z`);
    const { flow, shell } = setup(t, { now: at('10:00:00'), routes: { '/alerts/plan.json': planWith([at('11:00:00') + 0.5]) } });
    await flow.boot();
    assert.deepEqual(sentLists(shell)[0].map((n) => n.fireAt), [at('11:00:00')]);
    // The fake shell refuses a fraction as the real one does: the call went through.
    assert.equal(shell.pending.length, 1);
  });

  test('the fixture schedule: English on the Korean server, with the English digest', async (t) => {
    const { flow, shell, web } = setup(t, {
      now: T('2024-05-01T15:00:00Z'),
      routes: { '/alerts/plan.json': FIXTURE_PLAN, '/alerts/digest.en.json': FIXTURE_DIGEST },
    });
    await flow.boot();
    assert.deepEqual(web.paths(), ['/alerts/plan.json', '/alerts/digest.en.json']);
    const [sent] = sentLists(shell);
    assert.ok(sent.every((n) => n.key.startsWith('kr:') || n.key.startsWith('en:digest')), JSON.stringify(sent.map((n) => n.key)));
    assert.ok(sent.some((n) => n.key.startsWith('en:digest')));
    const times = sent.map((n) => n.fireAt);
    assert.deepEqual(times, [...times].sort((a, b) => a - b));
    assert.ok(times.every((x) => x >= T('2024-05-01T15:00:00Z') && x < T('2024-05-01T21:00:00Z')));
    // The daily slot at 20:00 carries the day's news.
    const digest = sent.find((n) => n.key.startsWith('en:digest'));
    assert.equal(digest.fireAt, T('2024-05-01T20:00:00Z'));
    assert.match(digest.body, /Spring Festival/);
  });
});
