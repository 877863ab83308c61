#!/usr/bin/env node
// Benchmark of the panel's recompute: the alert engine (frontend/src/alerts.js) alone, then the
// panel's whole recompute (frontend/src/flow.js).
//
//   node scripts/bench-alerts.mjs [--rounds N] [--per-round N]
//
// One engine recompute is what the panel computes every 15 minutes: wantedBetween
// for the window [now − 5 min, now + 6 h), noteFor for every result, slotNotes at every daily slot
// of the window, the quiet-hours filter and the sort. The panel's recompute adds what the page
// does around it: the schedule and digest read back from their local-storage caches (JSON text,
// fresh, so no request), the preferences from the settings, and the list handed to a bridge that
// writes it as JSON text, as the page bridge does. The schedule is large and realistic: the
// three servers of tests/fixtures/plan.json with their hourly, periodic and abyss events, each
// given hundreds of one-off entries and dozens of running dailies over two months, and a digest
// with a few items a day. "now" steps through one day in 15-minute recomputes, for each of the
// four locales, so windows with and without a daily slot are both measured.
//
// This is a command, not a test: it asserts nothing about time. It prints the median time per
// recompute of each round and the median and spread over the rounds.
import { readFileSync } from 'node:fs';
import os from 'node:os';
import { performance } from 'node:perf_hooks';

import {
  defaultPrefs, sanitizePrefs, wantedBetween, noteFor, slotsBetween, slotNotes, inQuietHours,
} from '../frontend/src/alerts.js';
import { createFlow } from '../frontend/src/flow.js';

const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const LOOKBACK_MS = 5 * MIN;
const HORIZON_MS = 6 * HOUR;
const RECOMPUTE_MS = 15 * MIN;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  if (i < 0) return fallback;
  const n = Number(process.argv[i + 1]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${name} takes a positive whole number`);
  return n;
}
const ROUNDS = option('--rounds', 7);
const PER_ROUND = option('--per-round', 2); // passes over the day's 96 recomputes × 4 locales

// A small deterministic pseudo-random generator (mulberry32), so every run measures the same schedule.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const START = Date.parse('2024-05-01T00:00:00Z');

function buildPlan() {
  const plan = JSON.parse(readFileSync(new URL('../tests/fixtures/plan.json', import.meta.url), 'utf8'));
  const random = rng(20240501);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const minuteIn = (fromDay, toDay) => START + Math.floor((fromDay + random() * (toDay - fromDay)) * DAY / MIN) * MIN;
  for (const [code, server] of Object.entries(plan.servers)) {
    const once = [];
    for (let i = 0; i < 400; i++) {
      const t = pick(['maint', 'update', 'deadline', 'deadline', 'deadline']);
      const at = minuteIn(-30, 30);
      const entry = { id: `${code}${i}`, t, at, what: `${t} ${i}`, en: `${t} ${i} (en)` };
      if (t === 'maint') entry.end = at + (1 + Math.floor(random() * 4)) * HOUR;
      if (t !== 'maint' && random() < 0.3) entry.more = 1 + Math.floor(random() * 4);
      if (t === 'deadline' && random() < 0.5) {
        entry.list = Array.from({ length: 1 + Math.floor(random() * 5) }, (_, k) => `${entry.what} item ${k}`);
        entry.listEn = entry.list.map((x) => `${x} (en)`);
      }
      once.push(entry);
    }
    server.once = [...server.once, ...once];
    const dailies = [];
    for (let i = 0; i < 40; i++) {
      const from = minuteIn(-20, 5);
      dailies.push({
        from, to: from + (3 + Math.floor(random() * 18)) * DAY, name: `daily ${code} ${i}`, en: `daily ${i} (en)`,
        need: random() < 0.3 ? null : 1 + Math.floor(random() * 10), todo: `todo ${i}`,
      });
    }
    server.dailies = [...server.dailies, ...dailies];
    if (server.abyss) {
      const P = server.abyss.periodMin * MIN;
      server.abyss.windows = Array.from({ length: Math.floor(60 * DAY / P) }, (_, k) => START - 30 * DAY + k * P + 10 * MIN);
    }
  }
  return plan;
}

function buildDigest() {
  const items = [];
  for (let d = -30; d < 30; d++) {
    const day = new Date(START + d * DAY).toISOString().slice(0, 10);
    for (let k = 0; k < 1 + (d & 3); k++) items.push({ day, title: `News ${day} #${k}`, url: `/en/news/${day}-${k}/` });
  }
  return { lang: 'en', items };
}

const LOCALES = [['zh-TW', 'tw', 480], ['ja', 'jp', 540], ['ko', 'kr', 540], ['en', 'kr', 540]];

