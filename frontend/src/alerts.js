// The alert schedule engine (module `alerts`): preferences, schedule documents, events, reminders.
//
// Constants and pure functions: every result depends only on the arguments (the schedule and
// digest documents, the preferences, a time window and, for the live abyss projection only, "now").
// The module keeps no state and touches no storage, network or clock, except `Date.now()` when a
// "now" argument is left out and the live projection needs it.
//
// Units: instants are epoch milliseconds; lead times, periods and offsets are minutes. Day and
// period counts use floor division with non-negative remainders, so instants before 1970 work.
//
// Documents are read-only; a missing required field makes the operation that reads it throw an
// Error. Numbers that the day and period counts rest on (a server's `tz`, reset
// `hour`, boss hours, swap `periodMin` and `anchor`) are checked before any loop runs: when one
// is unusable the affected event type of that server is skipped, so no document makes a
// computation run without end.

import { fillTemplate } from './template.js';

// ---------------------------------------------------------------------------------------------
// Vocabulary

/** The twelve alert types, in the order in which the panel shows them. */
export const TYPES = Object.freeze([
  'boss', 'abyss', 'ward', 'swap', 'daily', 'weekly',
  'maint', 'update', 'deadline', 'ending', 'mission', 'digest',
]);

/** The types delivered once a day at the daily slot; their only lead, 0, means on. */
export const SLOT_TYPES = Object.freeze(['ending', 'mission', 'digest']);

/** The game servers whose schedules the schedule document carries. */
export const SERVERS = Object.freeze(['tw', 'jp', 'kr']);

/** The languages of the note texts. */
export const LANGS = Object.freeze(['zh-TW', 'ja', 'ko', 'en']);

// Per language: the prefix of the language tags that name it, and the server whose schedule its
// reminders use. A tag beginning with "zh" names Traditional Chinese whatever its region.
const LANG_TAGS = Object.freeze([
  ['zh', 'zh-TW', 'tw'],
  ['ja', 'ja', 'jp'],
  ['ko', 'ko', 'kr'],
  ['en', 'en', 'kr'],
]);

/** Per type, the lead times (minutes before the event) that may be chosen, ascending. */
export const LEADS = Object.freeze({
  boss: Object.freeze([0, 5, 10, 15, 30]),
  abyss: Object.freeze([0, 5, 10, 15, 30, 60]),
  ward: Object.freeze([0, 3, 5, 10]),
  swap: Object.freeze([0, 3, 5]),
  daily: Object.freeze([0, 30, 60]),
  weekly: Object.freeze([60, 180, 720]),
  maint: Object.freeze([0, 30, 60]),
  update: Object.freeze([0]),
  deadline: Object.freeze([60, 180, 1440]),
  ending: Object.freeze([0]),
  mission: Object.freeze([0]),
  digest: Object.freeze([0]),
});

/** The lead of each type in a new record. */
export const DEFAULT_LEADS = Object.freeze({
  boss: 10, abyss: 15, ward: 5, swap: 3, daily: 60, weekly: 180,
  maint: 30, update: 0, deadline: 60, ending: 0, mission: 0, digest: 0,
});

/** Quiet hours of a new record: 00:00 to 08:00. */
export const DEFAULT_QUIET = Object.freeze([0, 8]);

/** The local hour of the daily slot in a new record. */
export const DEFAULT_DAILY_HOUR = 20;

// ---------------------------------------------------------------------------------------------
// Units and small helpers

const MIN = 60000;
const HOUR = 3600000;
const DAY = 86400000;
/** The look-ahead of `dueBetween`: the largest lead of any type (1440 minutes). */
const LOOKAHEAD_MIN = Math.max(...TYPES.map((type) => Math.max(...LEADS[type])));
/** A projected abyss opening replaces planned ones that lie less than this from it. */
const PROJECTION_MERGE_MS = 2 * MIN;
/**
 * The shortest swap or abyss period that the module counts with, in minutes. A period of a few
 * microseconds would be above 0 yet make the occurrence loop of any window astronomically long,
 * so anything under one minute (the unit of every duration in the documents) counts as unusable.
 */
const MIN_PERIOD_MIN = 1;
const MIDDLE_DOT = ' \u00b7 ';
const EM_DASH = ' \u2014 ';

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isNonEmptyText = (v) => typeof v === 'string' && v !== '';
/** The text of a document value that names something (an id, a type): primitives only, else empty. */
const nameText = (v) => (['string', 'number', 'boolean', 'bigint'].includes(typeof v) ? String(v) : '');

