// The panel's interface in a real browser engine (Chromium, through playwright-core), with a
// fake shell behind the page bridge and the website's documents served from the fixtures.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { startBrowser, SITE } from './support/browser.js';
import { createFakeShell, SHORTCUT_KEYS } from './support/fake_shell.js';
import { TEXTS } from '../../frontend/src/texts.js';
import { LOCALE_LABELS } from '../../frontend/src/ui.js';

const PLAN = JSON.parse(readFileSync(new URL('../fixtures/plan.json', import.meta.url), 'utf8'));
// Evaluated in the page: the lines of text as drawn.
const DRAWN_LINES = readFileSync(new URL('./support/drawn_lines.js', import.meta.url), 'utf8');
// Evaluated in the page: where the lines of each text break, as "before|after".
const LINE_BREAKS = readFileSync(new URL('./support/line_breaks.js', import.meta.url), 'utf8');
const DIGEST = JSON.parse(readFileSync(new URL('../fixtures/digest.en.json', import.meta.url), 'utf8'));
const SITE_DOCS = { '/alerts/plan.json': PLAN };
for (const lang of ['zh-TW', 'ja', 'ko', 'en']) SITE_DOCS[`/alerts/digest.${lang}.json`] = { ...DIGEST, lang };
const NOW = Date.parse('2024-05-01T10:00:00Z');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