/** One recompute of the panel, returns the number of notes. */
function recompute(plan, digest, prefs, now) {
  const from = now - LOOKBACK_MS;
  const to = now + HORIZON_MS;
  const notes = [];
  for (const due of wantedBetween(plan, prefs, from, to)) {
    const texts = noteFor(plan, due, prefs.l);
    notes.push({ fireAt: due.fireAt, title: texts.title, body: texts.body, key: due.k });
  }
  for (const at of slotsBetween(prefs, from, to)) {
    for (const sn of slotNotes(plan, prefs, at, digest)) {
      notes.push({ fireAt: at, title: sn.note.title, body: sn.note.body, key: sn.k });
    }
  }
  const kept = prefs.q ? notes.filter((n) => !inQuietHours(prefs, n.fireAt)) : notes;
  kept.sort((a, b) => a.fireAt - b.fireAt);
  return kept.length;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const us = (ms) => `${(ms * 1000).toFixed(1)} µs`;

const plan = buildPlan();
const digest = buildDigest();
// Every type on (the defaults), quiet hours 00 to 08 so the filter runs too.
const prefsList = LOCALES.map(([l, r, z]) => sanitizePrefs({ q: [0, 8] }, { ...defaultPrefs(r, l, z), q: null }));
const nows = Array.from({ length: DAY / RECOMPUTE_MS }, (_, i) => START + i * RECOMPUTE_MS + 17_000);

const onceCount = Object.values(plan.servers).reduce((n, s) => n + s.once.length, 0);
const dailyCount = Object.values(plan.servers).reduce((n, s) => n + s.dailies.length, 0);
console.log(`schedule: ${Object.keys(plan.servers).length} servers, ${onceCount} once entries, ${dailyCount} dailies, `
  + `${JSON.stringify(plan).length} bytes; digest: ${digest.items.length} items`);
console.log(`machine: ${os.cpus()[0]?.model ?? 'unknown CPU'} (${os.cpus().length} threads), node ${process.version}, ${os.platform()} ${os.arch()}`);

/**
 * Times run(prefsIndex, now) over every locale and every 15 minutes of the day, ROUNDS times
 * PER_ROUND passes, after a warm-up; prints each round's median and returns the median of them.
 */
async function measure(name, run) {
  for (let i = 0; i < 3; i++) for (let p = 0; p < LOCALES.length; p++) for (const now of nows) await run(p, now);
  const roundMedians = [];
  const all = [];
  for (let round = 0; round < ROUNDS; round++) {
    const times = [];
    for (let pass = 0; pass < PER_ROUND; pass++) {
      for (let p = 0; p < LOCALES.length; p++) {
        for (const now of nows) {
          const t0 = performance.now();
          await run(p, now);
          times.push(performance.now() - t0);
        }
      }
    }
    const m = median(times);
    roundMedians.push(m);
    all.push(...times);
    console.log(`${name}, round ${round + 1}: median ${us(m)} per recompute over ${times.length} recomputes`);
  }
  const result = median(roundMedians);
  console.log(`${name}: median per recompute ${us(result)} (round medians ${us(Math.min(...roundMedians))} to `
    + `${us(Math.max(...roundMedians))}; all recomputes: p10 ${us(quantile(all, 0.1))}, p90 ${us(quantile(all, 0.9))}, `
    + `max ${us(Math.max(...all))})`);
  return result;
}

// The engine alone.
let noteCount = 0;
for (const prefs of prefsList) for (const now of nows) noteCount += recompute(plan, digest, prefs, now);
console.log(`notes per recompute: ${(noteCount / (prefsList.length * nows.length)).toFixed(1)} on average`);
const engine = await measure('engine', (p, now) => {
  recompute(plan, digest, prefsList[p], now);
});

// The panel's recompute, one page per locale, on a clock set to each "now" in turn. The
// computer's zone is that of the Japanese and Korean servers.
process.env.TZ = 'Asia/Seoul';
const FRESH = START + 10 * 365 * DAY; // a cache time in the future counts as fresh
const problems = [];
const pages = LOCALES.map(([locale]) => {
  const stored = new Map([
    ['tavrin.plan', JSON.stringify({ at: FRESH, plan })],
    [`tavrin.digest.${locale}`, JSON.stringify({ at: FRESH, d: { ...digest, lang: locale } })],
  ]);
  const flow = createFlow({
    bridge: {
      invoke: async (command, args) => JSON.parse(JSON.stringify(JSON.stringify({ cmd: command, payload: args }).length)),
      listen: async () => {},
    },
    fetch: async (url) => {
      problems.push(`request for ${url}`);
      throw new Error('no network in the benchmark');
    },
    storage: () => ({ getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => stored.set(key, value) }),
    navigator: { languages: [locale] },
    siteOrigin: 'https://bench.invalid',
    console: { error: (...args) => problems.push(args.join(' ')) },
  });
  flow.state.hostView = {
    settings: { locale, alwaysOnTop: true, opacity: 1, clickThrough: false, notify: true, alertPrefs: { q: [0, 8] } },
  };
  flow.state.firstRecompute = false;
  return flow;
});
const realNow = Date.now;
let clock = START;
Date.now = () => clock;
const panel = await measure('panel', async (p, now) => {
  clock = now;
  await pages[p].recomputeNotes();
});
Date.now = realNow;
if (problems.length > 0) throw new Error(`the panel's recompute went wrong: ${problems.slice(0, 3).join('; ')}`);
const upcoming = pages.reduce((n, flow) => n + flow.state.upcoming.length, 0) / pages.length;
console.log(`panel: ${upcoming.toFixed(1)} notes coming up after the last recompute, on average per locale`);
console.log(`panel recompute / engine alone: ${(panel / engine).toFixed(2)}`);
