// Tests of the alert schedule engine, frontend/src/alerts.js, in compact tables.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';

import * as alerts from '../../frontend/src/alerts.js';
import { fillTemplate } from '../../frontend/src/template.js';

const {
  TYPES, SLOT_TYPES, SERVERS, LANGS, LEADS, DEFAULT_LEADS, DEFAULT_QUIET, DEFAULT_DAILY_HOUR,
  defaultPrefs, sanitizePrefs, fromLanguages, slotMinute, slotsBetween, inQuietHours, clockIn,
  dateIn, contentDay, abyssOpens, eventsBetween, dueBetween, wantedBetween, leadText, noteFor,
  slotNotes, alertsHref,
} = alerts;

const MODULE_URL = new URL('../../frontend/src/alerts.js', import.meta.url);
const FIXTURES = new URL('../fixtures/', import.meta.url);
const PRIVATE_NAMES = [
  'localHourTimes', 'weekdayIn', 'gameDay', 'pad2', 'restartBetween', 'addEvent', 'capLines',
];

// The module's private helpers, reached without widening its public surface: the same source text
// with one more export line, imported from a data: URL; its own imports are pointed at the files.
const privateSource = readFileSync(MODULE_URL, 'utf8').replace(
  /from '(\.\/[^']+)'/g,
  (_, path) => `from '${new URL(path, MODULE_URL).href}'`,
);
const priv = await import(
  'data:text/javascript;base64,' +
    Buffer.from(privateSource + `\nexport { ${PRIVATE_NAMES.join(', ')} };\n`).toString('base64')
);
const { localHourTimes, weekdayIn, gameDay, pad2, restartBetween, capLines } = priv;

const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const U = (iso) => Date.parse(iso); // ISO texts with Z: the parse is zone-independent
const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
const loadFixture = (name) => JSON.parse(readFileSync(new URL(name, FIXTURES), 'utf8'));

/** A record like the panel's: defaults for a server and language, quiet hours off, then patched. */
const prefsOf = (patch = {}) => ({ ...defaultPrefs('tw', 'en', 0), q: null, ...patch });

/** The smallest English copy that every note of the tests needs; entries can be patched. */
const COPY = {
  'srv.tw': 'TW', 'srv.jp': 'JP', 'srv.kr': 'KR', 'zone.tw': 'UTC+8', 'zone.jp': 'JST', 'zone.kr': 'KST',
  'u.m': '{n} min', 'u.h': '{n} h', 'u.d': '{n} d',
  'boss.title': 'Boss', 'boss.now': 'now {time} {zone}', 'boss.soon': 'soon {lead} {time}', 'boss.pre': 'pre {lead} {time}',
  'maint.title': 'Maint', 'maint.now': 'M-now {what}', 'maint.soon': 'M-soon {lead} {what}', 'maint.until': ' until {end}',
  'deadline.title': 'Deadline', 'deadline.soon': 'ends in {lead} on {date}',
  'update.title': 'Update', 'update.now': 'live',
  'abyss.title': 'Abyss', 'abyss.soon': 'opens {time}', 'abyss.est': ' (est {time})',
  'ending.title': '{n} ending', 'ending.item': '{what} {date} {time}',
  'mission.title': '{n} running', 'mission.line': '{name} L{left} N{need} K{k}',
  'mission.line0': '{name} L{left} N{need} zero K{k}', 'mission.lineOpen': '{name} L{left} open',
  'digest.title': '{n} news',
};

/** A one-server schedule (server "tw", UTC+8, reset 05:00 on Wednesdays) with patches. */
function planOf(serverPatch = {}, copyPatch = {}, extra = {}) {
  return {
    v: 1,
    servers: {
      tw: {
        tz: 480,
        reset: { hour: 5, weekday: 3 },
        once: [],
        href: { en: '/en/tw/', ja: '/ja/tw/' },
        ...serverPatch,
      },
    },
    copy: { en: { ...COPY, ...copyPatch } },
    ...extra,
  };
}

const dueOf = (ev, lead) => ({ ev, lead, fireAt: ev.at - lead * MIN, k: `${ev.key}@${lead}` });
const evOf = (fields) => ({ key: `tw:${fields.type}:${fields.at}`, server: 'tw', ...fields });
const keysOf = (list) => list.map((x) => x.key ?? x.k);

// ---------------------------------------------------------------------------------------------
describe('module surface', () => {
  test('exactly the 25 public names; the helpers stay private', () => {
    assert.deepEqual(Object.keys(alerts).sort(), [
      'DEFAULT_DAILY_HOUR', 'DEFAULT_LEADS', 'DEFAULT_QUIET', 'LANGS', 'LEADS', 'SERVERS', 'SLOT_TYPES', 'TYPES',
      'abyssOpens', 'alertsHref', 'clockIn', 'contentDay', 'dateIn', 'defaultPrefs', 'dueBetween', 'eventsBetween',
      'fromLanguages', 'inQuietHours', 'leadText', 'noteFor', 'sanitizePrefs', 'slotMinute', 'slotNotes',
      'slotsBetween', 'wantedBetween',
    ]);
    for (const name of PRIVATE_NAMES) {
      assert.equal(name in alerts, false, name);
      assert.equal(typeof priv[name], 'function', name);
    }
  });

  test('vocabulary', () => {
    assert.deepEqual(TYPES, ['boss', 'abyss', 'ward', 'swap', 'daily', 'weekly', 'maint', 'update', 'deadline', 'ending', 'mission', 'digest']);
    assert.deepEqual(SLOT_TYPES, ['ending', 'mission', 'digest']);
    assert.deepEqual(SERVERS, ['tw', 'jp', 'kr']);
    assert.deepEqual(LANGS, ['zh-TW', 'ja', 'ko', 'en']);
    assert.deepEqual(LEADS, {
      boss: [0, 5, 10, 15, 30], abyss: [0, 5, 10, 15, 30, 60], ward: [0, 3, 5, 10], swap: [0, 3, 5],
      daily: [0, 30, 60], weekly: [60, 180, 720], maint: [0, 30, 60], update: [0], deadline: [60, 180, 1440],
      ending: [0], mission: [0], digest: [0],
    });
    assert.deepEqual(DEFAULT_LEADS, {
      boss: 10, abyss: 15, ward: 5, swap: 3, daily: 60, weekly: 180, maint: 30, update: 0, deadline: 60,
      ending: 0, mission: 0, digest: 0,
    });
    assert.deepEqual(DEFAULT_QUIET, [0, 8]);
    assert.equal(DEFAULT_DAILY_HOUR, 20);
    assert.deepEqual(Object.keys(LEADS), TYPES);
    assert.deepEqual(Object.keys(DEFAULT_LEADS), TYPES);
    for (const type of TYPES) assert.ok(LEADS[type].includes(DEFAULT_LEADS[type]), type);
  });

  test('the constants cannot be changed through a record', () => {
    const p = defaultPrefs('tw', 'en');
    p.t.boss = 30;
    p.q[0] = 5;
    assert.equal(DEFAULT_LEADS.boss, 10);
    assert.deepEqual(DEFAULT_QUIET, [0, 8]);
    assert.ok(Object.isFrozen(LEADS) && Object.isFrozen(LEADS.boss) && Object.isFrozen(TYPES));
  });
});