/** Polls until pred() is truthy (it may be async) and returns its value. */
async function until(pred, what = 'a condition', timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await pred();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * Opens the panel on a fake shell; the test ends with a check that nothing went wrong in the page
 * beyond the console errors that `expected` (regular expressions) foresees.
 */
async function openPanel(t, shellOptions = {}, pageOptions = {}, expected = []) {
  const shell = createFakeShell(shellOptions);
  const opened = await browser.newPage(shell, { now: NOW, site: SITE_DOCS, ...pageOptions });
  t.after(async () => {
    const problems = (await opened.problems()).filter((p) => !expected.some((re) => re.test(p)));
    await opened.close();
    assert.deepEqual(problems, [], 'console errors, policy violations or stray requests');
  });
  return { shell, ...opened };
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const settingsWrites = (shell) => shell.callsOf('set_settings').map((a) => a.settings);

/** A debounced settings write goes out this long after the last change. */
const DEBOUNCE_MS = 120;

/**
 * Runs action and waits for exactly one more set_settings; returns the settings it wrote. The
 * page's clock stands still (openPanel), so a write that waits for a timer goes out only when the
 * clock runs: once the write is answered, the clock runs past the debounce, and any second write
 * would have been made by then.
 */
async function oneWrite({ page, shell, calls }, action) {
  const before = (await calls('set_settings')).length;
  await action();
  await until(async () => (await calls('set_settings'))[before], 'set_settings answered');
  await page.clock.runFor(DEBOUNCE_MS);
  assert.equal((await calls('set_settings')).length, before + 1, 'one write');
  const writes = settingsWrites(shell);
  assert.equal(writes.length, before + 1, 'one write');
  return writes.at(-1);
}

/** The entries of obj named by the keys of like. */
const pick = (obj, like) => Object.fromEntries(Object.keys(like).map((key) => [key, obj[key]]));

const SECTION_KEYS = ['secWindow', 'secNotify', 'secHotkeys', 'secUpdate', 'secAbout'];
const sectionTitles = (locale) => SECTION_KEYS.map((key) => TEXTS[key][locale]);

// -------------------------------------------------------------------------------------------------
describe('first run', () => {
  test('speaks the browser language, preselects it, and the choice writes the locale', async (t) => {
    const panel = await openPanel(t, { settings: { locale: null } }, { languages: ['ja-JP', 'en'] });
    const { page, shell } = panel;
    const choices = page.locator('.pick button');
    await until(async () => (await choices.count()) === 4, 'four choices');
    assert.deepEqual(await choices.evaluateAll((bs) => bs.map((b) => [b.lang, b.className, b.type])), [
      ['zh-TW', 'choice', 'button'], ['ja', 'choice on', 'button'], ['ko', 'choice', 'button'], ['en', 'choice', 'button'],
    ]);
    assert.deepEqual(await choices.allTextContents(), Object.values(LOCALE_LABELS));
    assert.equal(await page.locator('.first h2').textContent(), TEXTS.pickTitle.ja);
    assert.equal(await page.locator('.first p.dim').textContent(), TEXTS.pickNote.ja);
    assert.equal(await page.locator('header small').textContent(), TEXTS.tagline.ja);
    assert.equal(await page.getAttribute('html', 'lang'), 'ja');
    assert.deepEqual(shell.callsOf('hint_locale'), [{ locale: 'ja' }]);
    assert.deepEqual(shell.callsOf('schedule_notes'), [{ notes: [] }]);

    const written = await oneWrite(panel, () => choices.nth(3).click());
    assert.equal(written.locale, 'en');
    await until(async () => (await page.locator('section').count()) === 5, 'the full panel');
    assert.deepEqual(await texts(page, 'section > h2'), sectionTitles('en'));
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    // The choice recomputes: the English reminders of the Korean server reach the shell.
    const notes = await until(() => shell.callsOf('schedule_notes').at(-1)?.notes.length > 0 && shell.callsOf('schedule_notes').at(-1).notes, 'notes');
    assert.ok(notes.every((n) => n.key.startsWith('kr:')));
  });
});

// -------------------------------------------------------------------------------------------------
describe('the panel', () => {
  test('every control writes the setting it names', async (t) => {
    const panel = await openPanel(t, { settings: { locale: 'en' } });
    const { page, shell, calls } = panel;
    await until(async () => (await page.locator('.types select').count()) > 0, 'the type rows');
    const row = (label) => page.locator('.row', { has: page.getByText(label, { exact: true }) });
    const prefs = (settings) => settings.alertPrefs;

    let written = await oneWrite(panel, () => row(TEXTS.onTop.en).locator('input').click());
    assert.equal(written.alwaysOnTop, false);

    written = await oneWrite(panel, () => row(TEXTS.clickThrough.en).locator('input').click());
    assert.equal(written.clickThrough, true);
    // The shell switched click-through and said so: the switch shows the live state.
    await until(() => row(TEXTS.clickThrough.en).locator('input').isChecked(), 'live click-through');

    // The opacity slider moved with less than the debounce between moves: one write once it has
    // rested for the debounce, and no render of the page.
    const slider = page.locator('.range input');
    await slider.evaluate(() => {
      window.__marker = document.querySelector('section');
    });
    const resting = (await calls('set_settings')).length;
    for (const value of ['90', '80', '70']) {
      await slider.evaluate((input, v) => {
        input.value = v;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, value);
      await page.clock.runFor(DEBOUNCE_MS - 1);
    }
    assert.equal((await calls('set_settings')).length, resting, 'no write while the slider moves');
    written = await oneWrite(panel, () => page.clock.runFor(1));
    assert.equal(written.opacity, 0.7);
    assert.equal(await page.locator('.range output').textContent(), '70%');
    assert.equal(await page.evaluate(() => window.__marker === document.querySelector('section')), true, 'not re-rendered');

    written = await oneWrite(panel, () => row(PLAN.copy.en['ui.type.boss']).locator('select').selectOption('30'));
    assert.equal(prefs(written).t.boss, 30);
    assert.deepEqual(Object.keys(prefs(written)), ['v', 'r', 'l', 't', 'q', 'h', 'm', 's', 'z']);

    written = await oneWrite(panel, () => row(TEXTS.dailyAt.en).locator('select').selectOption('7'));
    assert.equal(prefs(written).h, 7);

    written = await oneWrite(panel, () => row(TEXTS.quiet.en).locator('input').click());
    assert.deepEqual(prefs(written).q, [0, 8]);
    const from = row(TEXTS.from.en).locator('select');
    await until(() => from.isVisible(), 'the quiet hours');
    assert.deepEqual(await from.locator('option').allTextContents(), Array.from({ length: 24 }, (_, h) => `${String(h).padStart(2, '0')}:00`));
    // The hour the other end holds is refused: nothing is written and the stored hour shows again.
    const before = settingsWrites(shell).length;
    await from.selectOption('8');
    await until(async () => (await row(TEXTS.from.en).locator('select').inputValue()) === '0', 'the refused hour undone');
    assert.equal(settingsWrites(shell).length, before);
    written = await oneWrite(panel, () => row(TEXTS.from.en).locator('select').selectOption('22'));
    assert.deepEqual(prefs(written).q, [22, 8]);

    written = await oneWrite(panel, () => row(TEXTS.locale.en).locator('select').selectOption('ko'));
    assert.equal(written.locale, 'ko');
    await until(async () => (await page.getAttribute('html', 'lang')) === 'ko', 'Korean');
    assert.deepEqual(await texts(page, 'section > h2'), sectionTitles('ko'));

    written = await oneWrite(panel, () => row(TEXTS.notify.ko).locator('input').click());
    assert.equal(written.notify, false);
    await until(async () => (await page.locator('.types').count()) === 0, 'the type rows hidden');
    assert.deepEqual(shell.callsOf('schedule_notes').at(-1), { notes: [] });
  });

  test('buttons call their commands', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' } });
    await until(() => page.getByText(TEXTS.test.en).isVisible(), 'the test button');
    await page.getByText(TEXTS.test.en).click();
    await page.getByText(TEXTS.showWindow.en).click();
    await page.getByText(TEXTS.siteLink.en).click();
    await page.getByText(TEXTS.privacyLink.en).click();
    await until(() => shell.opened.length === 2, 'two links opened');
    assert.deepEqual(shell.shown, [{ title: 'Corvel Tavrin', body: TEXTS.testBody.en }]);
    assert.equal(shell.callsOf('show_tavrin_window').length, 1);
    assert.deepEqual(shell.opened, [`${SITE}/en/`, `${SITE}/en/privacy/`]);
    assert.equal(settingsWrites(shell).length, 0);
  });

  test('the type rows follow the server and the schedule copy', async (t) => {
    const rowsOf = (page) => page.locator('.types .row').evaluateAll((rows) => rows.map((r) => {
      const select = r.querySelector('select');
      return [r.querySelector('.txt > span').textContent, select.disabled, select.value, r.querySelector('small')?.textContent ?? null];
    }));
    await t.test('Japanese server: no ward, swap and abyss disabled with the copy note', async (st) => {
      const { page } = await openPanel(st, { settings: { locale: 'ja' } });
      await until(async () => (await page.locator('.types .row').count()) > 0, 'rows');
      const copy = PLAN.copy.ja;
      const rows = await rowsOf(page);
      assert.deepEqual(rows.map((r) => r[0]), ['boss', 'abyss', 'swap', 'daily', 'weekly', 'maint', 'update', 'deadline', 'ending', 'mission', 'digest']
        .map((type) => copy['ui.type.' + type]));
      assert.deepEqual(rows.find((r) => r[0] === copy['ui.type.swap']).slice(1), [true, '-1', copy['ui.na.swap']]);
      assert.deepEqual(rows.find((r) => r[0] === copy['ui.type.abyss']).slice(1), [true, '-1', copy['ui.na.abyss.jp']]);
      // Leads: off, the copy's "at the time", then the copy's format around the lead text.
      const boss = page.locator('.types .row').first().locator('option');
      assert.deepEqual((await boss.allTextContents()).slice(0, 3), [TEXTS.off.ja, copy['ui.atTime'], copy['ui.leadFmt'].replace('{lead}', copy['u.m'].replace('{n}', '5'))]);
    });
    await t.test('a schedule without a copy for the language or English', async (st) => {
      const plan = { ...PLAN, copy: {} };
      // The reminders cannot be worded without a copy: that recompute fails and says so.
      const { page } = await openPanel(st, { settings: { locale: 'zh-TW' } }, { site: { '/alerts/plan.json': plan } },
        [/recompute failed: Error: alerts: the schedule has no copy/]);
      await until(async () => (await page.locator('.types .row').count()) > 0, 'rows');
      const rows = await rowsOf(page);
      assert.deepEqual(rows.map((r) => r[0]), ['boss', 'abyss', 'ward', 'swap', 'daily', 'weekly', 'maint', 'update', 'deadline']);
      const boss = page.locator('.types .row').first().locator('option');
      assert.deepEqual(await boss.allTextContents(), [TEXTS.off['zh-TW'], TEXTS.on['zh-TW'], '5', '10', '15', '30']);
      // No summary type is offered, yet they are on: the daily hour still shows.
      assert.equal(await page.locator('.row', { has: page.getByText(TEXTS.dailyAt['zh-TW'], { exact: true }) }).count(), 1);
    });
    await t.test('a server the schedule lacks: no type rows at all', async (st) => {
      const plan = { ...PLAN, servers: { tw: PLAN.servers.tw } };
      const { page } = await openPanel(st, { settings: { locale: 'en' } }, { site: { '/alerts/plan.json': plan } });
      await until(() => page.getByText(TEXTS.dailyAt.en, { exact: true }).isVisible(), 'the daily hour');
      assert.equal(await page.locator('.types .row').count(), 0);
    });
  });

  test('coming up: the first four notes on the computer clock, or "none"', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' } }, { timezoneId: 'Asia/Seoul' });
    const items = page.locator('ol.next li');
    await until(async () => (await items.count()) === 4, 'four entries');
    const sent = shell.callsOf('schedule_notes').at(-1).notes;
    const clock = (ms) => new Date(ms + 9 * 3600000).toISOString().slice(11, 16);
    assert.deepEqual(await items.evaluateAll((lis) => lis.map((li) => [li.querySelector('b').textContent, li.querySelector('span').textContent])),
      sent.slice(0, 4).map((n) => [clock(n.fireAt), n.title]));

    await t.test('no note', async (st) => {
      const empty = { ...PLAN, servers: { kr: { ...PLAN.servers.kr, boss: null, swap: null, abyss: null, once: [], dailies: [], reset: { hour: 6 } } } };
      const quiet = await openPanel(st, { settings: { locale: 'en', alertPrefs: { t: { daily: -1, digest: -1 } } } }, { site: { '/alerts/plan.json': empty } });
      await until(async () => (await quiet.page.locator('ol.next li.dim').count()) === 1, 'the empty list');
      assert.equal(await quiet.page.locator('ol.next li').textContent(), TEXTS.none.en);
    });
  });

  test('coming up: an entry leaves the list once its time has passed, with no recompute', async (t) => {
    // The first recompute at 10:05 lists the 10:15 note first; the next recompute is due at 10:20.
    const start = NOW + 5 * 60000;
    const { page, shell, siteHits } = await openPanel(t, { settings: { locale: 'en' } }, { now: start });
    const items = page.locator('ol.next li');
    await until(async () => (await items.count()) === 4, 'four entries');
    const sent = shell.callsOf('schedule_notes');
    assert.equal(sent.length, 1);
    const notes = sent[0].notes.filter((n) => n.fireAt >= start);
    assert.ok(notes.length >= 4 && notes[0].fireAt === NOW + 15 * 60000, JSON.stringify(notes));
    const shown = () => items.evaluateAll((lis) => lis.map((li) => li.querySelector('span').textContent));
    const asked = siteHits.length;

    // Up to its time the entry stays; just after, it is gone and the later ones move up.
    await page.clock.runFor(notes[0].fireAt - start);
    assert.deepEqual(await shown(), notes.slice(0, 4).map((n) => n.title));
    await page.clock.runFor(1);
    const later = notes.slice(1, 5).map((n) => n.title);
    await until(async () => JSON.stringify(await shown()) === JSON.stringify(later), 'the passed entry to leave', 5000);
    assert.equal(shell.callsOf('schedule_notes').length, 1, 'no recompute');
    assert.equal(siteHits.length, asked, 'no request');
  });

  test('the schedule: loading, then a failure with Retry that asks again', async (t) => {
    const site = {};
    const { page, siteHits } = await openPanel(t, { settings: { locale: 'en' } }, { site });
    const warning = page.locator('section p.warn');
    await until(() => warning.isVisible(), 'the error');
    assert.match(await warning.textContent(), new RegExp(`^${TEXTS.planError.en} ${TEXTS.retry.en}$`));
    assert.equal(await page.locator('.types').count(), 0);
    site['/alerts/plan.json'] = PLAN;
    const asked = siteHits.length;
    await warning.locator('button.link').click();
    await until(async () => (await page.locator('.types .row').count()) > 0, 'the rows after Retry');
    assert.ok(siteHits.slice(asked).includes('/alerts/plan.json'));
  });

  test('hotkeys: both shortcuts, and a warning under one that is taken', async (t) => {
    const { page } = await openPanel(t, { settings: { locale: 'en' }, shortcutErrors: ['toggle'], platform: 'macos' });
    await until(() => page.locator('dl.keys').isVisible(), 'the hotkeys');
    assert.deepEqual(await texts(page, 'dl.keys kbd'), ['⌘⇧M', '⌘⇧L']);
    assert.deepEqual(await texts(page, 'dl.keys dd'), [TEXTS.hkToggle.en + TEXTS.hkTaken.en, TEXTS.hkClick.en]);
    assert.equal(await page.locator('dl.keys small.warn').count(), 1);
    const hint = await page.locator('.row', { has: page.getByText(TEXTS.clickThrough.en, { exact: true }) }).locator('small').textContent();
    assert.equal(hint, TEXTS.clickThroughHint.en.replace('{key}', '⌘⇧L'));
  });

  test('a desktop that allows none of it (Wayland alone): the panel says so in every locale', async (t) => {
    const { page, shell } = await openPanel(t, {
      settings: { locale: 'en' }, shortcutErrors: ['toggle', 'clickThrough'], desktopLimits: ['onTop', 'place', 'shortcuts'],
    });
    await until(async () => (await page.locator('section').count()) === 5, 'the panel');
    for (const locale of ['zh-TW', 'ja', 'ko', 'en']) {
      shell.settings.locale = locale;
      shell.emit('tavrin://settings', shell.view());
      await until(async () => (await page.getAttribute('html', 'lang')) === locale, locale);
      const windowSection = page.locator('section').first();
      // Japanese texts carry <wbr> between phrases; the text content is the same.
      assert.deepEqual(await texts(windowSection, 'li'), [TEXTS.deskOnTop[locale], TEXTS.deskPlace[locale], TEXTS.deskKeys[locale]], locale);
      assert.deepEqual(await texts(windowSection, 'p.warn'), [TEXTS.deskLimits[locale]], locale);
      assert.ok((await texts(windowSection, 'p.dim')).includes(TEXTS.deskHow[locale]), locale);
      // The shortcuts are refused for what the desktop is, not for another app.
      assert.deepEqual(await texts(page, 'dl.keys small.warn'), [TEXTS.hkDesktop[locale], TEXTS.hkDesktop[locale]], locale);
    }

    await t.test('only what this desktop refuses is named; on X11 nothing is', async (st) => {
      const some = await openPanel(st, { settings: { locale: 'en' }, desktopLimits: ['place'] });
      await until(async () => (await some.page.locator('section').count()) === 5, 'the panel');
      assert.deepEqual(await texts(some.page.locator('section').first(), 'li'), [TEXTS.deskPlace.en]);
      const x11 = await openPanel(st, { settings: { locale: 'en' } });
      await until(async () => (await x11.page.locator('section').count()) === 5, 'the panel');
      assert.equal(await x11.page.locator('section').first().locator('li, p.warn').count(), 0);
      assert.doesNotMatch(await x11.page.locator('main').textContent(), /Wayland/);
    });
  });

  test('on Linux every text names the keys as the desktop does, in every locale', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' } });
    await until(async () => (await page.locator('section').count()) === 5, 'the panel');
    const { toggle, clickThrough } = SHORTCUT_KEYS.linux;
    for (const locale of ['zh-TW', 'ja', 'ko', 'en']) {
      shell.settings.locale = locale;
      shell.emit('tavrin://settings', shell.view());
      await until(async () => (await page.getAttribute('html', 'lang')) === locale, locale);
      assert.deepEqual(await texts(page, 'dl.keys kbd'), [toggle, clickThrough]);
      const hint = page.locator('.row', { has: page.getByText(TEXTS.clickThrough[locale], { exact: true }) }).locator('small');
      assert.equal(await hint.textContent(), TEXTS.clickThroughHint[locale].replace('{key}', clickThrough));
      assert.doesNotMatch(await page.locator('main').textContent(), /[⌘⇧]/, locale);
    }
  });
});