/** obj[key] when obj is an object that holds key itself (never an inherited member), else undefined. */
function own(obj, key) {
  if (obj === null || typeof obj !== 'object') return undefined;
  const k = String(key);
  return hasOwn(obj, k) ? obj[k] : undefined;
}

/** x mod m, in 0 to m − 1 for negative x too (and never −0). */
function mod(x, m) {
  let r = x % m;
  if (r < 0) r += m;
  if (r >= m) r = 0; // a tiny negative fraction plus m can round up to m
  return r + 0;
}

/** x / m rounded down, exact for integers of magnitude below 2^53. */
function floorDiv(x, m) {
  return (x - mod(x, m)) / m;
}

/** Pads a number to two digits with a leading "0". */
function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

/** A window [from, to) whose bounds are both finite numbers; any other window holds nothing. */
function isWindow(from, to) {
  return isFiniteNumber(from) && isFiniteNumber(to);
}

// Calendar arithmetic on day indices (days since 1970-01-01, proleptic Gregorian), after
// Howard Hinnant's days_from_civil / civil_from_days: exact for every day index, no Date needed.
function civilFromDays(z) {
  z += 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const d = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const m = mp < 10 ? mp + 3 : mp - 9;
  return { y: yoe + era * 400 + (m <= 2 ? 1 : 0), m, d };
}

function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

// ---------------------------------------------------------------------------------------------
// Reading stored values

/** Text of an array as JavaScript joins it: elements by commas, null and missing as empty text. */
function joinedText(arr, seen) {
  if (seen.has(arr)) return '';
  seen.add(arr);
  const parts = arr.map((e) => {
    if (e === null || e === undefined) return '';
    if (Array.isArray(e)) return joinedText(e, seen);
    if (typeof e === 'object') return '[object Object]';
    return String(e);
  });
  seen.delete(arr);
  return parts.join(',');
}

/**
 * A stored value read as a number: a number unchanged; a string as the number it spells (white
 * space around it ignored, blank gives 0, anything else NaN); true 1; false and null 0; an array as
 * the text of its elements joined by commas; everything else NaN.
 */
function readNumber(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') return Number(v);
  if (v === true) return 1;
  if (v === false || v === null) return 0;
  if (Array.isArray(v)) return Number(joinedText(v, new Set()));
  return NaN;
}

/** A stored value read as true or false: false, 0, "", null and missing are false. */
function readBool(v) {
  return !(v === undefined || v === null || v === false || v === 0 || v === '');
}

// ---------------------------------------------------------------------------------------------
// Preferences

/**
 * A new preferences record for a server, a language and the computer's offset (minutes east of
 * UTC, 0 when left out). The arguments are used without validation.
 */
export function defaultPrefs(server, language, offset = 0) {
  return {
    v: 1,
    r: server,
    l: language,
    t: { ...DEFAULT_LEADS },
    m: false,
    s: true,
    q: [...DEFAULT_QUIET],
    z: offset,
    h: DEFAULT_DAILY_HOUR,
  };
}

/**
 * Turns any stored value into a complete, valid `AlertPrefs`, taking every value that raw lacks or
 * gets wrong from defaults (a complete, valid record). Never fails.
 */
export function sanitizePrefs(raw, defaults) {
  const src = isObject(raw) ? raw : {};
  const dft = isObject(defaults) ? defaults : {};
  const has = (key) => hasOwn(src, key) && src[key] !== undefined;

  const storedR = own(src, 'r');
  const storedL = own(src, 'l');
  const r = SERVERS.includes(storedR) ? storedR : dft.r;
  const l = LANGS.includes(storedL) ? storedL : dft.l;

  const t = isObject(dft.t) ? { ...dft.t } : {};
  const storedT = own(src, 't');
  if (storedT !== null && typeof storedT === 'object') {
    for (const type of TYPES) {
      const n = readNumber(own(storedT, type));
      const i = LEADS[type].indexOf(n);
      if (i >= 0) t[type] = LEADS[type][i];
      else if (n === -1) t[type] = -1;
    }
  }

  let q;
  if (!has('q')) {
    q = Array.isArray(dft.q) ? [...dft.q] : dft.q === undefined ? null : dft.q;
  } else {
    q = null;
    const stored = own(src, 'q');
    if (Array.isArray(stored) && stored.length === 2) {
      const a = Math.floor(readNumber(stored[0])) + 0;
      const b = Math.floor(readNumber(stored[1])) + 0;
      const ok = (x) => x >= 0 && x <= 23;
      if (ok(a) && ok(b) && a !== b) q = [a, b];
    }
  }

  const zRead = Math.round(readNumber(own(src, 'z'))) + 0;
  const z = Number.isFinite(zRead) && Math.abs(zRead) <= 840 ? zRead : dft.z;

  const hRead = Math.floor(readNumber(own(src, 'h'))) + 0;
  const h = has('h') && hRead >= 0 && hRead <= 23 ? hRead : dft.h;

  const m = readBool(own(src, 'm'));
  const s = has('s') ? readBool(own(src, 's')) : dft.s;

  return { v: 1, r, l, t, m, s, q, z, h };
}