// ---------------------------------------------------------------------------------------------
describe('preferences', () => {
  const D = defaultPrefs('tw', 'zh-TW', 480);

  test('defaultPrefs', () => {
    assert.deepEqual(D, {
      v: 1, r: 'tw', l: 'zh-TW', t: { ...DEFAULT_LEADS }, m: false, s: true, q: [0, 8], z: 480, h: 20,
    });
    assert.deepEqual(Object.keys(D), ['v', 'r', 'l', 't', 'm', 's', 'q', 'z', 'h']);
    assert.equal(defaultPrefs('kr', 'en').z, 0);
    assert.equal(defaultPrefs('xx', 'yy', 'zz').r, 'xx', 'arguments are not validated');
    const a = defaultPrefs('tw', 'en');
    const b = defaultPrefs('tw', 'en');
    assert.notEqual(a.t, b.t);
    assert.notEqual(a.q, b.q);
  });

  test('missing, null and non-object values give the defaults with m false and v 1', () => {
    const withM = { ...D, m: true, v: 7 };
    for (const raw of [undefined, null, 5, 'text', true, false, [], [1, 2], {}]) {
      assert.deepEqual(sanitizePrefs(raw, withM), { ...D, m: false }, JSON.stringify(raw));
    }
  });

  test('the result owns its t and q and has the fields in order', () => {
    const out = sanitizePrefs({}, D);
    assert.deepEqual(Object.keys(out), ['v', 'r', 'l', 't', 'm', 's', 'q', 'z', 'h']);
    assert.notEqual(out.t, D.t);
    assert.notEqual(out.q, D.q);
    out.t.boss = 0;
    out.q[1] = 9;
    assert.equal(D.t.boss, 10);
    assert.deepEqual(D.q, [0, 8]);
  });

  test('q: quiet hours', () => {
    const cases = [
      [{}, [0, 8]], // no q: defaults.q
      [{ q: null }, null],
      [{ q: [22, 6] }, [22, 6]],
      [{ q: [6.7, 22.2] }, [6, 22]],
      [{ q: ['22', ' 6 '] }, [22, 6]],
      [{ q: [[22], null] }, [22, 0]],
      [{ q: [8, 8] }, null],
      [{ q: [0, 24] }, null],
      [{ q: [-1, 5] }, null],
      [{ q: [-0.5, 5] }, null],
      [{ q: [22, 6, 1] }, null],
      [{ q: [22] }, null],
      [{ q: '22-6' }, null],
      [{ q: { 0: 22, 1: 6 } }, null],
      [{ q: ['x', 6] }, null],
    ];
    for (const [raw, q] of cases) assert.deepEqual(sanitizePrefs(raw, D).q, q, JSON.stringify(raw));
    assert.equal(sanitizePrefs({}, { ...D, q: null }).q, null);
  });

  test('z: offset, rounded half up, within ±840', () => {
    const cases = [
      [330.5, 331], [-330.5, -330], [2.5, 3], [-2.5, -2], [840, 840], [-840, -840], [841, 480], [-841, 480],
      ['60', 60], [' -300 ', -300], [null, 0], [true, 1], [false, 0], ['', 0], [[60], 60], [[], 0],
      ['abc', 480], [{}, 480], [[1, 2], 480], ['Infinity', 480], [-0.4, 0],
    ];
    for (const [z, want] of cases) assert.equal(sanitizePrefs({ z }, D).z, want, JSON.stringify(z));
    assert.equal(sanitizePrefs({}, D).z, 480);
    assert.ok(Object.is(sanitizePrefs({ z: -0.4 }, D).z, 0), 'never -0');
  });

  test('h: daily slot hour, rounded down, 0 to 23', () => {
    const cases = [[23.9, 23], [24, 20], [-0.5, 20], ['7', 7], [null, 0], [0, 0], [[12], 12], ['x', 20]];
    for (const [h, want] of cases) assert.equal(sanitizePrefs({ h }, D).h, want, JSON.stringify(h));
    assert.equal(sanitizePrefs({}, D).h, 20);
  });

  test('t: leads per type', () => {
    const cases = [
      [{ weekly: 0 }, 'weekly', 180], // 0 is not a weekly lead
      [{ boss: '5' }, 'boss', 5],
      [{ boss: 7 }, 'boss', 10],
      [{ deadline: -1 }, 'deadline', -1],
      [{ boss: null }, 'boss', 0], // null reads as 0
      [{ boss: [15] }, 'boss', 15],
      [{ boss: true }, 'boss', 10], // true reads as 1
      [{ ward: '-1' }, 'ward', -1],
      [{ deadline: 1440 }, 'deadline', 1440],
      [{ abyss: 60.0 }, 'abyss', 60],
      [{ swap: {} }, 'swap', 3],
    ];
    for (const [t, type, want] of cases) assert.equal(sanitizePrefs({ t }, D).t[type], want, JSON.stringify(t));
    const out = sanitizePrefs({ t: { foo: 5, boss: 0 } }, D);
    assert.equal('foo' in out.t, false);
    assert.deepEqual(Object.keys(out.t), TYPES);
    assert.deepEqual(sanitizePrefs({ t: 'boss' }, D).t, D.t);
    assert.deepEqual(sanitizePrefs({ t: [5] }, D).t, D.t);
  });

  test('r, l, m, s', () => {
    const cases = [
      [{ r: 'TW' }, 'r', 'tw'], [{ r: 'jp' }, 'r', 'jp'], [{ r: 1 }, 'r', 'tw'], [{ r: ['kr'] }, 'r', 'tw'],
      [{ l: 'ja' }, 'l', 'ja'], [{ l: 'zh-tw' }, 'l', 'zh-TW'], [{ l: 'en' }, 'l', 'en'],
      [{ m: 'false' }, 'm', true], [{ m: 0 }, 'm', false], [{ m: '' }, 'm', false], [{ m: [] }, 'm', true],
      [{ m: {} }, 'm', true], [{ m: 2 }, 'm', true], [{}, 'm', false],
      [{}, 's', true], [{ s: false }, 's', false], [{ s: '' }, 's', false], [{ s: 1 }, 's', true], [{ s: null }, 's', false],
      [{ v: 3 }, 'v', 1],
    ];
    for (const [raw, key, want] of cases) assert.equal(sanitizePrefs(raw, D)[key], want, JSON.stringify(raw));
    assert.equal(sanitizePrefs({}, { ...D, s: false }).s, false, 's comes from the defaults when missing');
  });

  test('values that have no number or text form never make it fail', () => {
    const odd = { toString: 1, valueOf: 2 };
    const out = sanitizePrefs({ z: [odd], h: odd, q: [odd, 5], t: { boss: odd, ward: [[odd]] }, r: odd, m: odd }, D);
    assert.deepEqual(out, { ...D, m: true, q: null });
    assert.equal(sanitizePrefs({ z: 10n, h: Symbol('h') }, D).z, 480);
  });

  test('inherited members never count as stored values', () => {
    const raw = JSON.parse('{"__proto__": {"r": "jp", "h": 3}, "t": {"constructor": 5}}');
    const out = sanitizePrefs(raw, D);
    assert.equal(out.r, 'tw');
    assert.equal(out.h, 20);
    assert.equal(sanitizePrefs(Object.create({ r: 'jp' }), D).r, 'tw');
  });

  test('fromLanguages', () => {
    const cases = [
      [['fr-FR', 'ja-JP'], undefined, { r: 'jp', l: 'ja' }],
      [[], 'zh-CN', { r: 'tw', l: 'zh-TW' }],
      [['EN-us'], undefined, { r: 'kr', l: 'en' }],
      [['fr'], undefined, { r: 'kr', l: 'en' }],
      [['ko-KR', 'ja'], 'zh', { r: 'kr', l: 'ko' }],
      [undefined, 'ja', { r: 'jp', l: 'ja' }],
      [undefined, '', { r: 'kr', l: 'en' }],
      [null, undefined, { r: 'kr', l: 'en' }],
      [['de', null, 'zh-Hant'], undefined, { r: 'tw', l: 'zh-TW' }],
      [[Object.create(null), 'ja'], undefined, { r: 'jp', l: 'ja' }],
    ];
    for (const [tags, single, want] of cases) assert.deepEqual(fromLanguages(tags, single), want, JSON.stringify([tags, single]));
  });
});

