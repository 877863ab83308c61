// Peer check of our URL parser against node's WHATWG URL: every input below must give the same
// serialization as `new URL(input).href`, or fail in both. Usage: node url_node.mjs <ct_url_probe>
//
// Inputs are sweeps of every ASCII character (and a few others) through each part of a URL,
// combinations of schemes with authorities, paths and suffixes, and hand-picked edge cases.
//
// Kept out on purpose, because the two parsers follow different rules there:
// - '^' in a path: the URL Standard now percent-encodes it; node 20 keeps it ("http://h/a^b").
// - a space right before '?' or '#' in an opaque path: the standard writes it as "%20"; node 20
//   keeps the space ("sc:a ?q").
// - a ".." segment that empties the path of a non-special URL: the standard leaves one empty
//   segment ("foo://h/.." is "foo://h/", as "/usr/.." gives "/"); node 20 leaves none ("foo://h").
// - host names where libidn2 (IDNA2008 under UTS #46 mapping) and node's own UTS #46 code differ:
//   hyphens at the start or end of an internationalized label or at its third and fourth place
//   ("-ü.com", "ü-.com", "ab--ü.com": accepted by node, refused by libidn2); internationalized
//   labels longer than 63 bytes (likewise); the bidi rule, which libidn2 applies within a label
//   and node not at all ("١٢٣.com", "☃א.com", "☃.א": accepted by node, refused by us).
import { spawnSync } from 'node:child_process';

const probe = process.argv[2];
if (!probe) {
  console.error('usage: node url_node.mjs <path of ct_url_probe>');
  process.exit(2);
}

const inputs = [];
const add = (...items) => inputs.push(...items);

// Every ASCII character but LF (the line separator of the probe), plus some others, in each part.
const sweepChars = [];
for (let cp = 0; cp < 0x80; cp++) if (cp !== 0x0a) sweepChars.push(String.fromCodePoint(cp));
sweepChars.push('\u0080', '\u00a0', 'é', '\u2028', '\u3000', '\ufeff', '\ufffd', '😀');
const sweeps = [
  (x) => `http://h/a${x}b`,
  (x) => `foo://h/a${x}b`,
  (x) => `file:///a${x}b`,
  (x) => `http://h/?a${x}b`,
  (x) => `foo://h/?a${x}b`,
  (x) => `http://h/#a${x}b`,
  (x) => `foo:a${x}b`,
  (x) => `http://u${x}v:p${x}q@h/`,
  (x) => `http://a${x}b/`,
  (x) => `http://a${x}b.c/`,
  (x) => `foo://a${x}b/`,
  (x) => `http://h:8${x}/`,
  (x) => `a${x}b:c`,
  (x) => `${x}http://h/${x}`,
];
for (const sweep of sweeps) {
  for (const x of sweepChars) {
    if (x === '^' && /^(http|foo|file):\/\/\w*\/a/.test(sweep('X'))) continue; // '^' in a path
    add(sweep(x));
  }
}

