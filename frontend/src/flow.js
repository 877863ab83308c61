// The panel's data flow: the page's copy of the shell's settings view, the writes back to the
// shell, the schedule and digest documents behind their local-storage caches, and the recompute
// that turns them into the reminder notes of the next six hours and hands them to the shell.
//
// The page stays loaded while its window is hidden, so this flow runs for the life of the
// program. It reaches the shell only through the page bridge (`invoke` a command, `listen` to an
// event); everything it touches outside itself comes in through `env`, so the tests can hand it
// fakes. Timers and the clock are the global ones, looked up when used.
import {
  defaultPrefs, sanitizePrefs, wantedBetween, noteFor, slotsBetween, slotNotes, inQuietHours,
} from './alerts.js';
import { LOCALE_SERVER, isLocale, navigatorLocale } from './locale.js';

export const CACHE_MS = 30 * 60 * 1000;
export const HORIZON_MS = 6 * 60 * 60 * 1000;
export const LOOKBACK_MS = 5 * 60 * 1000;
export const RECOMPUTE_MS = 15 * 60 * 1000;
export const SAVE_DEBOUNCE_MS = 120;

export const PLAN_KEY = 'tavrin.plan';
export const DIGEST_KEY_PREFIX = 'tavrin.digest.';

// Patches that change what the reminders are computed from.
const RECOMPUTE_KEYS = ['notify', 'alertPrefs', 'locale'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

/** The schedule's copy for a language, else its "en" copy, else undefined. */
export function planCopy(plan, language) {
  const copies = isObject(plan) ? plan.copy : undefined;
  if (!isObject(copies)) return undefined;
  if (hasOwn(copies, language) && isObject(copies[language])) return copies[language];
  if (hasOwn(copies, 'en') && isObject(copies.en)) return copies.en;
  return undefined;
}

/**
 * Makes the panel's data flow.
 *
 * env:
 *   bridge     the page bridge: invoke(command, args) resolves with the answer or rejects with
 *              the error text; listen(event, handler) resolves once the listener is registered
 *   fetch      the web platform's fetch
 *   storage    a function that returns the page's local storage (it may throw)
 *   navigator  where the browser's preferred languages are read, when first needed
 *   document   the page's document, for its visibility changes (optional)
 *   siteOrigin the website's origin, without a trailing slash
 *   console    where failures are logged (optional, the global console by default)
 */
export function createFlow(env) {
  const log = env.console ?? globalThis.console;

  // The page state.
  const state = {
    hostView: null,
    loadedPlan: null,
    planStatus: 'loading',
    loadedDigest: null,
    upcoming: [],
    firstRecompute: true,
    recomputing: false,
    saveTimer: null,
    // The user's changes that no write has carried yet: they stay over every view that arrives
    // before the write that carries them goes out.
    pendingPatch: null,
  };

  // What the user interface provides; replaced by `attachUi`.
  let ui = { renderPanel() {}, renderNotifications() {} };

  let detected = null;
  /** The locale of the browser's preferred languages, read the first time it is needed. */
  function detectedLocale() {
    if (detected === null) detected = navigatorLocale(env.navigator);
    return detected;
  }

  /** The saved locale, or null while none is saved. */
  function savedLocale() {
    const locale = state.hostView?.settings?.locale;
    return isLocale(locale) ? locale : null;
  }

  function uiLocale() {
    return savedLocale() ?? detectedLocale();
  }

  async function invoke(command, args) {
    return env.bridge.invoke(command, args);
  }

  function logFailure(what, error) {
    log.error(`${what} failed:`, error);
  }

  // ---------------------------------------------------------------------------------------------
  // Caches and documents

  function readCache(key) {
    try {
      const text = env.storage().getItem(key);
      if (text === null || text === undefined || text === '') return null;
      return JSON.parse(text);
    } catch {
      return null;
    }
  }

  function writeCache(key, value) {
    try {
      env.storage().setItem(key, JSON.stringify(value));
    } catch {
      // Without storage the documents are fetched again next time.
    }
  }

  /** The parsed JSON body of a successful GET, or undefined for any failure. */
  async function fetchJson(url, init) {
    try {
      const response = await env.fetch(url, { method: 'GET', headers: { accept: 'application/json' }, ...init });
      if (!response.ok) return undefined;
      return JSON.parse(await response.text());
    } catch {
      return undefined;
    }
  }

  const isFresh = (record) => isObject(record) && Date.now() - record.at < CACHE_MS;
  const usablePlan = (plan) => isObject(plan) && plan.v === 1;

  async function loadPlan(force = false) {
    const cached = readCache(PLAN_KEY);
    const cachedPlan = isObject(cached) && usablePlan(cached.plan) ? cached.plan : null;
    if (!force && cachedPlan !== null && isFresh(cached)) {
      state.planStatus = 'ok';
      state.loadedPlan = cachedPlan;
      return cachedPlan;
    }
    const plan = await fetchJson(env.siteOrigin + '/alerts/plan.json', { cache: 'no-store' });
    if (usablePlan(plan)) {
      writeCache(PLAN_KEY, { at: Date.now(), plan });
      state.planStatus = 'ok';
      state.loadedPlan = plan;
      return plan;
    }
    // A stale cache keeps its old time, so the next load tries the network again.
    state.loadedPlan = cachedPlan;
    state.planStatus = cachedPlan !== null ? 'ok' : 'error';
    return state.loadedPlan;
  }

  async function loadDigest(prefs) {
    if (prefs.t.digest !== 0) {
      state.loadedDigest = null;
      return;
    }
    const key = DIGEST_KEY_PREFIX + prefs.l;
    const cached = readCache(key);
    if (isFresh(cached)) {
      state.loadedDigest = cached.d ?? null;
      return;
    }
    const digest = await fetchJson(env.siteOrigin + '/alerts/digest.' + prefs.l + '.json', {});
    if (digest !== undefined) {
      state.loadedDigest = digest;
      writeCache(key, { at: Date.now(), d: digest });
      return;
    }
    state.loadedDigest = isObject(cached) ? cached.d ?? null : null;
  }

  // ---------------------------------------------------------------------------------------------
  // Preferences and the recompute

  /** The computer's offset from UTC now, in minutes east. */
  const localOffset = () => -new Date(Date.now()).getTimezoneOffset() + 0;

  function prefsFromSettings(settings) {
    const locale = isLocale(settings.locale) ? settings.locale : detectedLocale();
    const offset = localOffset();
    const server = LOCALE_SERVER[locale];
    // Quiet hours stay off unless the user switched them on.
    const defaults = { ...defaultPrefs(server, locale, offset), q: null };
    const stored = settings.alertPrefs === null ? undefined : settings.alertPrefs;
    const prefs = sanitizePrefs(stored, defaults);
    prefs.r = server;
    prefs.l = locale;
    prefs.z = offset;
    prefs.m = false;
    return prefs;
  }

  /** A note as the shell reads it: exactly these four keys, in this order, at a whole millisecond. */
  const note = (fireAt, title, body, key) => ({ fireAt: Math.floor(fireAt), title, body, key });

  function buildNotes(plan, prefs, from, to) {
    const notes = [];
    for (const due of wantedBetween(plan, prefs, from, to)) {
      const texts = noteFor(plan, due, prefs.l);
      notes.push(note(due.fireAt, texts.title, texts.body, due.k));
    }
    const copy = planCopy(plan, prefs.l);
    const endingTitle = copy?.['ending.title'];
    if (typeof endingTitle === 'string' && endingTitle !== '') {
      try {
        for (const at of slotsBetween(prefs, from, to)) {
          for (const slot of slotNotes(plan, prefs, at, state.loadedDigest)) {
            notes.push(note(at, slot.note.title, slot.note.body, slot.k));
          }
        }
      } catch (error) {
        logFailure('the daily summaries', error);
      }
    }
    const kept = prefs.q ? notes.filter((n) => !inQuietHours(prefs, n.fireAt)) : notes;
    // Stable: timed notes stay before the summaries of the same instant.
    return kept.sort((a, b) => a.fireAt - b.fireAt);
  }

  async function recomputeNotes(force = false) {
    if (state.hostView === null || state.recomputing) return;
    state.recomputing = true;
    try {
      const settings = state.hostView.settings;
      if (savedLocale() === null || settings.notify === false) {
        state.upcoming = [];
        await scheduleNotes([]);
        return;
      }
      const plan = await loadPlan(force);
      if (plan === null) return; // the shell keeps the notes it has
      const prefs = prefsFromSettings(settings);
      await loadDigest(prefs);
      const now = Date.now();
      const from = state.firstRecompute ? now : now - LOOKBACK_MS;
      state.firstRecompute = false;
      const notes = buildNotes(plan, prefs, from, now + HORIZON_MS);
      state.upcoming = notes.filter((n) => n.fireAt >= now);
      await scheduleNotes(notes);
    } catch (error) {
      logFailure('the recompute', error);
    } finally {
      state.recomputing = false;
      ui.renderNotifications();
    }
  }

  async function scheduleNotes(notes) {
    try {
      await invoke('schedule_notes', { notes });
    } catch (error) {
      logFailure('schedule_notes', error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Settings

  const isView = (v) => isObject(v) && isObject(v.settings);

  /**
   * Takes a view from the shell. A view that arrives while a change waits for its write (an
   * earlier write's answer, or a "tavrin://settings" event) does not know that change yet: the
   * change is kept over it, so that the page shows it and the write sends it.
   */
  function acceptView(view) {
    const pending = state.pendingPatch;
    state.hostView = pending === null ? view : { ...view, settings: { ...view.settings, ...pending } };
  }

  async function writeSettings(patch, render) {
    // From here the changes travel with this write.
    state.pendingPatch = null;
    try {
      const answer = await invoke('set_settings', { settings: state.hostView.settings });
      if (isView(answer)) acceptView(answer);
      else logFailure('set_settings', `an answer that is no settings view: ${JSON.stringify(answer)}`);
    } catch (error) {
      logFailure('set_settings', error);
    }
    if (render) ui.renderPanel();
    if (RECOMPUTE_KEYS.some((key) => hasOwn(patch, key))) recomputeNotes();
  }

  function cancelPendingWrite() {
    if (state.saveTimer !== null) {
      clearTimeout(state.saveTimer);
      state.saveTimer = null;
    }
  }

  async function updateSettings(patch, options = {}) {
    if (state.hostView === null) return;
    const { debounce = false, render = true } = options;
    state.hostView = { ...state.hostView, settings: { ...state.hostView.settings, ...patch } };
    state.pendingPatch = { ...state.pendingPatch, ...patch };
    // A cancelled write's values are merged already and travel with the next one.
    cancelPendingWrite();
    if (debounce) {
      state.saveTimer = setTimeout(() => {
        state.saveTimer = null;
        writeSettings(patch, render);
      }, SAVE_DEBOUNCE_MS);
      return;
    }
    await writeSettings(patch, render);
  }

  function savePrefs(prefs) {
    const alertPrefs = {
      v: 1,
      r: prefs.r,
      l: prefs.l,
      t: { ...prefs.t },
      q: Array.isArray(prefs.q) ? [...prefs.q] : null,
      h: prefs.h,
      m: false,
      s: false,
      z: prefs.z,
    };
    updateSettings({ alertPrefs });
  }

  function openExternal(url) {
    invoke('open_external', { url }).catch((error) => logFailure('open_external', error));
  }

  // ---------------------------------------------------------------------------------------------
  // Boot and events

  function onSettings(event) {
    const view = event.payload;
    if (!isView(view)) return;
    const localeChanged = view.settings.locale !== state.hostView?.settings?.locale;
    acceptView(view);
    ui.renderPanel();
    if (localeChanged) recomputeNotes();
  }

  function onUpdate(event) {
    if (state.hostView !== null) state.hostView = { ...state.hostView, update: event.payload };
    ui.renderPanel();
  }

  async function listen(event, handler) {
    try {
      await env.bridge.listen(event, handler);
    } catch (error) {
      logFailure(`listening to ${event}`, error);
    }
  }

  async function boot() {
    let view;
    try {
      view = await invoke('get_settings');
    } catch (error) {
      logFailure('get_settings', error);
      return;
    }
    if (!isView(view)) {
      logFailure('get_settings', `an answer that is no settings view: ${JSON.stringify(view)}`);
      return;
    }
    state.hostView = view;
    if (savedLocale() === null) {
      invoke('hint_locale', { locale: detectedLocale() }).catch(() => {});
    }
    ui.renderPanel();
    await listen('tavrin://settings', onSettings);
    await listen('tavrin://update', onUpdate);
    await listen('tavrin://recompute', () => recomputeNotes());
    await recomputeNotes();
    setInterval(() => recomputeNotes(), RECOMPUTE_MS);
    env.document?.addEventListener('visibilitychange', () => {
      if (env.document.visibilityState === 'visible') ui.renderNotifications();
    });
  }

  return {
    state,
    boot,
    invoke,
    updateSettings,
    savePrefs,
    recomputeNotes,
    prefsFromSettings,
    openExternal,
    loadPlan,
    loadDigest,
    uiLocale,
    savedLocale,
    detectedLocale,
    siteOrigin: env.siteOrigin,
    attachUi(renderers) {
      ui = renderers;
    },
  };
}