/**
 * The server and language for a list of language tags (as the browser lists them), or for the
 * single tag when the list is missing or empty. Never fails.
 */
export function fromLanguages(tags, single) {
  let list = [];
  if (Array.isArray(tags) && tags.length > 0) list = tags;
  else if (isNonEmptyText(single)) list = [single];
  for (const tag of list) {
    let lower;
    try {
      lower = String(tag).toLowerCase();
    } catch {
      continue; // an entry without a text form names nothing
    }
    for (const [prefix, l, r] of LANG_TAGS) {
      if (lower.startsWith(prefix)) return { r, l };
    }
  }
  const [, l, r] = LANG_TAGS.find(([, lang]) => lang === 'en'); // no tag names a language
  return { r, l };
}

// ---------------------------------------------------------------------------------------------
// Time helpers

/** The minute of the UTC day (0 to 1439) at which the daily slot begins. */
export function slotMinute(prefs) {
  return mod(prefs.h * 60 - prefs.z, 1440);
}

/** The daily slot instants in [from, to), ascending: one per UTC day, at `slotMinute`. */
export function slotsBetween(prefs, from, to) {
  const out = [];
  const offset = slotMinute(prefs) * MIN;
  if (!isWindow(from, to) || !Number.isFinite(offset)) return out;
  const d0 = floorDiv(from, DAY) - 1;
  // One instant per day: the loop length is bounded by the window length.
  const count = Math.ceil((to - from) / DAY) + 3;
  for (let i = 0; i < count; i++) {
    const t = (d0 + i) * DAY + offset;
    if (t >= to) break;
    if (t >= from) out.push(t);
  }
  return out;
}

/** True when the instant lies in the preferences' quiet hours (local hours by z). */
export function inQuietHours(prefs, instant) {
  const q = prefs.q;
  if (!Array.isArray(q)) return false;
  const [a, b] = q;
  const hour = Math.floor(mod(instant + prefs.z * MIN, DAY) / HOUR);
  return a < b ? a <= hour && hour < b : hour >= a || hour < b;
}

/**
 * The instants in [from, to) at which a clock at offset tz shows the given hour on the hour (a
 * fraction of an hour gives minutes past it), ascending. The count starts at the local day before
 * from's; the offset and hour are reduced by whole days first, which gives the same instants and
 * keeps the loop bounded by the window's length for any finite tz and hour.
 */
function localHourTimes(tz, hour, from, to) {
  const out = [];
  if (!isWindow(from, to) || !isFiniteNumber(tz) || !isFiniteNumber(hour)) return out;
  const c = mod(tz * MIN, DAY);
  const h = mod(hour * HOUR, DAY);
  const d0 = floorDiv(from + c, DAY) - 1;
  const count = Math.ceil((to - from) / DAY) + 3;
  for (let i = 0; i < count; i++) {
    const t = (d0 + i) * DAY + h - c;
    if (t >= to) break;
    if (t >= from) out.push(t);
  }
  return out;
}

/** The local weekday at offset tz, 0 = Sunday to 6 = Saturday (1 January 1970 was a Thursday). */
function weekdayIn(tz, instant) {
  return mod(mod(floorDiv(instant + tz * MIN, DAY), 7) + 4, 7);
}

/** The local time of day at offset tz, as HH:MM. */
export function clockIn(tz, instant) {
  const ms = mod(instant + tz * MIN, DAY);
  return pad2(Math.floor(ms / HOUR)) + ':' + pad2(Math.floor(mod(ms, HOUR) / MIN));
}

/** The local date at offset tz, as month/day without leading zeros. */
export function dateIn(tz, instant) {
  const { m, d } = civilFromDays(floorDiv(instant + tz * MIN, DAY));
  return m + '/' + d;
}

/**
 * The content day of an instant, YYYY-MM-DD: the UTC date of the instant plus 1 hour 55 minutes
 * (8 hours minus 6 hours 5 minutes), so it changes at 22:05 UTC, 06:05 in UTC+8.
 */