// ---------------------------------------------------------------------------------------------
describe('time helpers', () => {
  test('slotMinute', () => {
    const cases = [[20, 480, 720], [20, -300, 60], [0, 540, 900], [0, -840, 840], [0, 0, 0], [23, 0, 1380], [12, 840, 1320], [14, 840, 0]];
    for (const [h, z, want] of cases) assert.equal(slotMinute(prefsOf({ h, z })), want, `h ${h} z ${z}`);
  });

  test('slotsBetween: one slot per UTC day at the slot minute, [from, to)', () => {
    const p = prefsOf({ h: 20, z: 480 }); // 12:00 UTC
    const cases = [
      ['2024-05-01T00:00Z', '2024-05-03T00:00Z', ['2024-05-01T12:00:00Z', '2024-05-02T12:00:00Z']],
      ['2024-05-01T12:00Z', '2024-05-02T12:00Z', ['2024-05-01T12:00:00Z']], // at from: in; at to: out
      ['2024-05-01T12:00:00.001Z', '2024-05-02T12:00:00.001Z', ['2024-05-02T12:00:00Z']],
      ['2024-05-01T13:00Z', '2024-05-01T19:00Z', []],
      ['2024-05-01T09:00Z', '2024-05-01T15:00Z', ['2024-05-01T12:00:00Z']], // a six-hour window
      ['1969-12-30T00:00Z', '1970-01-02T00:00Z', ['1969-12-30T12:00:00Z', '1969-12-31T12:00:00Z', '1970-01-01T12:00:00Z']],
    ];
    for (const [from, to, want] of cases) assert.deepEqual(slotsBetween(p, U(from), U(to)).map(iso), want, `${from} ${to}`);
    // z −300, h 20: 01:00 UTC; a window across midnight UTC gets the slot of the next UTC day.
    assert.deepEqual(slotsBetween(prefsOf({ h: 20, z: -300 }), U('2024-05-01T22:00Z'), U('2024-05-02T04:00Z')).map(iso),
      ['2024-05-02T01:00:00Z']);
    assert.deepEqual(slotsBetween(p, U('2024-05-02T00:00Z'), U('2024-05-01T00:00Z')), []);
    assert.deepEqual(slotsBetween(p, 0, Infinity), [], 'a window without end holds nothing');
  });

  test('inQuietHours', () => {
    const cases = [
      [[22, 6], 0, '2024-05-01T22:00Z', true],
      [[22, 6], 0, '2024-05-01T05:59Z', true],
      [[22, 6], 0, '2024-05-01T06:00Z', false],
      [[22, 6], 0, '2024-05-01T21:59Z', false],
      [[22, 6], 0, '2024-05-01T00:00Z', true],
      [[0, 8], 540, '2024-05-01T22:30Z', true], // 07:30 local
      [[0, 8], 0, '2024-05-01T07:59Z', true],
      [[0, 8], 0, '2024-05-01T08:00Z', false],
      [[0, 8], 0, '1969-12-31T07:00Z', true], // before the epoch
      [[0, 8], -300, '1970-01-01T04:00Z', false], // 23:00 local on 31 December
      [null, 0, '2024-05-01T03:00Z', false],
    ];
    for (const [q, z, at, want] of cases) assert.equal(inQuietHours(prefsOf({ q, z }), U(at)), want, `${q} ${z} ${at}`);
  });

  test('localHourTimes', () => {
    const cases = [
      [480, 5, '2024-05-01T00:00Z', '2024-05-03T00:00Z', ['2024-05-01T21:00:00Z', '2024-05-02T21:00:00Z']],
      [480, 5, '2024-05-01T21:00Z', '2024-05-02T21:00Z', ['2024-05-01T21:00:00Z']],
      [0, 0, '1969-12-30T12:00Z', '1970-01-01T12:00Z', ['1969-12-31T00:00:00Z', '1970-01-01T00:00:00Z']],
      [-300, 23, '2024-05-01T00:00Z', '2024-05-02T12:00Z', ['2024-05-01T04:00:00Z', '2024-05-02T04:00:00Z']],
      [540, 21.5, '2024-05-01T00:00Z', '2024-05-02T00:00Z', ['2024-05-01T12:30:00Z']], // a fraction gives minutes
      [330, 0, '2024-05-01T00:00Z', '2024-05-02T00:00Z', ['2024-05-01T18:30:00Z']],
      [480, 12, '2024-05-01T05:00Z', '2024-05-01T06:00Z', []],
    ];
    for (const [tz, hour, from, to, want] of cases) {
      assert.deepEqual(localHourTimes(tz, hour, U(from), U(to)).map(iso), want, `${tz} ${hour} ${from}`);
    }
  });

  test('weekdayIn, before and after the epoch', () => {
    const cases = [
      [0, '1970-01-01T00:00Z', 4], [0, '2024-05-01T00:00Z', 3], [-300, '2024-05-01T00:00Z', 2],
      [0, '1969-12-31T23:59:59.999Z', 3], [0, '1969-12-28T12:00Z', 0], [0, '1969-12-27T00:00Z', 6],
      [480, '2024-05-04T16:00Z', 0], [540, '1900-01-01T00:00Z', 1],
    ];
    for (const [tz, at, want] of cases) assert.equal(weekdayIn(tz, U(at)), want, `${tz} ${at}`);
  });

  test('clockIn and dateIn', () => {
    const cases = [
      [480, '2024-05-01T16:05Z', '00:05', '5/2'],
      [0, '2024-05-01T09:07Z', '09:07', '5/1'],
      [-300, '2024-05-01T03:00Z', '22:00', '4/30'],
      [0, '1969-12-31T23:59:59.999Z', '23:59', '12/31'],
      [540, '1969-12-31T15:00Z', '00:00', '1/1'],
      [0, '2024-02-29T12:00Z', '12:00', '2/29'],
    ];
    for (const [tz, at, clock, date] of cases) {
      assert.equal(clockIn(tz, U(at)), clock, `clock ${tz} ${at}`);
      assert.equal(dateIn(tz, U(at)), date, `date ${tz} ${at}`);
    }
    assert.deepEqual([0, 5, 9, 10, 23].map(pad2), ['00', '05', '09', '10', '23']);
  });

  test('contentDay changes at 22:05 UTC', () => {
    const cases = [
      ['2024-05-01T22:04Z', '2024-05-01'], ['2024-05-01T22:04:59.999Z', '2024-05-01'], ['2024-05-01T22:05Z', '2024-05-02'],
      ['2024-05-01T00:00Z', '2024-05-01'], ['2024-12-31T22:05Z', '2025-01-01'], ['1969-12-31T22:05Z', '1970-01-01'],
      ['1969-12-31T22:04Z', '1969-12-31'], ['0999-06-01T00:00Z', '0999-06-01'],
    ];
    for (const [at, want] of cases) assert.equal(contentDay(U(at)), want, at);
  });

  test('gameDay begins at the local reset hour', () => {
    const server = { tz: 480, reset: { hour: 5 } };
    const start = U('2024-04-30T21:00Z'); // 05:00 on 1 May in UTC+8
    assert.equal(gameDay(server, start), gameDay(server, start - 1) + 1);
    assert.equal(gameDay(server, start + DAY - 1), gameDay(server, start));
    assert.equal(gameDay(server, start), 19844, '1 May 2024 is day 19844 since the epoch');
    assert.equal(gameDay({ tz: 0, reset: { hour: 0 } }, -1), -1);
    assert.equal(gameDay({ tz: 0, reset: { hour: 6 } }, 5 * HOUR), -1);
  });
});

