// Which of the four locales the panel speaks: the one the user saved, else the one that the
// browser's preferred languages point to.
import { state } from './state.js';

// First matching prefix wins; every Chinese tag gets the Taiwanese locale.
const LOCALE_PREFIXES = [
  ['zh', 'zh-TW'],
  ['ja', 'ja'],
  ['ko', 'ko'],
  ['en', 'en'],
];

// The locale of the first tag (in list order) that begins with zh, ja, ko or en, compared
// without regard to case; "en" when none does or the list is empty.
export function browserLocale(tags) {
  for (const tag of tags) {
    const lower = String(tag).toLowerCase();
    for (const [prefix, locale] of LOCALE_PREFIXES) {
      if (lower.startsWith(prefix)) return locale;
    }
  }
  return 'en';
}

// The locale of a navigator's preferred languages: its `languages` when that list has entries,
// else its single `language`.
export function navigatorLocale(nav) {
  if (nav && nav.languages && nav.languages.length > 0) return browserLocale(nav.languages);
  return browserLocale(nav && nav.language ? [nav.language] : []);
}

// Computed once, when the script loads.
export const detectedLocale = navigatorLocale(globalThis.navigator);

// The UI locale: the saved locale when the shell's view holds one, else the detected one.
export function uiLocale() {
  const locale = state.hostView?.settings?.locale;
  return locale || detectedLocale;
}
