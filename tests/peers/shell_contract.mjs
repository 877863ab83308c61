// Where the shell's contract is written twice, once in C++ and once in JavaScript, the copies
// must agree. Usage: node shell_contract.mjs <ct_shell_contract>
//
// - The language table: the panel's locales (frontend/src/locale.js), in the shell's order, with
//   the shell's path of each language's pages on the website; the panel reaches a language's
//   Tavrin pages below that path, where the shell's Tavrin page is.
// - The panel's test shell (tests/js/support/fake_shell.js): for each set_settings call below,
//   the record it stores, or the text it refuses the call with, is the shell's.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { LOCALE_ORDER, LOCALE_PREFIX } from '../../frontend/src/locale.js';
import { createFakeShell } from '../js/support/fake_shell.js';

const probe = process.argv[2];
if (!probe) {
  console.error('usage: node shell_contract.mjs <path of ct_shell_contract>');
  process.exit(2);
}

function run(args, input) {
  const out = spawnSync(probe, args, { input, encoding: 'utf8' });
  if (out.status !== 0) throw new Error(`${probe} ${args.join(' ')} failed: ${out.stderr}`);
  return out.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
}

let failures = 0;
function check(what, fn) {
  try {
    fn();
  } catch (error) {
    failures += 1;
    console.error(`${what}: ${error.message}`);
  }
}

// ---- The language table ----
const [table] = run(['--locales'], '');
check('the locales and their order', () => assert.deepEqual([...LOCALE_ORDER], table.map((l) => l.code)));
for (const locale of table) {
  check(`the site path of ${locale.code}`, () => assert.equal(LOCALE_PREFIX[locale.code], locale.sitePath));
  check(`the Tavrin page of ${locale.code}`, () => assert.equal(locale.tavrinPath, `${locale.sitePath}tavrin/`));
}

// ---- set_settings ----
const cases = [
  {},
  { other: 1 },
  { settings: null },
  { settings: 'x' },
  { settings: 5 },
  { settings: 1.5 },
  { settings: true },
  { settings: [] },
  { settings: ['ja', false, 0.5, true, false, { a: 1 }] },
  { settings: ['ja', false, 0.5, true, false, null, 7] },
  { settings: ['ja', 'yes'] },
  { settings: { unknown: [1, 2] } },
  { settings: { locale: 5 } },
  { settings: { locale: ['en'] } },
  { settings: { alwaysOnTop: 1 } },
  { settings: { opacity: '0.5' } },
  { settings: { clickThrough: null } },
  { settings: { notify: {} } },
  { settings: { notify: 'no', alwaysOnTop: 1, locale: 2 } },
  ...['zh-TW', 'ja', 'ko', 'en', 'fr', 'EN', 'zh', '', null].map((locale) => ({ settings: { locale } })),
  ...[-3, 0, 0.1, 0.39, 0.4, 0.55, 1, 1.0000001, 2, 1e300].map((opacity) => ({ settings: { opacity } })),
  ...[{}, [], 'x', 3, { a: [1, { b: null }] }].map((alertPrefs) => ({ settings: { alertPrefs } })),
  // The bound counts the bytes of the compact text: {"a":"…"} is 8 bytes around the string.
  ...[8184, 8185].map((n) => ({ settings: { alertPrefs: { a: 'x'.repeat(n) } } })),
  ...[4092, 4093].map((n) => ({ settings: { alertPrefs: { a: 'é'.repeat(n) } } })),
  { settings: { locale: 'ko', alwaysOnTop: false, opacity: 0.7, clickThrough: true, notify: false, alertPrefs: { v: 1 } } },
];
const shellAnswers = run([], cases.map((c) => JSON.stringify(c)).join('\n') + '\n');
for (const [i, args] of cases.entries()) {
  const fake = createFakeShell();
  let answer;
  try {
    answer = { settings: (await fake.invoke('set_settings', args)).settings };
  } catch (error) {
    answer = { error };
  }
  check(`set_settings ${JSON.stringify(args).slice(0, 120)}`, () => assert.deepEqual(answer, shellAnswers[i]));
}

if (failures > 0) {
  console.error(`${failures} of the copies differ from the shell's`);
  process.exit(1);
}
console.log(`${table.length} locales and ${cases.length} set_settings calls agree with the shell`);