export function contentDay(instant) {
  const { y, m, d } = civilFromDays(floorDiv(instant + 8 * HOUR - (6 * HOUR + 5 * MIN), DAY));
  const year = y < 0 ? '-' + String(-y).padStart(4, '0') : String(y).padStart(4, '0');
  return year + '-' + pad2(m) + '-' + pad2(d);
}

/** The index of the server's game day, which begins at its local reset hour. */
function gameDay(server, instant) {
  return floorDiv(instant + server.tz * MIN - server.reset.hour * HOUR, DAY);
}

// ---------------------------------------------------------------------------------------------
// Schedule reading

function requiredServers(plan) {
  const servers = own(plan, 'servers');
  if (!isObject(servers)) throw new Error('alerts: the schedule has no "servers" object');
  return servers;
}

/** The server record for a code, or undefined when the schedule has none (a non-object counts as none). */
function serverRecord(plan, code) {
  const record = own(requiredServers(plan), code);
  return isObject(record) ? record : undefined;
}

function requiredReset(server, code) {
  const reset = own(server, 'reset');
  if (!isObject(reset)) throw new Error(`alerts: server "${code}" has no "reset" object`);
  return reset;
}

function requiredOnce(server, code) {
  const once = own(server, 'once');
  if (!Array.isArray(once)) throw new Error(`alerts: server "${code}" has no "once" list`);
  return once;
}

function requiredHref(server, code) {
  const href = own(server, 'href');
  if (!isObject(href)) throw new Error(`alerts: server "${code}" has no "href" object`);
  return href;
}

/** A server's usable offset, or undefined when its tz is missing or not a finite number. */
function usableTz(server) {
  const tz = own(server, 'tz');
  return isFiniteNumber(tz) ? tz : undefined;
}

/** A usable period in milliseconds, or undefined (missing, not finite, or under `MIN_PERIOD_MIN`). */
function usablePeriod(periodMin) {
  return isFiniteNumber(periodMin) && periodMin >= MIN_PERIOD_MIN ? periodMin * MIN : undefined;
}

/** The copy of a language, or the one under "en"; fails when the schedule has neither. */
function pickCopy(plan, language) {
  const copies = own(plan, 'copy');
  if (!isObject(copies)) throw new Error('alerts: the schedule has no "copy" object');
  const chosen = own(copies, language);
  if (isObject(chosen)) return chosen;
  const english = own(copies, 'en');
  if (isObject(english)) return english;
  throw new Error(`alerts: the schedule has no copy for "${language}" and none for "en"`);
}

/** A text of the copy, or undefined when it has none. */
function copyText(copy, key) {
  const text = own(copy, key);
  return typeof text === 'string' ? text : undefined;
}

/** A text of the copy that the operation cannot do without. */
function requiredText(copy, key) {
  const text = copyText(copy, key);
  if (text === undefined) throw new Error(`alerts: the copy has no text "${key}"`);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Abyss openings

/** A date-time text in ISO 8601 with a zone designator, as an instant; undefined when it is not one. */
const ISO_DATE_TIME =
  /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)$/;

function parseDateTime(text) {
  if (typeof text !== 'string') return undefined;
  const m = ISO_DATE_TIME.exec(text.trim());
  if (!m) return undefined;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const millis = m[7] === undefined ? 0 : Number((m[7] + '00').slice(0, 3));
  if (m[1] === '-000000') return undefined;
  if (month < 1 || month > 12 || day < 1) return undefined;
  const monthDays = daysFromCivil(month === 12 ? year + 1 : year, month === 12 ? 1 : month + 1, 1)
    - daysFromCivil(year, month, 1);
  if (day > monthDays || hour > 23 || minute > 59 || second > 59) return undefined;
  let offset = 0;
  if (m[8] === undefined) {
    const oh = Number(m[10]);
    const om = m[11] === undefined ? 0 : Number(m[11]);
    if (oh > 23 || om > 59) return undefined;
    offset = (m[9] === '-' ? -1 : 1) * (oh * 60 + om);
  }
  return daysFromCivil(year, month, day) * DAY + hour * HOUR + minute * MIN + second * 1000 + millis
    - offset * MIN;
}

/** The sorted finite instants of a restart list. */
function restartInstants(restarts) {
  return restarts.filter(isFiniteNumber).sort((a, b) => a - b);
}

/** True when some restart lies strictly between x and y (in either order). */
function restartBetween(sortedRestarts, x, y) {
  const lo = Math.min(x, y);
  const hi = Math.max(x, y);
  const r = firstAbove(sortedRestarts, lo);
  return r !== undefined && r < hi;
}

