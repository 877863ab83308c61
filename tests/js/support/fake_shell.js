// A stand-in for the native shell as the panel page sees it through the page bridge: the nine
// commands with their argument checks, answers and error texts, and the events. Answers travel
// as JSON (a copy, as over the real bridge); a refusal rejects with the error text.

export const DEFAULT_SETTINGS = Object.freeze({
  locale: null,
  alwaysOnTop: true,
  opacity: 1.0,
  clickThrough: false,
  notify: true,
  alertPrefs: null,
});

const LOCALES = ['zh-TW', 'ja', 'ko', 'en'];
const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const missingKey = (command, key) =>
  `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
const badArgs = (command, key, reason) => `invalid args \`${key}\` for command \`${command}\`: ${reason}`;

// The named arguments of each command, read before the command runs.
const ARGUMENTS = {
  get_settings: [],
  set_settings: ['settings'],
  schedule_notes: ['notes'],
  test_notification: ['title', 'body'],
  show_tavrin_window: [],
  open_external: ['url'],
  hint_locale: ['locale'],
  check_update: [],
  install_update: [],
};

function sanitizeSettings(s) {
  const out = { ...DEFAULT_SETTINGS };
  for (const key of Object.keys(DEFAULT_SETTINGS)) if (key in s) out[key] = s[key];
  if (!LOCALES.includes(out.locale)) out.locale = null;
  let opacity = Number.isFinite(out.opacity) ? out.opacity : 1.0;
  opacity = Math.min(1.0, Math.max(0.4, opacity));
  out.opacity = opacity;
  if (!isObject(out.alertPrefs) || JSON.stringify(out.alertPrefs).length > 8192) out.alertPrefs = null;
  return out;
}

function readNotes(notes) {
  if (!Array.isArray(notes)) return 'invalid type: expected a sequence';
  for (const n of notes) {
    if (!isObject(n)) return 'invalid type: expected struct Note';
    for (const key of ['fireAt', 'title', 'body', 'key']) {
      if (!(key in n)) return `missing field \`${key}\``;
    }
    if (!Number.isSafeInteger(n.fireAt)) return 'invalid type: expected i64';
    if (typeof n.title !== 'string' || typeof n.body !== 'string' || typeof n.key !== 'string') {
      return 'invalid type: expected a string';
    }
  }
  return null;
}

/** The shortcuts' keys as each desktop names them. */
export const SHORTCUT_KEYS = Object.freeze({
  linux: Object.freeze({ toggle: 'Super+Shift+M', clickThrough: 'Super+Shift+L' }),
  macos: Object.freeze({ toggle: '⌘⇧M', clickThrough: '⌘⇧L' }),
});

/**
 * options: settings (merged over the defaults), clickThrough (live state), platform ("linux", as
 * the shell on this system reports, or "macos"), selfUpdate (whether the program updates
 * itself; true unless false), version, shortcutErrors (ids whose shortcut failed),
 * desktopLimits (what the desktop does not allow: "onTop", "place", "shortcuts"), update
 * (pending version or null).
 */
export function createFakeShell(options = {}) {
  const shell = {
    settings: sanitizeSettings({ ...DEFAULT_SETTINGS, ...(options.settings ?? {}) }),
    clickThrough: options.clickThrough ?? false,
    platform: options.platform ?? 'linux',
    selfUpdate: options.selfUpdate ?? true,
    version: options.version ?? '0.1.0',
    shortcutErrors: options.shortcutErrors ?? [],
    desktopLimits: options.desktopLimits ?? [],
    update: options.update ?? null,
    localeHint: null,
    pending: [],
    calls: [], // every command: { command, args }
    shown: [], // test notifications: { title, body }
    opened: [], // URLs handed to the browser
    listeners: new Map(), // event name → handlers
    // While holdWrites is set, every set_settings waits for a releaseWrite() before the shell
    // takes it and answers: a write on its way.
    holdWrites: false,
    held: [],
    // What check_update and install_update do; a thrown text becomes the refusal.
    checkUpdate: async () => null,
    installUpdate: async () => {
      throw 'no update';
    },
  };

  shell.view = () => ({
    settings: copy(shell.settings),
    clickThrough: shell.clickThrough,
    version: shell.version,
    platform: shell.platform,
    selfUpdate: shell.selfUpdate,
    shortcuts: ['toggle', 'clickThrough'].map((id) => ({
      id, keys: SHORTCUT_KEYS[shell.platform][id], ok: !shell.shortcutErrors.includes(id),
    })),
    desktopLimits: [...shell.desktopLimits],
    update: shell.update,
  });

  shell.emit = (event, payload) => {
    for (const handler of shell.listeners.get(event) ?? []) handler({ event, id: 1, payload: copy(payload) });
  };

  const commands = {
    get_settings: () => shell.view(),
    set_settings: async ({ settings }) => {
      if (!isObject(settings)) throw badArgs('set_settings', 'settings', 'invalid type: expected struct Settings');
      if (shell.holdWrites) await new Promise((resolve) => shell.held.push(resolve));
      const requestedClick = settings.clickThrough === true;
      shell.settings = sanitizeSettings(settings);
      if (requestedClick !== shell.clickThrough) {
        shell.clickThrough = requestedClick;
        shell.emit('tavrin://settings', shell.view());
      }
      if (!shell.settings.notify) shell.pending = [];
      return shell.view();
    },
    schedule_notes: ({ notes }) => {
      const problem = readNotes(notes);
      if (problem !== null) throw badArgs('schedule_notes', 'notes', problem);
      shell.pending = copy(notes);
      return shell.pending.length;
    },
    test_notification: ({ title, body }) => {
      shell.shown.push({ title, body });
      return null;
    },
    show_tavrin_window: () => null,
    open_external: ({ url }) => {
      let parsed;
      try {
        parsed = new URL(url);
      } catch {
        throw 'relative URL without a base';
      }
      if (parsed.protocol !== 'https:') throw 'https only';
      shell.opened.push(parsed.href);
      return null;
    },
    hint_locale: ({ locale }) => {
      if (LOCALES.includes(locale)) shell.localeHint = locale;
      return null;
    },
    check_update: async () => {
      const found = await shell.checkUpdate();
      if (found !== null) shell.update = found;
      return found;
    },
    install_update: async () => shell.installUpdate(),
  };

  shell.invoke = async (command, args = {}) => {
    const given = copy(args);
    shell.calls.push({ command, args: given });
    if (!Object.prototype.hasOwnProperty.call(commands, command)) throw `command ${command} not found`;
    for (const key of ARGUMENTS[command]) {
      if (!isObject(given) || !(key in given)) throw missingKey(command, key);
    }
    return copy(await commands[command](given));
  };

  shell.listen = async (event, handler) => {
    if (!shell.listeners.has(event)) shell.listeners.set(event, []);
    shell.listeners.get(event).push(handler);
    return async () => {
      shell.listeners.set(event, shell.listeners.get(event).filter((h) => h !== handler));
    };
  };

  /** Lets the oldest held set_settings through. */
  shell.releaseWrite = () => {
    if (shell.held.length === 0) throw new Error('no write is held');
    shell.held.shift()();
  };

  /** The calls of one command, in order. */
  shell.callsOf = (command) => shell.calls.filter((c) => c.command === command).map((c) => c.args);

  shell.bridge = { invoke: shell.invoke, listen: shell.listen };
  return shell;
}