// Schemes with authorities, paths, suffixes and slash forms.
const schemes = ['http', 'HTTPS', 'ws', 'WSS', 'ftp', 'file', 'foo', 'web+x', 'git', 'sc.1-a'];
const authorities = [
  '', 'h', 'H.EXAMPLE', 'user@h', 'user:pass@h', 'user:@h', ':pass@h', 'u:p:q@h', '@h', 'a@b@h',
  'us er:pa ss@h', 'ü:ö@h', 'h:80', 'h:443', 'h:21', 'h:0', 'h:065535', 'h:65535', 'h:65536',
  'h:99999999999', 'h:', 'h:x', 'h:8a', '[::1]', '[::1]:8080', '[1:2:3:4:5:6:7:8]', '127.0.0.1',
  '127.1', '0x7f.1', '0177.0.0.1', '4294967295', '4294967296', '1.2.3.256', '256.1.1.1',
  'BÜCHER.example', 'xn--bcher-kva.example', 'ex%41mple.com', 'a b', 'a%20b', 'exa#mple', 'user@',
  ':80', 'localhost', 'LOCALHOST', 'h.', '..', 'a..b', 'u@h:81', 'u:p@[::1]:82',
];
const paths = [
  '', '/', '/a/b', '/a/./b', '/a/../b', '/a/b/..', '/a/b/.', '/../x', '/./x', '/a/%2e%2E/b',
  '/a/%2e/b', '/a/.%2e/b', '/a/%2E./b', '/a/..%2f/b', '//x', '/a//b', '/a b', '/ä/ö',
  '/a\\b\\..\\c', '/%zz', '/%41', '/a?b#c', '/a#b?c', '/{}`|', '/C:/x', '/C|/x', '/c|', '/c:/..',
  '/C:/../..', '/x/C:/..', '/.../x', '/..a/x', '/~user', "/!$&'()*+,;=:@", '/a/..', '/..', '/.',
];
const rests = [
  'h/p', '/p', '/p/../q', '//h/p', '///h/p', '////h', '\\\\h\\p', '', '?q', '#f', 'a b', '/.//p',
  '/..//p', '/a/..//p', '//', 'C:/x', 'C|/x', '/C|/x', '//C:/x', '//C|/x', '//localhost/x',
  '//host/C:/x', '\\/h/p', '/\\h/p',
];
const suffixes = [
  '?', '#', '?a=b&c=d', '?a b', "?'", '#a b', '#<>`', '?#', '??', '##', '?ä#ö', "?\"'<>#\"'<>",
];
for (const s of schemes) {
  for (const a of authorities) add(`${s}://${a}/p`);
  for (const p of paths) add(`${s}://h${p}`);
  for (const r of rests) add(`${s}:${r}`);
  for (const x of suffixes) add(`${s}://h/p${x}`);
}

// Opaque paths and schemes that the navigation filter sees.
add(
  'mailto:someone@example.com', 'MAILTO:A@B?subject=x y', 'mailto:a@b#x', 'data:text/html,<b>hi</b>',
  'data:,', 'data:text/plain;base64,SGk=', 'about:blank', 'ABOUT:BLANK', 'about:srcdoc',
  'blob:https://example.com/0f0e', 'javascript:alert(1)', 'javascript:void(0)', 'tel:+1-555',
  'urn:isbn:978', 'foo:', 'foo:bar', 'sc: x', 'web+x://h/p', 'a:b:c', 'x:\\y', 'sc:\u0001x\u007f',
  'sc:ä', 'sc:%zz', 'sc:a b', 'sc:a  b', 'sc:a#b c', 'sc:a?b c',
);

// IPv4 forms.
for (const h of [
  '0', '0x', '0X', '0x7f000001', '2130706433', '017700000001', '127.1', '127.0.1', '1.2.3', '0x7f.1',
  '0x7F.0x0.0x0.0x1', '00000000000000000000000001', '127.0.0.1.', '127.0.0.1..', '1.2.3.4.5',
  '1.2.3.09', '09', '0x100000000', '4294967295', '4294967296', '255.255.255.255', '256.0.0.0',
  '1.256.0.0', '1.2.65536', '1.2.65535', '1.16777215', '1.16777216', '0xffffffff', 'example.1',
  'example.0x1', 'example.09', '1.example', 'test.42', '1.2.3.4.5.x', '0x.0x.0', '08', '0.0.0.08',
  '１２７.０.０.１', '0..0', '.1', '1.', '%31%32%37.0.0.1', 'foo.0x', 'foo.0xg', 'foo.09x',
  '99999999999999999999', '0x0000000000000000000000001', '1.0x', '0.0.0.0x100',
]) {
  add(`http://${h}/`, `foo://${h}/`);
}

// IPv6 forms.
for (const h of [
  '::', '::1', '0:0:0:0:0:0:0:1', '1::', '1:2:3:4:5:6:7:8', '1:2:3:4:5:6:7:8:9', '1:0:0:2:0:0:0:3',
  '1:0:0:0:2:0:0:3', '0:0:1:0:0:1:0:0', '1:0:1:0:1:0:1:0', 'FFFF::', '::ffff:127.0.0.1',
  '::127.0.0.1', '::1.2.3', '::1.2.3.4.5', '::1.2.3.256', '::01.2.3.4', '1:2:3:4:5:6:1.2.3.4',
  '1:2:3:4:5:6:7:1.2.3.4', ':1', '1:', '1::2::3', '12345::', '::g', '', ':::', '1:::2', 'v1.x',
  '::1%25eth0', '0000:0000::00001', 'a:b:c:d:e:f:0:0', 'a:b:c:d:e:f:0::', '::0:0', '::.1.2.3',
  '::1.2..3', '1:2:3:4:5:6:7::', '::2:3:4:5:6:7:8', '1:2:3:4::6:7:8:9',
]) {
  add(`http://[${h}]/`, `foo://[${h}]/`, `file://[${h}]/x`);
}
add('http://[::1/', 'http://::1/', 'http://[::1]x/', 'foo://[::1/', 'foo://[::1]x/', 'http://[::1]]/',
  'http://[[::1]/', 'http://[::1]:80/', 'foo://[::1]:80/');