/** The smallest instant of a sorted list that is greater than x, or undefined. */
function firstAbove(sorted, x) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] > x) hi = mid;
    else lo = mid + 1;
  }
  return lo < sorted.length ? sorted[lo] : undefined;
}

/** The largest instant of a sorted list that is less than x, or undefined. */
function lastBelow(sorted, x) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 ? sorted[lo - 1] : undefined;
}

/**
 * The projected openings of the live projection (step 3 of `abyssOpens`) that can matter for the
 * window [from, to): undefined when the projection does not apply or the live data is unusable.
 */
function projectAbyss(abyss, P, from, to, live, now) {
  if (live === null || typeof live !== 'object') return undefined;
  if (own(abyss, 'kind') !== 'server') return undefined;
  const source = own(live, 'source');
  if (!String(source === undefined || source === null ? '' : source).startsWith('packet')) return undefined;
  const opens = parseDateTime(own(live, 'opensAt'));
  const updated = parseDateTime(own(live, 'updatedAt'));
  if (opens === undefined || updated === undefined) return undefined;
  const nowMs = now === undefined || now === null ? Date.now() : now;
  if (!(nowMs - updated < 3 * DAY) || !(Math.abs(opens - nowMs) < 2 * P)) return undefined;

  const restartList = own(abyss, 'restarts');
  if (!Array.isArray(restartList)) throw new Error('alerts: the abyss record has no "restarts" list');
  const restarts = restartInstants(restartList);
  if (updated < opens && restartBetween(restarts, updated, opens)) return undefined;

  // Only projected instants within PROJECTION_MERGE_MS of the window can change the result.
  const low = from - PROJECTION_MERGE_MS;
  const high = to + PROJECTION_MERGE_MS;
  const projected = [];
  const next = firstAbove(restarts, Math.max(opens, updated));
  const forwardEnd = Math.min(to, next === undefined ? Infinity : next);
  // Forward: opens, opens + P, ... while below both to and the next restart. Start at the first
  // instant that can matter; the loop length is bounded by the window's length over P.
  let k = Math.max(0, Math.ceil((low - opens) / P) - 1);
  for (let x = opens + k * P; x < forwardEnd; x = opens + ++k * P) {
    if (x >= low) projected.push(x);
  }
  // Backward: opens − P, opens − 2P, ... while at least from − P and no restart lies between the
  // instant and updated; the run stops at the first instant that fails. A restart lies between x
  // and updated exactly when x is below the last restart before updated or above the first after.
  const before = lastBelow(restarts, updated);
  const after = firstAbove(restarts, updated);
  const stopBelow = Math.max(from - P, before === undefined ? -Infinity : before);
  for (let i = 1; ; i++) {
    const x = opens - i * P;
    if (x < stopBelow || (after !== undefined && x > after)) break;
    if (x < high) projected.push(x);
  }
  return projected;
}

/**
 * The abyss opening instants of one server record in [from, to), ascending: the planned windows,
 * with the live projection applied when usable live data is given.
 */
export function abyssOpens(server, from, to, live, now) {
  const abyss = own(server, 'abyss');
  if (abyss === undefined || abyss === null) return [];
  const windows = own(abyss, 'windows');
  if (!Array.isArray(windows)) throw new Error('alerts: the abyss record has no "windows" list');
  const periodMin = own(abyss, 'periodMin');
  if (!isFiniteNumber(periodMin) || !isWindow(from, to)) return [];
  const P = periodMin * MIN;
  let candidates = windows.filter((w) => isFiniteNumber(w) && w >= from - P && w < to);
  // The projection counts in periods: it needs a usable one. (A period of 0 or less could never
  // pass its own test, |opens − now| < 2P, anyway.)
  const projected = usablePeriod(periodMin) === undefined ? undefined : projectAbyss(abyss, P, from, to, live, now);
  if (projected !== undefined) {
    candidates = candidates.filter((c) => !projected.some((p) => Math.abs(c - p) < PROJECTION_MERGE_MS));
    candidates.push(...projected);
  }
  return candidates.filter((c) => c >= from && c < to).sort((a, b) => a - b);
}

// ---------------------------------------------------------------------------------------------
// Events and reminders

/** Appends an event, giving it its key: server, ":", type, ":", instant (and ":" id for once entries). */
function addEvent(events, code, type, at, extra, id) {
  const key = code + ':' + type + ':' + String(at) + (id === undefined ? '' : ':' + id);
  events.push({ key, type, server: code, at, ...extra });
}