// ---------------------------------------------------------------------------------------------
describe('events and reminders', () => {
  const T = U('2024-05-01T04:00Z'); // 12:00 in UTC+8, a Wednesday

  test('swap occurrences: the first at or after from, then every period', () => {
    const anchor = U('2024-04-01T00:00Z');
    const swapIn = (a, from, to) => eventsBetween(planOf({ swap: { periodMin: 180, anchor: a } }), 'tw', from, to)
      .filter((e) => e.type === 'swap').map((e) => e.at);
    const P = 180 * MIN;
    const cases = [
      [anchor, anchor - 1, anchor + 360 * MIN, [anchor, anchor + P]],
      [anchor, anchor, anchor + 1, [anchor]],
      [anchor, anchor + 1, anchor + P, []],
      [anchor, anchor + 1, anchor + P + 1, [anchor + P]],
      [anchor + 100 * P, anchor, anchor + 2 * P, [anchor, anchor + P]], // anchor after the window
      [anchor, anchor - 10 * P - 5, anchor - 9 * P, [anchor - 10 * P]], // window before the anchor
      [-P / 2, -P, P, [-P / 2, P / 2]], // before the epoch
    ];
    for (const [a, from, to, want] of cases) assert.deepEqual(swapIn(a, from, to), want, `${a} ${from} ${to}`);
  });

  test('event keys, and the order of events at one instant', () => {
    const at = T;
    const plan = planOf({
      reset: { hour: 12, weekday: 3 },
      boss: { hours: [12, 12.5], liveMin: 30 },
      ward: 1,
      swap: { periodMin: 60, anchor: at },
      abyss: { periodMin: 120, windowMin: 20, windows: [at], kind: 'estimate' },
      once: [
        { id: 'm12', t: 'maint', at, what: 'x', end: at + HOUR, kind: 'k', more: 0 },
        { id: 7, t: 'update', at },
      ],
    });
    const events = eventsBetween(plan, 'tw', at, at + 1);
    assert.deepEqual(events.map((e) => e.key), [
      `tw:boss:${at}`, `tw:ward:${at}`, `tw:swap:${at}`, `tw:daily:${at}`, `tw:weekly:${at}`, `tw:abyss:${at}`,
      `tw:maint:${at}:m12`, `tw:update:${at}:7`,
    ]);
    assert.deepEqual(events[0], { key: `tw:boss:${at}`, type: 'boss', server: 'tw', at, end: at + 30 * MIN });
    assert.deepEqual(events[5], { key: `tw:abyss:${at}`, type: 'abyss', server: 'tw', at, end: at + 20 * MIN, est: true });
    assert.deepEqual(events[6], {
      key: `tw:maint:${at}:m12`, type: 'maint', server: 'tw', at, end: at + HOUR, what: 'x', kind: 'k', more: 0,
    });
    const due = wantedBetween(plan, prefsOf({ t: { ...DEFAULT_LEADS, boss: 10 } }), at - 10 * MIN, at - 10 * MIN + 1);
    assert.deepEqual(due.map((d) => d.k), [`tw:boss:${at}@10`]);
  });

  test('the events are sorted by instant, stable across types', () => {
    const plan = planOf({ boss: { hours: [13, 12] }, ward: true, once: [{ id: 'a', t: 'maint', at: T + 30 * MIN }] });
    const events = eventsBetween(plan, 'tw', T, T + 2 * HOUR);
    assert.deepEqual(events.map((e) => `${e.type}@${iso(e.at)}`), [
      'boss@2024-05-01T04:00:00Z', 'ward@2024-05-01T04:00:00Z', 'maint@2024-05-01T04:30:00Z',
      'boss@2024-05-01T05:00:00Z', 'ward@2024-05-01T05:00:00Z',
    ]);
    assert.equal(events[0].end, undefined, 'no liveMin: no end');
  });

  test('daily, then weekly, on the weekly reset weekday only', () => {
    const plan = planOf({ reset: { hour: 5, weekday: 3 } });
    const events = eventsBetween(plan, 'tw', U('2024-04-29T00:00Z'), U('2024-05-03T00:00Z'));
    assert.deepEqual(events.map((e) => `${e.type}@${iso(e.at)}`), [
      'daily@2024-04-29T21:00:00Z', 'daily@2024-04-30T21:00:00Z', 'weekly@2024-04-30T21:00:00Z', 'daily@2024-05-01T21:00:00Z',
      'daily@2024-05-02T21:00:00Z',
    ]);
    const noWeekday = eventsBetween(planOf({ reset: { hour: 5 } }), 'tw', U('2024-04-29T00:00Z'), U('2024-05-03T00:00Z'));
    assert.equal(noWeekday.filter((e) => e.type === 'weekly').length, 0);
  });

  test('a server absent from the schedule has no events; required fields fail', () => {
    assert.deepEqual(eventsBetween(planOf(), 'jp', T, T + DAY), []);
    assert.deepEqual(dueBetween(planOf(), 'kr', T, T + DAY), []);
    const fails = [
      [{ servers: undefined }, /servers/],
      [{ servers: { tw: { tz: 480, once: [], href: {} } } }, /reset/],
      [{ servers: { tw: { tz: 480, reset: { hour: 5 }, href: {} } } }, /once/],
      [{ servers: { tw: { tz: 480, reset: { hour: 5 }, once: [], boss: { liveMin: 5 } } } }, /hours/],
      [{ servers: { tw: { tz: 480, reset: { hour: 5 }, once: [], abyss: { periodMin: 60 } } } }, /windows/],
    ];
    for (const [patch, message] of fails) {
      assert.throws(() => eventsBetween({ ...planOf(), ...patch }, 'tw', T, T + DAY), message);
    }
  });

  test('once entries: window, copied fields, entries without at never yield', () => {
    const plan = planOf({
      once: [
        { id: 'a', t: 'maint', at: T - 1 }, { id: 'b', t: 'maint', at: T }, { id: 'c', t: 'maint', at: T + HOUR },
        { id: 'd', t: 'maint' }, null, { id: 'e', t: 'maint', at: String(T) }, { t: 'update', at: T + 1 },
        { id: 12, t: 'deadline', at: T + 2 }, { id: { toString: 1 }, t: 'update', at: T + 3 },
      ],
    });
    assert.deepEqual(keysOf(eventsBetween(plan, 'tw', T, T + HOUR)),
      [`tw:maint:${T}:b`, `tw:update:${T + 1}:`, `tw:deadline:${T + 2}:12`, `tw:update:${T + 3}:`]);
    // A type that is no text is no alert type either.
    const odd = planOf({ once: [{ id: 'x', t: { toString: 1 }, at: T }] });
    assert.deepEqual(keysOf(eventsBetween(odd, 'tw', T, T + 1)), [`tw::${T}:x`]);
    assert.throws(() => dueBetween(odd, 'tw', T - HOUR, T + 1), /not an alert type/);
  });

  test('dueBetween: every lead, look-ahead of 1440 minutes, order by event then lead', () => {
    const from = T;
    const to = T + 6 * HOUR;
    const plan = planOf({
      once: [
        { id: 'in', t: 'deadline', at: to + 1440 * MIN - 1 },
        { id: 'out', t: 'deadline', at: to + 1440 * MIN },
        { id: 'near', t: 'deadline', at: from + 3 * HOUR },
      ],
    });
    const due = dueBetween(plan, 'tw', from, to).filter((d) => d.ev.type === 'deadline');
    assert.deepEqual(due.map((d) => [d.k, iso(d.fireAt)]), [
      [`tw:deadline:${from + 3 * HOUR}:near@60`, '2024-05-01T06:00:00Z'],
      [`tw:deadline:${from + 3 * HOUR}:near@180`, '2024-05-01T04:00:00Z'],
      [`tw:deadline:${to + 1440 * MIN - 1}:in@1440`, '2024-05-01T09:59:59.999Z'],
    ]);
    assert.equal(due[2].fireAt, to - 1);
    assert.equal(due[0].lead, 60);
    assert.equal(due[0].ev.key, `tw:deadline:${from + 3 * HOUR}:near`);
  });

  test('a once entry of an unknown type makes dueBetween fail, not eventsBetween', () => {
    const plan = planOf({ once: [{ id: 'x', t: 'party', at: T + HOUR }] });
    assert.equal(eventsBetween(plan, 'tw', T, T + 2 * HOUR).length, 1);
    assert.throws(() => dueBetween(plan, 'tw', T, T + 2 * HOUR), /party/);
    assert.throws(() => wantedBetween(plan, prefsOf(), T, T + 2 * HOUR), /party/);
    const proto = planOf({ once: [{ id: 'y', t: 'constructor', at: T + HOUR }] });
    assert.throws(() => dueBetween(proto, 'tw', T, T + 2 * HOUR), /constructor/);
  });

  test('wantedBetween: muted, off, and the chosen lead only', () => {
    const plan = planOf({ boss: { hours: [12, 13, 14] } });
    const from = T - HOUR;
    const to = T + 2 * HOUR; // boss at 04:00, 05:00, 06:00 UTC; at lead 10 only 06:00 fires too late
    const run = (patch) => wantedBetween(plan, prefsOf({ t: { ...DEFAULT_LEADS, ...patch.t }, m: patch.m ?? false }), from, to);
    assert.deepEqual(run({ m: true }), []);
    assert.deepEqual(run({ t: { boss: -1 } }).filter((d) => d.ev.type === 'boss'), []);
    assert.deepEqual(run({ t: { boss: 10 } }).filter((d) => d.ev.type === 'boss').map((d) => d.k),
      [`tw:boss:${T}@10`, `tw:boss:${T + HOUR}@10`, `tw:boss:${T + 2 * HOUR}@10`]);
    assert.deepEqual(run({ t: { boss: 0 } }).filter((d) => d.ev.type === 'boss').map((d) => d.k),
      [`tw:boss:${T}@0`, `tw:boss:${T + HOUR}@0`]);
    // The server comes from prefs.r; a missing t entry matches nothing.
    assert.deepEqual(wantedBetween(plan, prefsOf({ r: 'jp' }), from, to), []);
    assert.deepEqual(wantedBetween(plan, { ...prefsOf(), t: {} }, from, to), []);
  });

  test('the daily and weekly reminders at their leads', () => {
    const plan = planOf({ reset: { hour: 5, weekday: 3 } });
    const reset = U('2024-04-30T21:00Z'); // Wednesday 05:00 in UTC+8
    const due = dueBetween(plan, 'tw', reset - 13 * HOUR, reset + 1);
    assert.deepEqual(due.map((d) => d.k), [
      `tw:daily:${reset}@0`, `tw:daily:${reset}@30`, `tw:daily:${reset}@60`,
      `tw:weekly:${reset}@60`, `tw:weekly:${reset}@180`, `tw:weekly:${reset}@720`,
    ]);
  });
});

// ---------------------------------------------------------------------------------------------
describe('abyss openings', () => {
  const P = 120 * MIN;
  const now = U('2024-05-01T04:00Z');
  const base = U('2024-05-01T00:00Z');
  const windows = Array.from({ length: 8 }, (_, i) => base + i * P); // 00:00, 02:00, ... 14:00
  const server = (abyss) => ({ abyss: { periodMin: 120, windowMin: 20, windows, kind: 'server', restarts: [], ...abyss } });
  const live = (opensAt, updatedAt, source = 'packet-capture') => ({ source, opensAt, updatedAt });

  test('without live data: the planned windows in [from, to), ascending', () => {
    assert.deepEqual(abyssOpens(server({ windows: [windows[3], windows[1], windows[2]] }), windows[1], windows[3]),
      [windows[1], windows[2]]);
    assert.deepEqual(abyssOpens({}, base, base + DAY), []);
    assert.deepEqual(abyssOpens(server({ periodMin: undefined }), base, base + DAY), [], 'no periodMin: no openings');
    assert.throws(() => abyssOpens({ abyss: { periodMin: 120 } }, base, base + DAY), /windows/);
  });

  test('a usable projection replaces planned windows less than 120,000 ms away', () => {
    const opens = windows[2] + 119999; // 04:01:59.999
    const got = abyssOpens(server(), base, base + 12 * HOUR, live(new Date(opens).toISOString(), '2024-05-01T03:00:00Z'), now);
    // Projected: opens + kP forwards and backwards to from − P; every planned window lies 119,999 ms
    // from one of them, so each is replaced.
    assert.deepEqual(got, [opens - 2 * P, opens - P, opens, opens + P, opens + 2 * P, opens + 3 * P]);
    const apart = windows[2] + 120000;
    const kept = abyssOpens(server(), base, base + 5 * HOUR, live(new Date(apart).toISOString(), '2024-05-01T03:00:00Z'), now);
    assert.deepEqual(kept, [windows[0], apart - 2 * P, windows[1], apart - P, windows[2], apart]);
  });

  test('when the projection applies', () => {
    const from = base;
    const to = base + 8 * HOUR;
    const opensAt = '2024-05-01T04:30:00Z';
    const projected = (abyss, l, n = now) => abyssOpens(server(abyss), from, to, l, n).includes(U(opensAt));
    const cases = [
      [{}, live(opensAt, '2024-05-01T03:00:00Z'), now, true],
      [{ kind: 'estimate' }, live(opensAt, '2024-05-01T03:00:00Z'), now, false],
      [{ kind: undefined }, live(opensAt, '2024-05-01T03:00:00Z'), now, false],
      [{}, live(opensAt, '2024-05-01T03:00:00Z', 'web'), now, false],
      [{}, { opensAt, updatedAt: '2024-05-01T03:00:00Z' }, now, false], // no source
      [{}, live(opensAt, '2024-05-01T03:00:00Z', 'packet'), now, true],
      [{}, live('not a date', '2024-05-01T03:00:00Z'), now, false],
      [{}, live(opensAt, undefined), now, false],
      [{}, live('2024-05-01T04:30:00', '2024-05-01T03:00:00Z'), now, false], // no zone designator
      [{}, live('2024-05-01T13:30:00+09:00', '2024-05-01T12:00+09:00'), now, true],
      [{}, live(opensAt, iso(now - 3 * DAY)), now, false], // now − updated must be under 3 days
      [{}, live(opensAt, iso(now - 3 * DAY + 1)), now, true],
      [{}, live(iso(now + 2 * P), '2024-05-01T03:00:00Z'), now, false], // distance must be under 2P
      [{}, live(opensAt, '2024-05-01T03:00:00Z'), U(opensAt) - 2 * P + 1, true],
      [{ restarts: [U('2024-05-01T03:30Z')] }, live(opensAt, '2024-05-01T03:00:00Z'), now, false], // restart between
      [{ restarts: [U('2024-05-01T03:00Z')] }, live(opensAt, '2024-05-01T03:00:00Z'), now, true], // not strictly between
      [{}, null, now, false],
    ];
    cases.forEach(([abyss, l, n, want], i) => assert.equal(projected(abyss, l, n), want, `case ${i}`));
    assert.throws(() => abyssOpens(server({ restarts: undefined }), from, to, live(opensAt, '2024-05-01T03:00:00Z'), now), /restarts/);
  });

  test('the next restart bounds the forward run; a restart stops the backward run', () => {
    const opens = U('2024-05-01T04:30Z');
    const l = live('2024-05-01T04:30:00Z', '2024-05-01T04:00:00Z');
    const run = (restarts) => abyssOpens(server({ windows: [], restarts }), base, base + 12 * HOUR, l, now);
    assert.deepEqual(run([]), [-2, -1, 0, 1, 2, 3].map((k) => opens + k * P));
    assert.deepEqual(run([U('2024-05-01T08:00Z')]), [-2, -1, 0, 1].map((k) => opens + k * P));
    assert.deepEqual(run([U('2024-05-01T02:00Z')]), [-1, 0, 1, 2, 3].map((k) => opens + k * P));
    assert.deepEqual(run([U('2024-05-01T02:30Z')]), [-1, 0, 1, 2, 3].map((k) => opens + k * P), 'a restart at the instant itself is not between');
    // updated after opens: the backward run stops at an instant beyond the first restart after updated.
    const late = live('2024-05-01T04:30:00Z', '2024-05-01T05:00:00Z');
    // updated after opens: no restart after both, so the forward run goes to `to`; the backward run
    // stops at once, since the restart at 04:45 lies between 02:30 and updated.
    assert.deepEqual(abyssOpens(server({ windows: [], restarts: [U('2024-05-01T04:45Z')] }), base, base + 8 * HOUR, late, now),
      [0, 1].map((k) => opens + k * P));
  });

  test('restartBetween is strict on both sides, in either order', () => {
    const restarts = [100, 200];
    const cases = [[50, 150, true], [150, 50, true], [100, 150, false], [50, 100, false], [101, 199, false], [0, 300, true]];
    for (const [x, y, want] of cases) assert.equal(restartBetween(restarts, x, y), want, `${x} ${y}`);
  });

  test('abyss events: end and est', () => {
    const plan = planOf({ abyss: { periodMin: 120, windows: [base + HOUR], kind: 'estimate' } });
    assert.deepEqual(eventsBetween(plan, 'tw', base, base + DAY).filter((e) => e.type === 'abyss'),
      [{ key: `tw:abyss:${base + HOUR}`, type: 'abyss', server: 'tw', at: base + HOUR, est: true }]);
  });
});

