import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const css = readFileSync(new URL('../../frontend/panel.css', import.meta.url), 'utf8').replace(
  /\/\*[\s\S]*?\*\//g,
  '',
);

// The declarations of the first `:root { ... }` block in `text`.
function rootBlock(text) {
  const body = /:root\s*\{([^}]*)\}/.exec(text);
  assert.ok(body, 'a :root block');
  return Object.fromEntries(
    body[1]
      .split(';')
      .map((d) => d.split(':').map((s) => s.trim()))
      .filter(([name]) => name),
  );
}

test('the light and dark palettes define the same colours, and every colour used is defined', () => {
  const darkAt = css.search(/@media\s*\(prefers-color-scheme:\s*dark\)\s*\{/);
  assert.ok(darkAt > 0, 'a dark-scheme media query after the light palette');
  const light = rootBlock(css.slice(0, darkAt));
  const dark = rootBlock(css.slice(darkAt));

  assert.equal(light['color-scheme'], 'light');
  assert.equal(dark['color-scheme'], 'dark');
  const names = (block) => Object.keys(block).filter((n) => n.startsWith('--')).sort();
  assert.deepEqual(names(dark), names(light));
  for (const name of names(light)) assert.match(light[name], /^#[0-9a-f]{6}$/, name);
  for (const name of names(dark)) assert.match(dark[name], /^#[0-9a-f]{6}$/, name);

  const used = new Set([...css.matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1]));
  for (const name of used) assert.ok(name in light, `${name} is used but not defined`);
});
