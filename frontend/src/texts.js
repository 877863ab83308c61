// The panel's text table (filled in with the four locales).
export const TEXTS = {};
