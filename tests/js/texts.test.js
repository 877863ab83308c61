import { test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXTS, textIn } from '../../frontend/src/texts.js';

const LOCALES = ['zh-TW', 'ja', 'ko', 'en'];
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every text exists in exactly the four locales, with the placeholders of its English text', () => {
  for (const [key, entry] of Object.entries(TEXTS)) {
    assert.deepEqual(Object.keys(entry), LOCALES, key);
    for (const locale of LOCALES) {
      const text = entry[locale];
      assert.equal(typeof text, 'string', `${key} ${locale}`);
      assert.notEqual(text.trim(), '', `${key} ${locale}`);
      assert.deepEqual(placeholders(text), placeholders(entry.en), `${key} ${locale}`);
      // Typographic apostrophes and ellipses only.
      assert.doesNotMatch(text, /'|\.\.\./, `${key} ${locale}`);
    }
  }
});

test('the game is named in the tagline of every locale', () => {
  for (const locale of LOCALES) assert.match(TEXTS.tagline[locale], /Tharnwick/, locale);
});

test('textIn fills placeholders from vars and empties those without a value', () => {
  const hintEnd = ' to turn it off.';
  const cases = [
    ['en', 'version', { v: '0.1.0' }, 'Version 0.1.0'],
    ['zh-TW', 'version', { v: '0.1.0' }, '版本 0.1.0'],
    ['ko', 'available', { v: '0.2.0' }, '0.2.0 버전이 나왔습니다.'],
    ['en', 'version', { v: 2 }, 'Version 2'],
    // Replacement patterns in a value are text, not instructions.
    ['en', 'version', { v: "$& $1 $$ $'" }, "Version $& $1 $$ $'"],
    // A value that looks like a placeholder is not filled in again.
    ['en', 'available', { v: '{v}' }, 'Version {v} is available.'],
    ['en', 'clickThroughHint', { key: '⌘⇧L' }, `Clicks go through the window to whatever is behind it. Press ⌘⇧L${hintEnd}`],
    ['en', 'clickThroughHint', {}, `Clicks go through the window to whatever is behind it. Press ${hintEnd}`],
    ['en', 'clickThroughHint', { key: null }, `Clicks go through the window to whatever is behind it. Press ${hintEnd}`],
    ['en', 'clickThroughHint', undefined, `Clicks go through the window to whatever is behind it. Press ${hintEnd}`],
    ['ja', 'clickThroughHint', { key: undefined }, 'オンにすると、クリックがウィンドウを通り抜けて後ろの画面に届きます。 でオフにできます。'],
    ['en', 'retry', { v: '1' }, 'Retry'],
  ];
  for (const [locale, key, vars, want] of cases) {
    assert.equal(textIn(locale, key, vars), want, `${locale} ${key} ${JSON.stringify(vars)}`);
  }
  // Only the caller's own values count, not ones inherited from Object.prototype.
  assert.equal(textIn('en', 'version', Object.create({ v: 'inherited' })), 'Version ');
});
