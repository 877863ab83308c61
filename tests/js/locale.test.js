import { test } from 'node:test';
import assert from 'node:assert/strict';

import { browserLocale, navigatorLocale } from '../../frontend/src/locale.js';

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