/** The events of one server in [from, to), ordered by instant (stable: equal instants keep their generation order). */
export function eventsBetween(plan, server, from, to, live, now) {
  const code = String(server);
  const record = serverRecord(plan, code);
  if (record === undefined) return [];
  // Required fields, read whatever the window.
  const reset = requiredReset(record, code);
  const boss = own(record, 'boss');
  const bossHours = boss === undefined || boss === null ? undefined : own(boss, 'hours');
  if (boss !== undefined && boss !== null && !Array.isArray(bossHours)) {
    throw new Error(`alerts: the boss record of server "${code}" has no "hours" list`);
  }
  const once = requiredOnce(record, code);
  const events = [];
  if (!isWindow(from, to)) return events;

  // Every local hour, date and game day of a server, and the time and date in every one of its
  // notes, are counted in its tz: without a usable one the server has no events at all.
  const tz = usableTz(record);
  if (tz === undefined) return events;

  if (bossHours !== undefined && bossHours.every(isFiniteNumber)) {
    const liveMin = own(boss, 'liveMin');
    for (const hour of bossHours) {
      for (const at of localHourTimes(tz, hour, from, to)) {
        addEvent(events, code, 'boss', at, isFiniteNumber(liveMin) ? { end: at + liveMin * MIN } : {});
      }
    }
  }

  if (readBool(own(record, 'ward'))) {
    for (let hour = 0; hour < 24; hour++) {
      for (const at of localHourTimes(tz, hour, from, to)) addEvent(events, code, 'ward', at, {});
    }
  }

  const swap = own(record, 'swap');
  if (swap !== undefined && swap !== null) {
    const P = usablePeriod(own(swap, 'periodMin'));
    const anchor = own(swap, 'anchor');
    if (P !== undefined && isFiniteNumber(anchor)) {
      // The first occurrence at or after from, wherever the anchor lies; then every P until to.
      const first = from + mod(anchor - from, P);
      const count = Math.ceil((to - from) / P) + 1;
      for (let i = 0; i < count; i++) {
        const at = first + i * P;
        if (at >= to) break;
        addEvent(events, code, 'swap', at, {});
      }
    }
  }

  const resetHour = own(reset, 'hour');
  if (isFiniteNumber(resetHour)) {
    const weekday = own(reset, 'weekday');
    for (const at of localHourTimes(tz, resetHour, from, to)) {
      addEvent(events, code, 'daily', at, {});
      if (weekday !== undefined && weekdayIn(tz, at) === weekday) addEvent(events, code, 'weekly', at, {});
    }
  }

  const abyss = own(record, 'abyss');
  if (abyss !== undefined && abyss !== null) {
    const windowMin = own(abyss, 'windowMin');
    const est = own(abyss, 'kind') === 'estimate';
    for (const at of abyssOpens(record, from, to, live, now)) {
      addEvent(events, code, 'abyss', at, isFiniteNumber(windowMin) ? { end: at + windowMin * MIN, est } : { est });
    }
  }

  for (const entry of once) {
    if (!isObject(entry)) continue;
    const at = entry.at;
    if (!isFiniteNumber(at) || at < from || at >= to) continue;
    const extra = {};
    for (const field of ['end', 'what', 'en', 'kind', 'more']) {
      if (hasOwn(entry, field) && entry[field] !== undefined) extra[field] = entry[field];
    }
    addEvent(events, code, nameText(entry.t), at, extra, nameText(entry.id));
  }

  return events.sort((a, b) => a.at - b.at);
}

/**
 * Every due reminder whose fire time lies in [from, to), at every allowed lead of its type, in
 * event order and then lead order. Looks 1440 minutes beyond to for the events.
 */
export function dueBetween(plan, server, from, to, live, now) {
  const events = eventsBetween(plan, server, from, to + LOOKAHEAD_MIN * MIN, live, now);
  const out = [];
  for (const ev of events) {
    const leads = own(LEADS, ev.type);
    if (!Array.isArray(leads)) throw new Error(`alerts: "${ev.type}" is not an alert type (event ${ev.key})`);
    for (const lead of leads) {
      const fireAt = ev.at - lead * MIN;
      if (fireAt >= from && fireAt < to) out.push({ ev, lead, fireAt, k: ev.key + '@' + lead });
    }
  }
  return out;
}

/** The due reminders that the preferences ask for: none when muted, else those at t[type]. */
export function wantedBetween(plan, prefs, from, to, live, now) {
  if (readBool(prefs.m)) return [];
  return dueBetween(plan, prefs.r, from, to, live, now).filter((due) => due.lead === own(prefs.t, due.ev.type));
}

// ---------------------------------------------------------------------------------------------
// Note texts