// -------------------------------------------------------------------------------------------------
describe('a later write brings the user\'s values back', () => {
  const moveSlider = (page, value) => page.locator('.range input').evaluate((input, v) => {
    input.value = v;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  const answered = async (calls, n) => until(async () => (await calls('set_settings'))[n - 1] === true, `write ${n} answered`);
  const sent = async (calls, n) => until(async () => (await calls('set_settings')).length === n, `write ${n} sent`);
  const onTop = (page) => page.locator('#control-onTop');

  // Each case ends with the slider at 55 % waiting for its write, after a view that does not
  // know it yet has arrived.
  const cases = {
    'the answer of the slider\'s own earlier write': async ({ page, shell, calls }) => {
      await moveSlider(page, '60');
      await page.clock.runFor(DEBOUNCE_MS);
      await sent(calls, 1);
      await moveSlider(page, '55');
      shell.releaseWrite();
      await answered(calls, 1);
      return { opacity: 0.6 };
    },
    'the answer of a switch\'s write': async ({ page, shell, calls }) => {
      await onTop(page).click();
      await sent(calls, 1);
      await moveSlider(page, '55');
      shell.releaseWrite();
      await answered(calls, 1);
      return { alwaysOnTop: false, opacity: 1 };
    },
    'a settings event from the shell': async ({ page, shell }) => {
      await moveSlider(page, '55');
      // The click-through shortcut: the shell says so with its whole view.
      shell.clickThrough = true;
      shell.settings.clickThrough = true;
      shell.emit('tavrin://settings', shell.view());
      await until(() => page.locator('#control-clickThrough').isChecked(), 'the event rendered');
      return null;
    },
  };

  for (const [name, arrange] of Object.entries(cases)) {
    test(name, async (t) => {
      const panel = await openPanel(t, { settings: { locale: 'en' } });
      const { page, shell, calls } = panel;
      await until(async () => (await page.locator('.types .row').count()) > 0, 'the panel');
      shell.holdWrites = true;
      const first = await arrange(panel);
      const earlier = settingsWrites(shell);
      if (first !== null) assert.deepEqual(pick(earlier[0], first), first, 'the earlier write');
      const n = earlier.length + 1;
      await page.clock.runFor(DEBOUNCE_MS);
      await sent(calls, n);
      shell.releaseWrite();
      await answered(calls, n);
      assert.equal(settingsWrites(shell)[n - 1].opacity, 0.55, 'the pending write carries the slider');
      assert.equal(shell.settings.opacity, 0.55);
      if (name.includes('switch')) assert.equal(shell.settings.alwaysOnTop, false);
      if (name.includes('event')) assert.equal(shell.settings.clickThrough, true);
      assert.equal(await page.locator('.range output').textContent(), '55%');

      // The page's own state holds 55 % too: the next write and a full render show it.
      shell.holdWrites = false;
      const written = await oneWrite(panel, () => page.locator('#control-notify').click());
      assert.equal(written.opacity, 0.55);
      await until(async () => (await page.locator('#control-notify').isChecked()) === false, 'the render');
      assert.equal(await page.locator('.range input').inputValue(), '55');
    });
  }
});

// -------------------------------------------------------------------------------------------------
describe('updates', () => {
  test('the banner comes with the update event; install shows its busy state, then its failure', async (t) => {
    // The shell on Linux, with its updater: the section offers the check, not the download page.
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' } });
    await until(() => page.getByText(TEXTS.check.en).isVisible(), 'the check button');
    assert.equal(shell.platform, 'linux');
    assert.equal(await page.getByText(TEXTS.updateWhen.en).count(), 1);
    assert.equal(await page.getByText(TEXTS.version.en.replace('{v}', '0.1.0')).count(), 1);
    assert.equal(await page.getByText(TEXTS.linuxManual.en).count(), 0);
    assert.equal(await page.getByText(TEXTS.downloadPage.en).count(), 0);
    assert.equal(await page.locator('.banner').count(), 0);
    shell.emit('tavrin://update', '0.2.0');
    const banner = page.locator('.banner');
    await until(() => banner.isVisible(), 'the banner');
    assert.equal(await banner.locator('span').textContent(), TEXTS.available.en.replace('{v}', '0.2.0'));

    let fail;
    shell.installUpdate = () => new Promise((_, reject) => {
      fail = reject;
    });
    await banner.locator('button').click();
    await until(() => shell.callsOf('install_update').length === 1, 'install_update');
    await until(async () => (await banner.locator('button').textContent()) === TEXTS.installing.en, 'busy');
    assert.equal(await banner.locator('button').isDisabled(), true);
    const check = page.locator('section button.btn.ghost', { hasText: TEXTS.checking.en });
    assert.equal(await check.isDisabled(), true);
    fail('signature mismatch');
    const message = page.locator('section p.warn', { hasText: TEXTS.checkError.en });
    await until(() => message.isVisible(), 'the failure');
    assert.equal(await banner.locator('button').isDisabled(), false);
  });

  test('a check that finds nothing removes the banner and says so', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' }, update: '0.2.0' });
    await until(() => page.locator('.banner').isVisible(), 'the banner');
    shell.checkUpdate = async () => null;
    await page.getByText(TEXTS.check.en).click();
    await until(() => page.locator('p.dim', { hasText: TEXTS.latest.en }).isVisible(), 'latest');
    assert.equal(await page.locator('.banner').count(), 0);
    shell.checkUpdate = async () => {
      throw 'offline';
    };
    await page.getByText(TEXTS.check.en).click();
    await until(() => page.locator('p.warn', { hasText: TEXTS.checkError.en }).isVisible(), 'checkError');
    assert.equal(shell.callsOf('check_update').length, 2);
  });

  test('without an updater: the version and the download page, no check', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'ja' }, selfUpdate: false });
    const download = page.getByText(TEXTS.downloadPage.ja);
    await until(() => download.isVisible(), 'the download button');
    assert.equal(await page.getByText(TEXTS.check.ja).count(), 0);
    assert.equal(await page.getByText(TEXTS.linuxManual.ja).count(), 1);
    assert.equal(await page.getByText(TEXTS.version.ja.replace('{v}', '0.1.0')).count(), 1);
    await download.click();
    await until(() => shell.opened.length === 1, 'open_external');
    assert.deepEqual(shell.opened, [`${SITE}/ja/tavrin/download/`]);
  });

  test('without an updater: a failed install from the banner says so under the version', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' }, selfUpdate: false, update: '0.2.0' });
    const banner = page.locator('.banner');
    await until(() => banner.isVisible(), 'the banner');
    assert.equal(await page.locator('section p.warn').count(), 0);
    shell.installUpdate = async () => {
      throw 'the download was cut short';
    };
    await banner.locator('button').click();
    const message = page.locator('section p.warn', { hasText: TEXTS.checkError.en });
    await until(() => message.isVisible(), 'the failure');
    assert.equal(await banner.locator('button').isDisabled(), false);
  });
});

