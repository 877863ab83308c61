// The four locales of the panel and what each stands for, and the one mapping of the browser's
// language tags to a locale that the whole front end uses. The locales are the languages of the
// alert engine, and a locale's server and the tag mapping are the engine's own pairs.
import { LANGS, fromLanguages } from './alerts.js';

/** The locales in the order in which the panel offers them. */
export const LOCALE_ORDER = LANGS;

/** The game server whose schedule each locale's reminders are computed for. */
export const LOCALE_SERVER = Object.freeze(Object.fromEntries(LANGS.map((l) => [l, fromLanguages([l]).r])));

/** The path of each locale's pages on the website. */
export const LOCALE_PREFIX = Object.freeze({ 'zh-TW': '/', ja: '/ja/', ko: '/ko/', en: '/en/' });

/** True for exactly the four locale codes. */
export function isLocale(value) {
  return typeof value === 'string' && LOCALE_ORDER.includes(value);
}

/**
 * The locale of the first tag (in list order) that begins with zh, ja, ko or en, compared without
 * regard to case; "en" when none does or the list is empty. An entry without a text form matches
 * nothing.
 */
export function browserLocale(tags) {
  return fromLanguages([...tags]).l;
}

/**
 * The locale of a navigator's preferred languages: its `languages` when that list has entries,
 * else its single `language`.
 */
export function navigatorLocale(nav) {
  if (nav && nav.languages && nav.languages.length > 0) return browserLocale(nav.languages);
  return browserLocale(nav && nav.language ? [nav.language] : []);
}
