#!/usr/bin/env node
// Bundles the panel's modules into the one script that the page loads.
//
//   node frontend/build.mjs --outfile DIR/panel.js [--site-origin https://host[:port]]
//
// The website's origin is built into the script; without --site-origin (or with an empty one) it
// is the built-in origin of config/app.json.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const ENTRY = fileURLToPath(new URL('./src/main.js', import.meta.url));
const APP_JSON = new URL('../config/app.json', import.meta.url);

/** The built-in origin of the website. */
export function builtinSiteOrigin() {
  return JSON.parse(readFileSync(APP_JSON, 'utf8')).siteOrigin;
}

/** Writes the bundle to outfile, with siteOrigin (default: the built-in one) built in. */
export async function bundlePanel({ outfile, siteOrigin = '' }) {
  const origin = siteOrigin === '' ? builtinSiteOrigin() : siteOrigin;
  if (!/^https?:\/\/[^/?#]+$/.test(origin)) throw new Error(`not an origin: ${origin}`);
  await build({
    entryPoints: [ENTRY],
    bundle: true,
    format: 'esm',
    target: 'es2020',
    charset: 'utf8',
    logLevel: 'warning',
    define: { CT_SITE_ORIGIN: JSON.stringify(origin) },
    outfile,
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i < 0 ? undefined : process.argv[i + 1];
  };
  const outfile = arg('--outfile');
  if (!outfile) {
    console.error('usage: build.mjs --outfile FILE [--site-origin ORIGIN]');
    process.exit(2);
  }
  await bundlePanel({ outfile, siteOrigin: arg('--site-origin') ?? '' });
}
