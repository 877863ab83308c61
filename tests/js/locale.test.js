import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LOCALE_ORDER, LOCALE_SERVER, browserLocale, isLocale, navigatorLocale } from '../../frontend/src/locale.js';

test('browserLocale takes the first tag that names one of the four languages', () => {
  const cases = [
    [['fr', 'ja-JP', 'en'], 'ja'],
    [['ZH-cn'], 'zh-TW'],
    [['zh-Hant-HK', 'ja'], 'zh-TW'],
    [['en-GB', 'ko-KR'], 'en'],
    [['de', 'KO'], 'ko'],
    [['fr', 'de-CH'], 'en'],
    [[], 'en'],
  ];
  for (const [tags, want] of cases) assert.equal(browserLocale(tags), want, JSON.stringify(tags));
});

test('navigatorLocale reads the language list, else the single language', () => {
  const cases = [
    [{ languages: ['ko-KR'], language: 'ja-JP' }, 'ko'],
    [{ languages: [], language: 'ja-JP' }, 'ja'],
    [{ language: 'zh-TW' }, 'zh-TW'],
    [{ languages: [] }, 'en'],
    [undefined, 'en'],
  ];
  for (const [nav, want] of cases) assert.equal(navigatorLocale(nav), want, JSON.stringify(nav));
});

test('the locales are the four languages in the panel\'s order, each with its server', () => {
  assert.deepEqual(LOCALE_ORDER, ['zh-TW', 'ja', 'ko', 'en']);
  assert.deepEqual(LOCALE_SERVER, { 'zh-TW': 'tw', ja: 'jp', ko: 'kr', en: 'kr' });
  assert.ok(Object.isFrozen(LOCALE_ORDER) && Object.isFrozen(LOCALE_SERVER));
  for (const value of ['zh-TW', 'ja', 'ko', 'en']) assert.equal(isLocale(value), true, value);
  for (const value of ['zh', 'zh-tw', 'EN', 'fr', '', null, ['en']]) assert.equal(isLocale(value), false, String(value));
});