// ---------------------------------------------------------------------------------------------
describe('termination on any document', () => {
  // Every case runs in a worker, so that a computation without end fails this test instead of
  // hanging the run. The limit is a hang guard, not a measure of speed.
  const HANG_GUARD_MS = 60000;
  const runInWorker = (cases) => new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      import(workerData.url).then((A) => {
        const out = workerData.cases.map(({ server, from, to, live, now }) => {
          const plan = { v: 1, servers: { tw: server }, copy: {} };
          const prefs = { ...A.defaultPrefs('tw', 'en', 0), q: null, t: { ...A.DEFAULT_LEADS, boss: 0, ward: 0, swap: 0, daily: 0, weekly: 60 } };
          const types = A.eventsBetween(plan, 'tw', from, to, live, now).map((e) => e.type);
          A.dueBetween(plan, 'tw', from, to, live, now);
          A.wantedBetween(plan, prefs, from, to, live, now);
          return [...new Set(types)].sort();
        });
        parentPort.postMessage(out);
      });`, { eval: true, workerData: { url: MODULE_URL.href, cases } });
    const timer = setTimeout(() => { worker.terminate(); reject(new Error('a computation did not end')); }, HANG_GUARD_MS);
    worker.once('message', (m) => { clearTimeout(timer); resolve(m); });
    worker.once('error', (e) => { clearTimeout(timer); reject(e); });
  });

  test('bad tz, reset hour, boss hours and swap numbers skip the affected event types', async () => {
    const from = U('2024-05-01T00:00Z');
    const to = from + 6 * HOUR;
    const good = {
      tz: 480, reset: { hour: 5, weekday: 3 }, boss: { hours: [9, 10] }, ward: true,
      swap: { periodMin: 60, anchor: from }, abyss: { periodMin: 60, windows: [from + HOUR] },
      once: [{ id: 'o', t: 'maint', at: from + HOUR }],
    };
    const all = ['abyss', 'boss', 'daily', 'maint', 'swap', 'ward', 'weekly'];
    const cases = [
      [{}, all],
      // No usable tz: every local hour and date of the server is unknown, so it has no events.
      [{ tz: undefined }, []], [{ tz: null }, []], [{ tz: '480' }, []], [{ tz: 1e400 }, []],
      [{ tz: 1e300 }, null], // finite but absurd: the computation must only end (null: not compared)
      [{ reset: { hour: undefined, weekday: 3 } }, ['abyss', 'boss', 'maint', 'swap', 'ward']],
      [{ reset: { hour: '5', weekday: 3 } }, ['abyss', 'boss', 'maint', 'swap', 'ward']],
      [{ reset: { hour: -1e400, weekday: 3 } }, ['abyss', 'boss', 'maint', 'swap', 'ward']],
      [{ boss: { hours: [9, null] } }, ['abyss', 'daily', 'maint', 'swap', 'ward', 'weekly']],
      [{ boss: { hours: [9, 1e400] } }, ['abyss', 'daily', 'maint', 'swap', 'ward', 'weekly']],
      [{ boss: { hours: [1e300] } }, null],
      [{ swap: { periodMin: 0, anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: -60, anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: 1e-12, anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: '60', anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: 1e400, anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { anchor: from } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: 60 } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: 60, anchor: -1e400 } }, ['abyss', 'boss', 'daily', 'maint', 'ward', 'weekly']],
      [{ swap: { periodMin: 60, anchor: 1e300 } }, null],
      [{ abyss: { periodMin: 1e400, windows: [from + HOUR] } }, ['boss', 'daily', 'maint', 'swap', 'ward', 'weekly']],
      [{ abyss: { periodMin: '60', windows: [from + HOUR] } }, ['boss', 'daily', 'maint', 'swap', 'ward', 'weekly']],
      // A finite period, even 0, keeps the planned openings; only the projection counts periods.
      [{ abyss: { periodMin: 0, windows: [from + HOUR] } }, all],
    ].map(([patch, want]) => {
      const server = { ...good, ...patch }; // 1e400 is Infinity; workerData carries it unchanged
      return { server, from: from - 4 * HOUR, to, want }; // from 20:00 UTC: the reset at 21:00 UTC (05:00 local) is in
    });
    const got = await runInWorker(cases.map(({ server, from: f, to: t }) => ({ server, from: f, to: t })));
    cases.forEach(({ server, want }, i) => {
      if (want === null) assert.ok(Array.isArray(got[i]), JSON.stringify(server));
      else assert.deepEqual(got[i], want, JSON.stringify(server));
    });
  });

  test('the live projection ends for any period', async () => {
    const now = U('2024-05-01T03:00Z');
    const live = { source: 'packet', opensAt: '2024-05-01T03:00:00Z', updatedAt: '2024-05-01T02:00:00Z' };
    const abyss = (periodMin) => ({
      tz: 0, reset: { hour: 5 }, once: [],
      abyss: { kind: 'server', periodMin, windows: [now + HOUR], restarts: [] },
    });
    const periods = [1e-12, 0.5, 0, -60, 1e300, 60];
    const got = await runInWorker(periods.map((p) => ({ server: abyss(p), from: now - HOUR, to: now + 6 * HOUR, live, now })));
    // Under one minute the projection is not applied; the planned opening stays in every case.
    assert.deepEqual(got, periods.map(() => ['abyss', 'daily']));
  });

  test('windows without an end hold nothing', async () => {
    const server = { tz: 480, reset: { hour: 5 }, ward: true, once: [] };
    const got = await runInWorker([
      { server, from: 0, to: Infinity }, { server, from: -Infinity, to: 0 }, { server, from: NaN, to: 0 },
    ]);
    assert.deepEqual(got, [[], [], []]);
  });
});

// ---------------------------------------------------------------------------------------------
describe('note texts', () => {
  test('fillTemplate', () => {
    const cases = [
      ['{n} min', { n: 5 }, '5 min'],
      ['a{x}b', {}, 'ab'],
      ['{ } and {}', { '': 1 }, '{ } and {}'],
      ['{a}{b}', { a: '{b}', b: 'B' }, '{b}B'], // one pass: inserted braces stay
      ['{n}', { n: 2.0 }, '2'],
      ['{n}', { n: 1.5 }, '1.5'],
      ['{n_1}/{N2}', { n_1: 'x', N2: 'y' }, 'x/y'],
      ['{n-1}', { 'n-1': 'x' }, '{n-1}'],
      ['{é}', { 'é': 'x' }, '{é}'],
      ['{{n}}', { n: 3 }, '{3}'],
      ['{constructor}', {}, ''],
      ['{n}', { n: null }, ''],
      ['{n}', { n: 0 }, '0'],
      ['', { n: 1 }, ''],
    ];
    for (const [text, vars, want] of cases) assert.equal(fillTemplate(text, vars), want, text);
  });

  test('leadText', () => {
    const copy = { 'u.m': '{n}m', 'u.h': '{n}h', 'u.d': '{n}d' };
    const cases = [[1440, '1d'], [2880, '2d'], [720, '12h'], [180, '3h'], [60, '1h'], [90, '90m'], [30, '30m'], [0, '0m'], [1500, '25h'], [1470, '1470m']];
    for (const [minutes, want] of cases) assert.equal(leadText(copy, minutes), want, String(minutes));
    assert.throws(() => leadText({ 'u.m': '{n}m' }, 60), /u\.h/);
    assert.throws(() => leadText({ 'u.h': '{n}h' }, 5), /u\.m/);
    assert.throws(() => leadText({}, 1440), /u\.d/);
  });

  const T = U('2024-05-01T04:00Z'); // 12:00 in UTC+8
  const boss = evOf({ type: 'boss', at: T, end: T + 30 * MIN });

  test('noteFor: title, body rule per type and lead, tag', () => {
    const plan = planOf();
    const cases = [
      [boss, 10, 'pre 10 min 12:00'],
      [boss, 5, 'soon 5 min 12:00'],
      [boss, 0, 'now 12:00 UTC+8'],
      [boss, 30, 'soon 30 min 12:00'],
      [evOf({ type: 'maint', at: T, what: 'Patch', end: T + 2 * HOUR }), 30, 'M-soon 30 min Patch until 14:00'],
      [evOf({ type: 'maint', at: T, what: 'Patch' }), 30, 'M-soon 30 min Patch'],
      [evOf({ type: 'maint', at: T, what: 'Patch', end: 0 }), 0, 'M-now Patch'],
      [evOf({ type: 'maint', at: T, end: T + HOUR }), 30, 'M-soon 30 min '], // no text: the type rule, never "until"
      [evOf({ type: 'maint', at: T, what: '', en: 'E', end: T + HOUR }), 60, 'M-soon 1 h E'],
      [evOf({ type: 'deadline', at: T, what: 'Festival', more: 2 }), 60, 'Festival +2 \u2014 ends in 1 h on 5/1'],
      [evOf({ type: 'deadline', at: T, what: 'Festival', more: 0 }), 1440, 'Festival \u2014 ends in 1 d on 5/1'],
      [evOf({ type: 'deadline', at: T }), 180, 'ends in 3 h on 5/1'],
      [evOf({ type: 'update', at: T, what: 'v3.2' }), 0, 'v3.2 \u2014 live'],
      [evOf({ type: 'update', at: T, what: 'v3.2', more: 1 }), 0, 'v3.2 +1 \u2014 live'],
      [evOf({ type: 'ward', at: T }), 5, ''], // the copy has no ward texts: empty body
      [evOf({ type: 'abyss', at: T, est: true }), 15, 'opens 12:00 (est {time})'],
      [evOf({ type: 'abyss', at: T, est: false }), 15, 'opens 12:00'],
    ];
    for (const [ev, lead, body] of cases) {
      const note = noteFor(plan, dueOf(ev, lead), 'en');
      assert.equal(note.body, body, `${ev.type} ${lead} ${JSON.stringify(ev)}`);
      assert.equal(note.tag, `tw-${ev.type}`);
    }
    assert.equal(noteFor(plan, dueOf(boss, 10), 'en').title, 'TW \u00b7 Boss');
    assert.equal(noteFor(plan, dueOf(evOf({ type: 'ward', at: T }), 0), 'en').title, 'TW \u00b7 ward', 'type name without a title text');
    const withMore = planOf({}, { more: ' (+{n} more)' });
    assert.equal(noteFor(withMore, dueOf(evOf({ type: 'deadline', at: T, what: 'Festival', more: 2 }), 60), 'en').body,
      'Festival (+2 more) \u2014 ends in 1 h on 5/1');
  });

  test('noteFor: variables in titles and bodies', () => {
    const plan = planOf({}, {
      'maint.title': '{what} {date} {time}-{end} {zone} {lead} {nope}',
      'maint.soon': '[{what}|{date}|{time}|{end}|{zone}|{lead}]',
      'maint.until': '<{end}>',
    });
    const ev = evOf({ type: 'maint', at: U('2024-05-01T16:30Z'), what: 'W', en: 'E', end: U('2024-05-01T17:45Z') });
    const note = noteFor(plan, dueOf(ev, 60), 'ja'); // no ja copy: the en copy, but {what} stays `what`
    assert.equal(note.title, 'TW \u00b7 W 5/2 00:30-01:45 UTC+8 1 h ');
    assert.equal(note.body, '[W|5/2|00:30|01:45|UTC+8|1 h]<01:45>');
    // A boss record without liveMin gives events without an end, and so an empty {end}.
    const bossPlan = planOf({ boss: { hours: [12] } }, { 'boss.now': 'from {time} to [{end}]' });
    const [ev0] = eventsBetween(bossPlan, 'tw', T, T + 1);
    assert.equal(noteFor(bossPlan, dueOf(ev0, 0), 'en').body, 'from 12:00 to []');
    const withEnd = planOf({ boss: { hours: [12], liveMin: 45 } }, { 'boss.now': 'from {time} to [{end}]' });
    assert.equal(noteFor(withEnd, dueOf(eventsBetween(withEnd, 'tw', T, T + 1)[0], 0), 'en').body, 'from 12:00 to [12:45]');
  });

  test('noteFor: {what} in English', () => {
    const plan = planOf();
    const cases = [
      [{ what: 'W', en: 'E' }, 'en', 'E'],
      [{ what: 'W', en: '' }, 'en', 'W'],
      [{ what: 'W', en: 'E' }, 'ja', 'W'],
      [{ what: '', en: 'E' }, 'ja', ''],
      [{ en: 'E' }, 'en', 'E'],
    ];
    for (const [fields, lang, want] of cases) {
      const body = noteFor(plan, dueOf(evOf({ type: 'deadline', at: T, ...fields }), 60), lang).body;
      assert.equal(body, want === '' ? 'ends in 1 h on 5/1' : `${want} \u2014 ends in 1 h on 5/1`, JSON.stringify([fields, lang]));
    }
  });

  test('noteFor: copy fallback and required texts', () => {
    const plan = planOf({}, {}, { copy: { en: { ...COPY }, ja: { ...COPY, 'srv.tw': '台湾', 'boss.title': 'ボス' } } });
    assert.equal(noteFor(plan, dueOf(boss, 10), 'ja').title, '台湾 \u00b7 ボス');
    assert.equal(noteFor(plan, dueOf(boss, 10), 'ko').title, 'TW \u00b7 Boss', 'a language without a copy uses "en"');
    assert.equal(noteFor(plan, dueOf(boss, 10), 'constructor').title, 'TW \u00b7 Boss');
    const without = (key) => {
      const copy = { ...COPY };
      delete copy[key];
      return planOf({}, {}, { copy: { en: copy } });
    };
    const maint = evOf({ type: 'maint', at: T, what: 'x', end: T + HOUR });
    const fails = [
      ['u.m', boss, 5], ['u.h', maint, 60], ['u.d', evOf({ type: 'deadline', at: T }), 1440], ['boss.pre', boss, 10],
      ['maint.soon', maint, 30], ['maint.now', maint, 0], ['maint.until', maint, 30],
    ];
    for (const [key, ev, lead] of fails) {
      assert.throws(() => noteFor(without(key), dueOf(ev, lead), 'en'), new RegExp(`"${key.replace('.', '\\.')}"`), key);
    }
    assert.equal(noteFor(without('boss.soon'), dueOf(boss, 5), 'en').body, '', 'a type text has a fallback');
    assert.equal(noteFor(without('srv.tw'), dueOf(boss, 5), 'en').title, 'TW \u00b7 Boss');
    assert.equal(noteFor(without('zone.tw'), dueOf(boss, 0), 'en').body, 'now 12:00 ');
    assert.equal(noteFor(without('abyss.est'), dueOf(evOf({ type: 'abyss', at: T, est: true }), 5), 'en').body, 'opens 12:00');
    assert.throws(() => noteFor({ ...plan, copy: { ja: COPY } }, dueOf(boss, 5), 'ko'), /copy/);
    assert.throws(() => noteFor({ ...plan, copy: undefined }, dueOf(boss, 5), 'en'), /copy/);
    assert.throws(() => noteFor(planOf({ href: undefined }), dueOf(boss, 5), 'en'), /href/);
  });

  test('noteFor: links', () => {
    const plan = planOf({ href: { en: '/en/', ja: '/ja/' }, abyssHref: { ja: '/ja/abyss/' } });
    const abyss = evOf({ type: 'abyss', at: T });
    const cases = [
      [abyss, 'ja', '/ja/abyss/'],
      [abyss, 'en', '/en/'], // abyssHref lacks the language: href["en"]
      [boss, 'ja', '/ja/'],
      [boss, 'ko', '/en/'],
    ];
    for (const [ev, lang, url] of cases) assert.equal(noteFor(plan, dueOf(ev, 5), lang).url, url, `${ev.type} ${lang}`);
    assert.equal(noteFor(planOf({ href: { ja: '/ja/' } }), dueOf(abyss, 5), 'ja').url, '/ja/');
    assert.equal('url' in noteFor(planOf({ href: {} }), dueOf(boss, 5), 'en'), false);
  });

  test('alertsHref', () => {
    const cases = [['zh-TW', '/alerts/'], ['ja', '/ja/alerts/'], ['ko', '/ko/alerts/'], ['en', '/en/alerts/']];
    for (const [lang, path] of cases) assert.equal(alertsHref(lang), path);
  });

  test('capLines', () => {
    const lines = ['a', 'b', 'c', 'd', 'e'];
    assert.deepEqual(capLines(lines, 3, {}), ['a', 'b', 'c', '+2']);
    assert.deepEqual(capLines(lines, 5, {}), lines);
    assert.deepEqual(capLines(lines, 4, { 'more.lines': '({n} more)' }), ['a', 'b', 'c', 'd', '(1 more)']);
  });
});

// ---------------------------------------------------------------------------------------------
describe('daily summaries', () => {
  const s = U('2024-05-01T12:00Z'); // 20:00 in UTC+8; game day of 1 May (reset 05:00 local)
  const slot = (plan, patch = {}, digest) => slotNotes(plan, prefsOf(patch), s, digest);
  const deadline = (id, at, fields = {}) => ({ id, t: 'deadline', at, ...fields });

  test('ending: deadlines after the slot, up to and including 24 hours', () => {
    const plan = planOf({
      once: [
        deadline('at', s, { what: 'At slot' }),
        deadline('a', s + 1, { what: 'Alpha' }),
        deadline('b', s + DAY, { what: 'Beta' }),
        deadline('c', s + DAY + 1, { what: 'Gamma' }),
        { id: 'm', t: 'maint', at: s + HOUR, what: 'Maint' },
      ],
      latestHref: { en: '/en/latest/' },
    });
    assert.deepEqual(slot(plan, { t: { ...DEFAULT_LEADS, mission: -1, digest: -1 } }), [{
      k: `tw:ending:${s}`,
      type: 'ending',
      note: { title: 'TW \u00b7 2 ending', body: 'Alpha 5/1 20:00\nBeta 5/2 20:00', tag: 'tw-ending', url: '/en/latest/' },
    }]);
    assert.equal(slot(planOf({ once: [deadline('a', s + 1, { what: 'A' })] }))[0].note.url, '/en/tw/', 'href when no latestHref');
    assert.deepEqual(slot(planOf({ once: [deadline('x', s)] })), []);
    assert.deepEqual(slot(planOf({ once: [deadline('a', s + 1, { what: 'A' })] }), { t: { ...DEFAULT_LEADS, ending: -1 } }), []);
  });

  test('ending: item texts, English texts, and the cap of three lines', () => {
    const entry = (fields) => planOf({ once: [deadline('d', s + HOUR, fields)] });
    const lines = (fields, patch) => (slot(entry(fields), patch)[0]?.note.body ?? '').split('\n').filter(Boolean);
    const kr = { r: 'kr' };
    const krPlan = (fields) => ({ ...planOf(), servers: { kr: { ...planOf().servers.tw, once: [deadline('d', s + HOUR, fields)] } } });
    const cases = [
      [{ list: ['A', 'B'], listEn: ['EA'], what: 'W' }, {}, ['A 5/1 21:00', 'B 5/1 21:00']],
      [{ list: [], what: 'W' }, {}, []], // an empty list gives no line
      [{ list: ['A', '', 'B'] }, {}, ['A 5/1 21:00', 'B 5/1 21:00']],
      [{ what: 'W', en: 'E' }, {}, ['W 5/1 21:00']],
      [{ en: 'E' }, {}, []],
      [{ list: ['1', '2', '3', '4', '5'] }, {}, ['1 5/1 21:00', '2 5/1 21:00', '3 5/1 21:00', '+2']],
    ];
    for (const [fields, patch, want] of cases) assert.deepEqual(lines(fields, patch), want, JSON.stringify(fields));
    const krLines = (fields, l) => slotNotes(krPlan(fields), prefsOf({ ...kr, l }), s)[0]?.note.body;
    assert.equal(krLines({ list: ['A'], listEn: ['EA'] }, 'en'), 'EA 5/1 21:00');
    assert.equal(krLines({ list: ['A'], listEn: ['EA'] }, 'ja'), 'EA 5/1 21:00');
    assert.equal(krLines({ list: ['A'], listEn: ['EA'] }, 'ko'), 'A 5/1 21:00');
    assert.equal(krLines({ list: ['A'], listEn: [] }, 'en'), 'A 5/1 21:00');
    assert.equal(krLines({ what: 'W', en: 'E' }, 'en'), 'E 5/1 21:00');
    assert.equal(krLines({ what: 'W', en: '' }, 'en'), 'W 5/1 21:00');
    assert.equal(krLines({ what: 'W', en: 'E' }, 'ko'), 'W 5/1 21:00');
    const five = slot(entry({ list: ['1', '2', '3', '4', '5'] }))[0];
    assert.equal(five.note.title, 'TW \u00b7 5 ending', 'n counts every line, not only those shown');
    const withMoreLines = planOf({ once: [deadline('d', s + HOUR, { list: ['1', '2', '3', '4'] })] }, { 'more.lines': '…{n}' });
    assert.equal(slot(withMoreLines)[0].note.body.split('\n')[3], '…1');
  });

  test('mission: left, total, need and spare', () => {
    // Game days (reset 05:00 in UTC+8) start at 21:00 UTC. The slot lies in game day "1 May" = G.
    const G = U('2024-04-30T21:00Z');
    const day = (n) => G + n * DAY; // start of game day G + n
    const daily = (need, fields = {}) => ({ from: day(-4) + HOUR, to: day(2) + HOUR, name: 'Ev', need, ...fields });
    // Began on game day G−4 ("10"), ends within game day G+2 ("16"), slot on G ("14"): left 3, total 7.
    const cases = [
      [5, 'Ev L3 N5 K2'],
      [7, 'Ev L3 N7 zero K0'],
      [9, 'Ev L3 N9 zero K0'],
      [6, 'Ev L3 N6 K1'],
      [null, 'Ev L3 open'],
      [undefined, 'Ev L3 open'],
    ];
    for (const [need, line] of cases) {
      const got = slot(planOf({ dailies: [daily(need)] }), { t: { ...DEFAULT_LEADS, ending: -1, digest: -1 } });
      assert.deepEqual(got, [{
        k: `tw:mission:${s}`, type: 'mission', note: { title: 'TW \u00b7 1 running', body: line, tag: 'tw-mission', url: '/en/tw/' },
      }], String(need));
    }
  });

  test('mission: running dailies, to-do text, the cap of four lines, English names', () => {
    const running = (i, fields = {}) => ({ from: s - DAY, to: s + 3 * DAY, name: `N${i}`, en: `E${i}`, ...fields });
    const body = (dailies, patch = {}, serverPatch = {}) =>
      slot(planOf({ dailies, ...serverPatch }), { t: { ...DEFAULT_LEADS, ending: -1, digest: -1 }, ...patch })[0]?.note.body;
    assert.equal(body([running(1, { todo: 'Do it', todoEn: 'Do it (en)' })]), 'Do it\nN1 L4 open');
    assert.equal(body([running(1, { todo: '' })]), 'N1 L4 open');
    assert.equal(body([running(1, { todo: 'T1' }), running(2, { todo: 'T2' })]), 'N1 L4 open\nN2 L4 open', 'several: no to-do');
    assert.equal(body([1, 2, 3, 4, 5, 6].map((i) => running(i))), 'N1 L4 open\nN2 L4 open\nN3 L4 open\nN4 L4 open\n+2');
    assert.equal(slot(planOf({ dailies: [1, 2, 3, 4, 5, 6].map((i) => running(i)) }))[0].note.title, 'TW \u00b7 6 running');
    const notRunning = [
      running(1, { from: undefined }), running(2, { to: undefined }), running(3, { from: s + 1 }), running(4, { to: s }),
    ];
    assert.equal(body(notRunning), undefined);
    assert.equal(body([running(1, { from: s, to: s + 1 })]), 'N1 L1 open', 'from is inclusive');
    assert.equal(body([]), undefined, 'an empty dailies list: no mission summary');
    assert.equal(body([running(1)], { t: { ...DEFAULT_LEADS, ending: -1, digest: -1, mission: -1 } }), undefined);
    // English names and to-do texts with l "en" and r "kr" (and any l but "ko").
    const kr = (l) => {
      const plan = { ...planOf(), servers: { kr: { ...planOf().servers.tw, dailies: [running(1, { todo: 'T', todoEn: 'TE' })], eventsHref: { en: '/en/ev/' } } } };
      return slotNotes(plan, prefsOf({ r: 'kr', l, t: { ...DEFAULT_LEADS, ending: -1, digest: -1 } }), s)[0].note;
    };
    assert.deepEqual([kr('en').body, kr('ja').body, kr('ko').body], ['TE\nE1 L4 open', 'TE\nE1 L4 open', 'T\nN1 L4 open']);
    assert.equal(kr('en').url, '/en/ev/');
    assert.equal(kr('ko').url, undefined, 'eventsHref and href both lack "ko"');
    assert.equal(body([running(1, { todo: 'T', todoEn: 'TE' })], { l: 'en' }), 'T\nN1 L4 open', 'l "en" with r "tw": no English texts');
  });

  test('digest: the items of the content day', () => {
    const digest = {
      lang: 'ja',
      items: [
        { day: '2024-05-01', title: 'One', url: '/ja/news/1' },
        { day: '2024-05-02', title: 'Two', url: '/ja/news/2' },
        { day: '2024-05-02', title: 'Three', url: '/ja/news/3' },
      ],
    };
    const only = { t: { ...DEFAULT_LEADS, ending: -1, mission: -1 }, l: 'ja' };
    assert.deepEqual(slotNotes(planOf(), prefsOf(only), s, digest), [{
      k: 'ja:digest:2024-05-01', type: 'digest', note: { title: '1 news', body: 'One', tag: 'ja-digest', url: '/ja/news/1' },
    }]);
    const late = U('2024-05-01T22:05Z'); // content day 2024-05-02
    assert.deepEqual(slotNotes(planOf(), prefsOf(only), late, digest), [{
      k: 'ja:digest:2024-05-02', type: 'digest', note: { title: '2 news', body: 'Two\nThree', tag: 'ja-digest', url: '/ja/alerts/#new' },
    }]);
    assert.equal(slotNotes(planOf(), prefsOf({ ...only, l: 'zh-TW' }), late, digest)[0].note.url, '/alerts/#new');
    assert.equal(slotNotes(planOf(), prefsOf(only), late - 1, digest)[0].k, 'ja:digest:2024-05-01', 'the key names the content day');
    const many = { lang: 'en', items: ['a', 'b', 'c', 'd', 'e'].map((title) => ({ day: '2024-05-01', title })) };
    assert.equal(slotNotes(planOf(), prefsOf(only), s, many)[0].note.body, 'a\nb\nc\n+2');
    const none = [undefined, null, { lang: 'en' }, { lang: 'en', items: [] }, { lang: 'en', items: [{ day: '2024-04-30', title: 'x' }] }];
    for (const d of none) assert.deepEqual(slotNotes(planOf(), prefsOf(only), s, d), [], JSON.stringify(d));
    assert.deepEqual(slotNotes(planOf(), prefsOf({ ...only, t: { ...DEFAULT_LEADS, ending: -1, mission: -1, digest: -1 } }), s, digest), []);
    assert.throws(() => slotNotes(planOf({}, { 'digest.title': undefined }), prefsOf(only), s, digest), /digest\.title/);
  });

  test('muted, or no record for the server: no summaries', () => {
    const plan = planOf({ once: [deadline('a', s + 1, { what: 'A' })], dailies: [{ from: s - 1, to: s + 1, name: 'D' }] });
    const digest = { lang: 'en', items: [{ day: '2024-05-01', title: 'x' }] };
    assert.equal(slotNotes(plan, prefsOf(), s, digest).length, 3);
    assert.deepEqual(slotNotes(plan, prefsOf({ m: true }), s, digest), []);
    assert.deepEqual(slotNotes(plan, prefsOf({ r: 'jp' }), s, digest), []);
    assert.deepEqual(slotNotes(plan, prefsOf(), s, digest).map((n) => n.type), ['ending', 'mission', 'digest']);
  });

  test('summaries: required fields and texts', () => {
    const plan = (serverPatch, copyPatch) => planOf({
      once: [deadline('a', s + 1, { what: 'A' })], dailies: [{ from: s - DAY, to: s + 3 * DAY, name: 'D', need: 1 }], ...serverPatch,
    }, copyPatch);
    const fails = [
      [{ once: undefined }, {}, /once/], [{ href: undefined }, {}, /href/], [{ reset: undefined }, {}, /reset/],
      [{}, { 'ending.item': undefined }, /ending\.item/], [{}, { 'ending.title': undefined }, /ending\.title/],
      [{}, { 'mission.title': undefined }, /mission\.title/], [{}, { 'mission.line': undefined }, /mission\.line/],
    ];
    for (const [sp, cp, message] of fails) assert.throws(() => slotNotes(plan(sp, cp), prefsOf(), s), message);
    // A text that is not needed is not required.
    assert.equal(slotNotes(plan({}, { 'mission.line0': undefined, 'mission.lineOpen': undefined }), prefsOf(), s).length, 2);
    // Without a usable tz or reset hour, the summaries that count in them are skipped.
    assert.deepEqual(slotNotes(plan({ tz: null }), prefsOf(), s), []);
    assert.deepEqual(slotNotes(plan({ reset: { hour: 'x' } }), prefsOf(), s).map((n) => n.type), ['ending']);
  });
});

// ---------------------------------------------------------------------------------------------
describe('the fixture schedule and digest (tests/fixtures)', () => {
  const plan = loadFixture('plan.json');
  const digest = loadFixture('digest.en.json');

  test('the fixture is a complete version-1 schedule', () => {
    assert.equal(plan.v, 1);
    assert.deepEqual(Object.keys(plan.servers), SERVERS);
    assert.deepEqual(Object.keys(plan.copy).sort(), [...LANGS].sort());
    const needed = ['u.m', 'u.h', 'u.d', 'maint.now', 'maint.soon', 'maint.until', 'boss.pre', 'abyss.est', 'ending.title',
      'ending.item', 'mission.title', 'mission.line', 'mission.line0', 'mission.lineOpen', 'digest.title', 'ui.atTime', 'ui.leadFmt'];
    for (const lang of LANGS) {
      for (const key of needed) assert.equal(typeof plan.copy[lang][key], 'string', `${lang} ${key}`);
      for (const code of SERVERS) assert.equal(typeof plan.copy[lang][`srv.${code}`], 'string', `${lang} srv.${code}`);
      for (const type of TYPES) assert.equal(typeof plan.copy[lang][`ui.type.${type}`], 'string', `${lang} ui.type.${type}`);
    }
    assert.equal(digest.lang, 'en');
  });

  // The panel's recompute at 2024-05-01 03:00 UTC, for each locale.
  function recompute(locale, server, offset, now = U('2024-05-01T03:00Z')) {
    const prefs = sanitizePrefs(null, { ...defaultPrefs(server, locale, offset), q: null });
    const from = now;
    const to = now + 6 * HOUR;
    const notes = wantedBetween(plan, prefs, from, to).map((due) => {
      const texts = noteFor(plan, due, prefs.l);
      return { fireAt: due.fireAt, title: texts.title, body: texts.body, key: due.k };
    });
    for (const at of slotsBetween(prefs, from, to)) {
      for (const sn of slotNotes(plan, prefs, at, digest)) notes.push({ fireAt: at, title: sn.note.title, body: sn.note.body, key: sn.k });
    }
    return notes.sort((a, b) => a.fireAt - b.fireAt);
  }

  test('zh-TW on the tw server', () => {
    const notes = recompute('zh-TW', 'tw', 480);
    assert.deepEqual(notes.slice(0, 2), [
      { fireAt: U('2024-05-01T03:50Z'), title: '台服 · 世界首領', body: '世界首領 台灣時間 12:00 現身，快集合隊伍！', key: 'tw:boss:1714536000000@10' },
      { fireAt: U('2024-05-01T03:55Z'), title: '台服 · 結界 12:00', body: '結界活動將在 5 分鐘後開始。', key: 'tw:ward:1714536000000@5' },
    ]);
    const maint = notes.find((n) => n.key === 'tw:maint:1714543200000:m12@30');
    assert.equal(maint.body, '30 分鐘後維護：例行維護。預計 16:00 結束。');
    const update = notes.find((n) => n.key.startsWith('tw:update:'));
    assert.equal(update.body, '版本 3.2「潮汐之歌」 — 更新已上線。');
    assert.equal(new Set(notes.map((n) => n.key)).size, notes.length, 'keys are unique');
    assert.ok(notes.every((n) => n.fireAt >= U('2024-05-01T03:00Z') && n.fireAt < U('2024-05-01T09:00Z')));
  });

  test('the daily slot at 12:00 local with every summary', () => {
    const prefs = { ...sanitizePrefs(null, { ...defaultPrefs('tw', 'en', 480), q: null }), h: 12 };
    const at = slotsBetween(prefs, U('2024-05-01T00:00Z'), U('2024-05-02T00:00Z'));
    assert.deepEqual(at, [U('2024-05-01T04:00Z')]);
    const notes = slotNotes(plan, prefs, at[0], digest);
    assert.deepEqual(notes.map((n) => [n.k, n.note.title, n.note.url]), [
      ['tw:ending:1714536000000', 'Taiwan · 3 ending within 24 h', '/en/tavrin/latest/'],
      ['tw:mission:1714536000000', 'Taiwan · 2 running events', '/en/tavrin/events/'],
      ['en:digest:2024-05-01', "Today's news: 1", '/en/news/spring-festival-last-day/'],
    ]);
    assert.equal(notes[0].note.body, '春季慶典 兌換商店: 5/1 23:59\n春季慶典 限定禮包: 5/1 23:59\n春季慶典 排行獎勵: 5/1 23:59');
    // l "en" with r "tw": the English copy, but the entries' own names.
    assert.equal(notes[1].note.body, '每日簽到: 8 days left, 4 to spare (10 needed)\n尋寶任務: 5 days left');
  });

  test('en on the kr server: English texts and estimated openings', () => {
    const notes = recompute('en', 'kr', 0);
    assert.deepEqual(notes.map((n) => n.key), [
      'kr:abyss:1714537800000@15', 'kr:swap:1714539600000@3', 'kr:abyss:1714548600000@15', 'kr:swap:1714554000000@3',
    ]);
    assert.equal(notes[0].body, 'The abyss opens in 15 min, at 13:30 KST. (estimated time)');
    const prefs = { ...sanitizePrefs(null, { ...defaultPrefs('kr', 'en', 540), q: null }), h: 20 };
    const [ending, mission] = slotNotes(plan, prefs, U('2024-05-01T11:00Z'), digest);
    assert.equal(ending.note.body, 'Spring attendance: 5/1 23:59\nSpring shop: 5/1 23:59');
    assert.equal(mission.note.body,
      'Spring attendance: 8 days left, 7 to spare (7 needed)\nBoss rush: 2 days left, take part every day (3 needed)\nFishing contest: 6 days left');
  });
});
