// The page's state: one instance per page load, starting afresh with every load. The data flow
// writes it; the texts and the renders read it.
export const state = {
  // The last SettingsView from the shell, or null before the first answer of get_settings.
  hostView: null,
};