/** The lead as text: whole days by "u.d", whole hours by "u.h", else minutes by "u.m". */
export function leadText(copy, minutes) {
  if (minutes >= 1440 && minutes % 1440 === 0) return fillTemplate(requiredText(copy, 'u.d'), { n: minutes / 1440 });
  if (minutes >= 60 && minutes % 60 === 0) return fillTemplate(requiredText(copy, 'u.h'), { n: minutes / 60 });
  return fillTemplate(requiredText(copy, 'u.m'), { n: minutes });
}

/** The server's label: the copy's "srv." text, else the server code in capitals. */
function serverLabel(copy, code) {
  const label = copyText(copy, 'srv.' + code);
  return label === undefined ? String(code).toUpperCase() : label;
}

/** The texts of the note of one due reminder: title, body, tag and, when the server has one, url. */
export function noteFor(plan, due, language) {
  const ev = due.ev;
  const lead = due.lead;
  const type = ev.type;
  const code = ev.server;
  const copy = pickCopy(plan, language);
  const server = serverRecord(plan, code);
  if (server === undefined) throw new Error(`alerts: the schedule has no server "${code}"`);
  const href = requiredHref(server, code);
  const tz = own(server, 'tz');

  const what = language === 'en' && isNonEmptyText(ev.en) ? ev.en : isNonEmptyText(ev.what) ? ev.what : '';
  const vars = {
    time: clockIn(tz, ev.at),
    zone: copyText(copy, 'zone.' + code),
    lead: leadText(copy, lead),
    date: dateIn(tz, ev.at),
    what,
    end: isFiniteNumber(ev.end) && ev.end !== 0 ? clockIn(tz, ev.end) : '',
  };

  const titleText = copyText(copy, type + '.title');
  const title = serverLabel(copy, code) + MIDDLE_DOT + fillTemplate(titleText === undefined ? type : titleText, vars);

  let body;
  if (type === 'maint' && isNonEmptyText(ev.what)) {
    body = fillTemplate(requiredText(copy, lead === 0 ? 'maint.now' : 'maint.soon'), vars);
    if (vars.end !== '') body += fillTemplate(requiredText(copy, 'maint.until'), vars);
  } else if (type === 'boss' && lead === 10) {
    body = fillTemplate(requiredText(copy, 'boss.pre'), vars);
  } else {
    body = fillTemplate(copyText(copy, type + (lead === 0 ? '.now' : '.soon')), vars);
  }
  if (ev.est === true) body += copyText(copy, 'abyss.est') ?? '';
  if ((type === 'deadline' || type === 'update') && what !== '') {
    const more = isFiniteNumber(ev.more) && ev.more !== 0
      ? fillTemplate(copyText(copy, 'more') ?? ' +{n}', { n: ev.more })
      : '';
    body = what + more + EM_DASH + body;
  }

  const abyssHref = own(server, 'abyssHref');
  const chosen = type === 'abyss' && isObject(abyssHref) ? own(abyssHref, language) : own(href, language);
  const url = typeof chosen === 'string' ? chosen : own(href, 'en');

  const note = { title, body, tag: code + '-' + type };
  if (typeof url === 'string') note.url = url;
  return note;
}

/** The site path of the alerts page of a language. */
export function alertsHref(language) {
  return language === 'zh-TW' ? '/alerts/' : '/' + language + '/alerts/';
}

/** A list cut to cap lines and one more line counting those left out ("more.lines", else "+{n}"). */
function capLines(lines, cap, copy) {
  if (lines.length <= cap) return lines;
  return [...lines.slice(0, cap), fillTemplate(copyText(copy, 'more.lines') ?? '+{n}', { n: lines.length - cap })];
}

/** url = the server's special link for the language when present, else its href for the language. */
function summaryUrl(server, special, href, language) {
  const first = own(own(server, special), language);
  const url = typeof first === 'string' ? first : own(href, language);
  return typeof url === 'string' ? url : undefined;
}

function slotNote(k, type, title, body, tag, url) {
  const note = { title, body, tag };
  if (url !== undefined) note.url = url;
  return { k, type, note };
}

/**
 * The daily summaries ("ending", "mission", "digest") that fire at the slot instant s, each only
 * when it has content, in that order.
 */