// Host names, internationalized and not.
for (const h of [
  'BÜCHER.example', 'bücher.example', 'faß.de', 'ΣΊΣΥΦΟΣ.gr', 'σίσυφος.gr', 'xn--bcher-kva.example',
  'XN--BCHER-KVA.example', 'xn--a', 'xn--', 'xn--ab.com', '日本語.jp', '例え.テスト', 'пример.рф',
  'ü..com', 'bücher.de.', 'a。b', 'a．b', 'a｡b', 'ＥＸＡＭＰＬＥ.com', '☃.com', '☕.example',
  'xn--n3h.com', '%C3%BC.com', '%E2%98%83.com', '%ff.com', 'a\u00adb.com', '\u00ad', 'a\u200bb.com',
  'a\u200db.com', 'ẞ.de', 'Ⅸ.com', 'ǅ.com', 'ﬀ.com', 'a_b.com', '-a.com', 'a-.com', 'a--b.com',
  'ab--c.com', 'münchen-x.de', 'ü-x.de', 'a\u0301.com', '\u0301a.com', 'ex%00ample.com',
  'exa%mple.com', 'exa%25mple.com', 'ex%2Fample.com', 'ex%3Aample.com', 'a%2Eb', '%2e', 'ab\u3000c',
  'a\uff1cb', 'a\uff05b', 'ア.com', 'ｱ.com', `${'a'.repeat(64)}.com`, `${'abcdefghij.'.repeat(30)}com`,
  `ü.${'a'.repeat(70)}`, 'xn--zca.de', 'a.b.c.d.xn--53h', 'EXAMPLE.COM.', '.', '..', 'a.', '.a',
  '%EF%BB%BFa.com', 'a\u2024b', 'a\ufe52b', '⒈.com', 'a\ufffdb', 'a・b.com', 'a·b', 'l·l',
  'xn--ls8h.la', '💩.la', 'xn--tda.com', 'XN--a.ü',
]) {
  add(`http://${h}/`, `file://${h}/x`, `foo://${h}/`);
}

// file: URLs.
add(
  'file:', 'file:/', 'file://', 'file:///', 'file:////', 'file:c:/x', 'file:C|\\x', 'file:///C:/../x',
  'file:///C:/x/../../..', 'file://C:/', 'file://c|', 'file://localhost/x', 'file://LOCALHOST/x',
  'file://loc%61lhost/x', 'file://h/x', 'file://H:80/x', 'file://127.1/x', 'file://u@h/x',
  'file:x?q#f', 'file:..', 'file:/..', 'file:///a/%2e%2e/b', 'FILE:///X', 'file:\\\\h\\x',
  'file:///c:', 'file:///c:/', 'file:///c|/..', 'file://host/C|/x', 'file:/C|/x', 'file:C:',
  'file://localhost', 'file://localhost/', 'file://C|/../..', 'file:///C:/./../D:/x', 'file:?q',
  'file:#f', 'file:///?q#f', 'file://h?q', 'file://h#f', 'file:.', 'file:a/../..', 'file://%41/',
);

// Blanks and controls around and inside.
add(
  ' http://h/ ', '\t\thttp://h/\t', 'ht\ttp://h/', 'http://h/a\tb', 'http://h\r/', 'h\rttp://h/',
  '\u0000http://h/\u001f', 'http://h/ a ', '\u00a0http://h/', ' \u0001 foo:x \u0002 ', 'http://h/\u0007',
  'http://h/ ?q ', 'http://h/?q #f ', 'foo:x \t', ' \t\r ', '\u0000', 'http://\th/', 'http:/\t/h/',
);