// -------------------------------------------------------------------------------------------------
describe('control names', () => {
  // The accessibility tree shows an element's id: the end-to-end tests and assistive tools tell
  // the controls apart by it, whatever the language.
  const controls = (page) => page.evaluate(() =>
    [...document.querySelectorAll('main button, main select, main input')].map((e) => e.id));

  test('each choice of the first run is named after its locale', async (t) => {
    const { page } = await openPanel(t, { settings: { locale: null } });
    await until(async () => (await page.locator('.pick button').count()) === 4, 'four choices');
    assert.deepEqual(await controls(page), ['control-choice-zh-TW', 'control-choice-ja', 'control-choice-ko', 'control-choice-en']);
  });

  test('every control of the full panel has a name of its own', async (t) => {
    for (const selfUpdate of [true, false]) {
      await t.test(selfUpdate ? 'updating itself' : 'without an updater', async (st) => {
        const panel = await openPanel(st, { settings: { locale: 'en' }, update: '0.2.0', selfUpdate });
        const { page } = panel;
        await until(async () => (await page.locator('.types .row').count()) > 0, 'the type rows');
        await oneWrite(panel, () => page.locator('#control-quiet').click());
        await until(async () => (await page.locator('#control-quietTo').count()) === 1, 'the quiet hours');
        const ids = await controls(page);
        assert.ok(ids.every((id) => /^control-[A-Za-z-]+$/.test(id)), ids.join(' '));
        assert.equal(new Set(ids).size, ids.length, ids.join(' '));
        const names = ids.map((id) => id.slice('control-'.length));
        const updates = selfUpdate ? 'check' : 'download';
        for (const name of ['install', 'showWindow', 'locale', 'onTop', 'opacity', 'clickThrough', 'notify',
          'type-update', 'type-maint', 'quiet', 'quietFrom', 'quietTo', 'test', updates, 'siteLink', 'privacyLink']) {
          assert.ok(names.includes(name), `no control named ${name}: ${names.join(' ')}`);
        }
        assert.deepEqual(names.slice(0, 6), ['install', 'showWindow', 'locale', 'onTop', 'opacity', 'clickThrough']);
      });
    }
  });
});