export function slotNotes(plan, prefs, s, digest) {
  if (readBool(prefs.m)) return [];
  const code = prefs.r;
  const server = serverRecord(plan, code);
  if (server === undefined) return [];
  const language = prefs.l;
  const copy = pickCopy(plan, language);
  const label = serverLabel(copy, code);
  const english = language !== 'ko' && code === 'kr';
  const tz = usableTz(server);
  const out = [];

  // "ending": the deadlines of the next 24 hours, one line per item.
  if (own(prefs.t, 'ending') === 0) {
    const once = requiredOnce(server, code);
    const href = requiredHref(server, code);
    const lines = [];
    if (tz !== undefined) {
      for (const entry of once) {
        if (!isObject(entry) || entry.t !== 'deadline' || !isFiniteNumber(entry.at)) continue;
        if (!(entry.at > s && entry.at <= s + DAY)) continue;
        let items;
        if (english && Array.isArray(entry.listEn) && entry.listEn.length > 0) items = entry.listEn;
        else if (Array.isArray(entry.list)) items = entry.list;
        else items = [english && isNonEmptyText(entry.en) ? entry.en : isNonEmptyText(entry.what) ? entry.what : ''];
        for (const item of items) {
          if (!isNonEmptyText(item)) continue;
          lines.push(fillTemplate(requiredText(copy, 'ending.item'), {
            what: item, date: dateIn(tz, entry.at), time: clockIn(tz, entry.at),
          }));
        }
      }
    }
    if (lines.length > 0) {
      out.push(slotNote(
        code + ':ending:' + String(s),
        'ending',
        label + MIDDLE_DOT + fillTemplate(requiredText(copy, 'ending.title'), { n: lines.length }),
        capLines(lines, 3, copy).join('\n'),
        code + '-ending',
        summaryUrl(server, 'latestHref', href, language),
      ));
    }
  }

  // "mission": the running dailies and the game days left for them.
  const dailies = own(server, 'dailies');
  if (own(prefs.t, 'mission') === 0 && Array.isArray(dailies) && dailies.length > 0) {
    const reset = requiredReset(server, code);
    const href = requiredHref(server, code);
    const lines = [];
    const running = [];
    if (tz !== undefined && isFiniteNumber(own(reset, 'hour'))) {
      const today = gameDay(server, s);
      for (const daily of dailies) {
        if (!isObject(daily) || !isFiniteNumber(daily.from) || !isFiniteNumber(daily.to)) continue;
        if (!(daily.from <= s && s < daily.to)) continue;
        running.push(daily);
        const last = gameDay(server, daily.to);
        const left = last - today + 1;
        const total = last - gameDay(server, daily.from) + 1;
        const name = english && isNonEmptyText(daily.en) ? daily.en : isNonEmptyText(daily.name) ? daily.name : '';
        if (!isFiniteNumber(daily.need)) {
          lines.push(fillTemplate(requiredText(copy, 'mission.lineOpen'), { name, left }));
        } else {
          const spare = total - daily.need;
          const template = requiredText(copy, spare > 0 ? 'mission.line' : 'mission.line0');
          lines.push(fillTemplate(template, { name, left, need: daily.need, k: Math.max(spare, 0) }));
        }
      }
    }
    if (lines.length > 0) {
      let todo = '';
      if (running.length === 1) {
        const only = running[0];
        todo = english && isNonEmptyText(only.todoEn) ? only.todoEn : isNonEmptyText(only.todo) ? only.todo : '';
      }
      const body = todo !== '' ? [todo, lines[0]] : capLines(lines, 4, copy);
      out.push(slotNote(
        code + ':mission:' + String(s),
        'mission',
        label + MIDDLE_DOT + fillTemplate(requiredText(copy, 'mission.title'), { n: lines.length }),
        body.join('\n'),
        code + '-mission',
        summaryUrl(server, 'eventsHref', href, language),
      ));
    }
  }

  // "digest": the site's news of the slot's content day.
  const items = own(digest, 'items');
  if (own(prefs.t, 'digest') === 0 && Array.isArray(items) && items.length > 0) {
    const day = contentDay(s);
    const todays = items.filter((item) => isObject(item) && item.day === day);
    if (todays.length > 0) {
      // A digest without a text `lang` is taken to be in the language it was asked for.
      const lang = isNonEmptyText(own(digest, 'lang')) ? digest.lang : String(language);
      const single = todays.length === 1 ? todays[0].url : undefined;
      out.push(slotNote(
        lang + ':digest:' + day,
        'digest',
        fillTemplate(requiredText(copy, 'digest.title'), { n: todays.length }),
        capLines(todays.map((item) => (typeof item.title === 'string' ? item.title : '')), 3, copy).join('\n'),
        lang + '-digest',
        todays.length === 1 ? (typeof single === 'string' ? single : undefined) : alertsHref(language) + '#new',
      ));
    }
  }

  return out;
}