// Everything else worth a look.
add(
  '', ' ', 'h', '/p', '//h/p', '?q', '#f', '1http://h/', '+http://h/', 'http:', 'http:/', 'http://',
  'http:///', 'http:h', 'http:/h', 'http:\\\\h', 'http:\\/\\/h', 'https://\\\\h/p', 'http://h\\p',
  'foo://h\\p', 'http://#f', 'http://?q', 'http://:80', 'http://u:p@', 'http://@/', 'http://h?q',
  'http://h#f', 'HTTP://H/P', 'hTtP://h', 'http://h:80?q', 'ws://h:80/', 'wss://h:443', 'ftp://h:21/',
  'ftp://h:22/', 'foo://h:0/', 'foo://:80', 'foo://', 'foo:///', 'foo:////x', 'foo://h', 'foo://h?q',
  'foo://u@', 'foo://@h', 'foo://H/P', 'foo:/.//x', 'foo:/a/..//x', 'foo:/a/../..//x', 'foo://h/..//x',
  'foo:///.//x', 'sc://ñ', 'sc://%/', 'sc://@/', 'sc:// /', 'sc://\u0000/', 'nonspecial:/.//',
  'nonspecial:/..//', 'nonspecial:/a/..//', 'a:/..//', 'http://example.com/foo/%2e%2', 'http://h/%2e',
  'http://h/a/%2E%2e', 'http://h/./', 'http://h/../', 'http://h/.../', 'http://h/.', 'http://h/..',
  'http://h/a/..', 'http://h/a/.', 'foo:/.', 'foo:/..', 'foo://h/.', 'http://h:/', 'http://h:/p',
  'foo://h:/', 'http://a:b@c:d/', 'http://a:b@c:29/d', 'http::@c:29', 'http://&a:foo(b]c@d:2/',
  'http://::@c@d:2', 'http://foo.com:b@d/', 'http://@www.example.com', 'http:/@www.example.com',
  'http://a@/', 'http://u:p@h:8080/p?q#f', 'https://u:p@h:443/', 'https://H:443', 'https://h:0443',
  'ws://h:443/', 'wss://h:80/', 'http://h:8080\\p', 'foo://h:8080\\p', 'http://h/p\\?q\\#f\\',
  'lolscheme:x x#x x', 'http://www.google.com/foo?bar=baz# »', 'http://[www.google.com]/',
  'http://h/%7Bfoo%7D', 'http://h/\u00e9?\u00e9#\u00e9', 'http://h/?%zz#%zz', 'https://example.com/[]?[]#[]',
  'https://example/%?%#%', 'https://example/%25?%25#%25', 'https://////example.com///',
  'https://example.com/././foo', 'https://EXAMPLE.com/../x', 'https://example.org//',
  'https://example.com:demo', 'https://ex ample.org/', 'http://\u0000h/', 'http://h/\u0000',
);

// Combinations that fall under the differences listed at the top.
const keptOut = new Set(['foo:/..']);
for (const s of schemes.filter((x) => !/^(https?|wss?|ftp|file)$/i.test(x))) {
  for (const p of ['/..', '/C:/../..']) keptOut.add(`${s}://h${p}`);
}
for (let i = inputs.length - 1; i >= 0; i--) if (keptOut.has(inputs[i])) inputs.splice(i, 1);

for (const input of inputs) {
  if (input.includes('\n') || !input.isWellFormed()) throw new Error(`unusable input ${JSON.stringify(input)}`);
}

const run = spawnSync(probe, [], { input: inputs.join('\n') + '\n', maxBuffer: 1 << 26 });
if (run.error || run.status !== 0) {
  console.error(`ct_url_probe failed: ${run.error ?? run.stderr.toString()}`);
  process.exit(1);
}
const ours = run.stdout.toString('utf8').split('\n');
ours.pop();
if (ours.length !== inputs.length) {
  console.error(`ct_url_probe answered ${ours.length} lines for ${inputs.length} inputs`);
  process.exit(1);
}

let mismatches = 0;
let parsed = 0;
for (let i = 0; i < inputs.length; i++) {
  let expected;
  try {
    expected = new URL(inputs[i]).href;
    parsed++;
  } catch {
    expected = null;
  }
  const got = ours[i];
  const same = expected === null ? got.startsWith('ERR ') : got === expected;
  if (!same) {
    mismatches++;
    console.log(`MISMATCH ${JSON.stringify(inputs[i])}\n  node: ${expected ?? 'failure'}\n  ours: ${got}`);
  }
}
console.log(`${inputs.length} inputs (${parsed} parse in node), ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