// -------------------------------------------------------------------------------------------------
describe('locale and look', () => {
  test('texts switch with the locale the shell announces', async (t) => {
    const { page, shell } = await openPanel(t, { settings: { locale: 'en' } });
    await until(async () => (await page.locator('section').count()) === 5, 'the panel');
    for (const locale of ['zh-TW', 'ja', 'ko', 'en']) {
      const sent = shell.callsOf('schedule_notes').length;
      shell.settings.locale = locale;
      shell.emit('tavrin://settings', shell.view());
      await until(async () => (await page.getAttribute('html', 'lang')) === locale, locale);
      assert.deepEqual(await texts(page, 'section > h2'), sectionTitles(locale));
      assert.equal(await page.locator('header small').textContent(), TEXTS.tagline[locale]);
      // Another locale recomputes the reminders in its language.
      await until(() => shell.callsOf('schedule_notes').length === sent + 1, `the recompute for ${locale}`);
    }
  });

  test('in every locale the selects of a section make one even column, and nothing spills over', async (t) => {
    // A schedule with a game update in ten minutes on every server, under a title with no place
    // to break.
    const long = 'Ｕ'.repeat(40) + 'U'.repeat(300);
    const plan = structuredClone(PLAN);
    for (const copy of Object.values(plan.copy)) copy['update.title'] = long;
    for (const server of Object.values(plan.servers)) {
      server.once = [...(server.once ?? []), { id: 'long', t: 'update', at: NOW + 600000, what: 'x', en: 'x' }];
    }
    const { page, shell } = await openPanel(t, { settings: { locale: 'en', alertPrefs: { v: 1, q: [22, 6] } } },
      { site: { ...SITE_DOCS, '/alerts/plan.json': plan } });
    await until(async () => (await page.locator('#control-quietTo').count()) === 1, 'the panel');
    for (const locale of ['zh-TW', 'ja', 'ko', 'en']) {
      shell.settings.locale = locale;
      shell.emit('tavrin://settings', shell.view());
      await until(async () => (await page.getAttribute('html', 'lang')) === locale, locale);
      await until(async () => (await page.locator('.types .row').count()) > 0, `the rows in ${locale}`);
      const look = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        return {
          sections: [...document.querySelectorAll('main > section')].map((section) =>
            [...section.querySelectorAll('select')].map((select) => {
              const box = select.getBoundingClientRect();
              return { id: select.id, width: box.width, right: box.right, row: select.closest('.row').getBoundingClientRect().right };
            })),
          overflow: document.documentElement.scrollWidth - width,
          outside: [...document.querySelectorAll('main *')]
            .filter((e) => e.getBoundingClientRect().right > width + 0.5).map((e) => e.outerHTML.slice(0, 60)),
          titles: [...document.querySelectorAll('ol.next li span')].map((e) => e.textContent),
        };
      });
      const [windowSelects, notifySelects] = look.sections;
      assert.equal(windowSelects.length, 1, locale);
      assert.ok(notifySelects.length >= 10, `${locale}: ${JSON.stringify(notifySelects)}`);
      const shown = `${locale}: ${JSON.stringify(notifySelects)}`;
      // Every select ends where its row ends, and those of the right-hand column (all but the
      // quiet hours' start, which sits in the left half row) share one width.
      assert.ok(notifySelects.every((s) => Math.abs(s.right - s.row) < 1), shown);
      const column = notifySelects.filter((s) => s.id !== 'control-quietFrom');
      const widths = column.map((s) => s.width);
      assert.ok(Math.max(...widths) - Math.min(...widths) < 1, shown);
      assert.equal(new Set(column.map((s) => Math.round(s.right))).size, 1, shown);
      // The start of the quiet hours keeps that width as far as its half row has room.
      const start = notifySelects.find((s) => s.id === 'control-quietFrom');
      assert.ok(start.width <= widths[0] + 0.5 && start.width > widths[0] * 0.9, shown);
      assert.ok(look.titles.some((title) => title.endsWith(long)), JSON.stringify(look.titles));
      assert.equal(look.overflow, 0, locale);
      assert.deepEqual(look.outside, [], locale);
    }
  });

  test('Japanese lines break between phrases: no line starts inside a word', async (t) => {
    const { page } = await openPanel(t, { settings: { locale: 'ja' }, update: '0.2.0' });
    await until(async () => (await page.locator('.types .row').count()) > 0, 'the panel');
    for (const width of [440, 380, 520]) {
      await page.setViewportSize({ width, height: 680 });
      const lines = await page.evaluate(`(${DRAWN_LINES})()`);
      assert.ok(lines.length > 40, JSON.stringify(lines));
      const broken = lines.filter((l) => /^[\p{Script=Hiragana}、。）」]{1,2}$/u.test(l) || /^(す|ます)[。）]/u.test(l));
      assert.deepEqual(broken, [], `at ${width} px`);
    }
  });

  test('Korean and Japanese lines break between words, never inside one', async (t) => {
    // A break inside a word: in Korean between two syllables with no space; in Japanese between
    // two kanji, before an ending that follows no comma or full stop, or inside these words.
    const inside = {
      ko: (b) => /\p{Script=Hangul}\|\p{Script=Hangul}/u.test(b),
      ja: (b) => /\p{Script=Han}\|\p{Script=Han}/u.test(b) || /[^、。\s]\|[\p{Script=Hiragana}ー、。）」]/u.test(b) ||
        ['再試行', '読み込', '自動的'].some((w) => [...w].some((_, k) => k > 0 && b.includes(w.slice(0, k) + '|' + w.slice(k)))),
    };
    for (const locale of ['ko', 'ja']) {
      // The whole panel, and the panel whose schedule failed to load (its warning and Retry).
      for (const site of [SITE_DOCS, {}]) {
        await t.test(`${locale}, ${site === SITE_DOCS ? 'the whole panel' : 'the schedule failed'}`, async (st) => {
          const { page } = await openPanel(st, { settings: { locale }, update: '0.2.0' }, { site }, [/Failed to load resource/]);
          await until(async () => (await page.locator(site === SITE_DOCS ? '.types .row' : 'section p.warn').count()) > 0, 'the panel');
          let seen = 0;
          for (const width of [340, 380, 440, 520]) {
            await page.setViewportSize({ width, height: 680 });
            const breaks = await page.evaluate(`(${LINE_BREAKS})()`);
            seen += breaks.length;
            assert.deepEqual(breaks.filter(inside[locale]), [], `at ${width} px: ${JSON.stringify(breaks)}`);
          }
          assert.ok(seen > 10, 'lines that break');
        });
      }
    }
  });

  test('a whole, styled panel: five cards, nothing empty, nothing spilling over', async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      await t.test(colorScheme, async (st) => {
        const { page } = await openPanel(st, { settings: { locale: 'en' }, update: '0.2.0' }, { colorScheme });
        await until(async () => (await page.locator('.types .row').count()) > 0, 'the panel');
        const look = await page.evaluate(() => {
          const css = getComputedStyle(document.documentElement);
          const color = (name) => {
            const probe = document.createElement('i');
            probe.style.color = css.getPropertyValue(name);
            document.body.append(probe);
            const value = getComputedStyle(probe).color;
            probe.remove();
            return value;
          };
          const box = (e) => e.getBoundingClientRect();
          return {
            bg: getComputedStyle(document.body).backgroundColor,
            expectBg: color('--bg'),
            card: color('--card'),
            accent: color('--accent'),
            cards: [...document.querySelectorAll('main > section, main > .banner')].map((e) => ({
              bg: getComputedStyle(e).backgroundColor, height: box(e).height, width: box(e).width,
            })),
            overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
            // Every text-bearing element is laid out inside the page's width.
            outside: [...document.querySelectorAll('main *')].filter((e) => {
              const r = box(e);
              return r.width > 0 && (r.left < 0 || r.right > document.documentElement.clientWidth + 0.5);
            }).map((e) => e.outerHTML.slice(0, 80)),
            empty: [...document.querySelectorAll('main h2, main h3, main button, main li, main .txt > span')]
              .filter((e) => e.textContent.trim() === '' || box(e).height === 0).map((e) => e.outerHTML.slice(0, 80)),
            buttons: [...document.querySelectorAll('main .btn:not(.ghost)')].map((e) => getComputedStyle(e).backgroundColor),
            switches: [...document.querySelectorAll('input[role=switch]')].map((e) => box(e).width + 'x' + box(e).height),
            icon: document.querySelector('header img').naturalWidth,
          };
        });
        assert.equal(look.bg, look.expectBg);
        assert.notEqual(look.bg, look.card);
        assert.equal(look.cards.length, 6);
        for (const card of look.cards.slice(1)) {
          assert.equal(card.bg, look.card);
          assert.ok(card.height > 60 && card.width > 380, JSON.stringify(card));
        }
        assert.equal(look.overflow, 0);
        assert.deepEqual(look.outside, []);
        assert.deepEqual(look.empty, []);
        assert.ok(look.buttons.length >= 2 && look.buttons.every((c) => c === look.accent), JSON.stringify(look.buttons));
        assert.ok(look.switches.length >= 4 && look.switches.every((s) => s === '38x22'), JSON.stringify(look.switches));
        assert.ok(look.icon > 0, 'the icon loaded');
      });
    }
  });
});
