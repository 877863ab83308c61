// The panel's user interface: the first-run choice of language and server, then one column of
// sections (update banner, Window, Notifications, Hotkeys, Updates, About). It is rebuilt from
// the page state at every render rather than updated in place; the style sheet binds to the
// element kinds and classes made here. Every text of its own goes through `uiText`.
import { TYPES, SLOT_TYPES, LEADS, DEFAULT_QUIET, leadText } from './alerts.js';
import { LOCALE_ORDER, LOCALE_PREFIX } from './locale.js';
import { textIn } from './texts.js';
import { planCopy } from './flow.js';

export const PRODUCT_NAME = 'Corvel Tavrin';
export const UPCOMING_SHOWN = 4;
/** The quiet hours that the quiet switch sets: those of a new preferences record. */
export const QUIET_ON = DEFAULT_QUIET;

/**
 * The id that names one of the panel's controls. Every button, switch, list and slider carries
 * one, so that the accessibility tree (which shows an element's id, not its data attributes) can
 * tell assistive tools and the end-to-end tests which control is which, in any language.
 */
export const controlId = (name) => 'control-' + name;

/** Each locale's label, in its own language, the same whatever the UI locale. */
export const LOCALE_LABELS = Object.freeze({
  'zh-TW': '繁體中文 · 台灣伺服器',
  ja: '日本語 · 日本サーバー',
  ko: '한국어 · 한국 서버',
  en: 'English · Korean server',
});

const pad2 = (n) => (n < 10 ? '0' + n : String(n));

/** The hours 0 to 23 as select options: value "7", label "07:00". */
export const HOUR_OPTIONS = Object.freeze(
  Array.from({ length: 24 }, (_, h) => Object.freeze([String(h), pad2(h) + ':00'])),
);

/** Hour and minute of an instant on the computer's clock, as HH:MM. */
export function localClock(t) {
  const d = new Date(t);
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

/** A text of the schedule's copy, or undefined when it has none. */
function copyText(copy, key) {
  if (copy === undefined || !Object.prototype.hasOwnProperty.call(copy, key)) return undefined;
  return typeof copy[key] === 'string' ? copy[key] : undefined;
}

// A word that only ends a Japanese phrase: kana endings (particles, verb endings), closing
// brackets and punctuation, and spaces. It stays on the line of the word before it.
const PHRASE_TAIL = /^[\p{Script=Hiragana}ー、。，．！？：）」』］｝〕〉》…\s]+$/u;
// After a comma or a full stop a phrase ends, even where the next word is written in kana.
const SENTENCE_STOP = /[、。！？]$/u;
let japaneseWords = null;

/**
 * Japanese text cut into phrases (content words with the endings that follow them), so that lines
 * break between phrases and not inside a word: no line starts with the "す。" of "ます。". The
 * segmenter cuts compounds into their parts ("再|試行", "読み|込まれ"), so content words that
 * follow each other stay in one phrase; a new phrase starts only after an ending. Null where the
 * engine has no word segmenter. Joined, the phrases give the text back.
 */
export function japanesePhrases(text) {
  if (typeof Intl.Segmenter !== 'function') return null;
  japaneseWords ??= new Intl.Segmenter('ja', { granularity: 'word' });
  const phrases = [];
  let afterEnding = true;
  let afterStop = false;
  for (const { segment } of japaneseWords.segment(text)) {
    const ending = PHRASE_TAIL.test(segment);
    const joins = ending ? !afterStop : !afterEnding;
    if (phrases.length > 0 && joins) phrases[phrases.length - 1] += segment;
    else phrases.push(segment);
    afterEnding = ending;
    afterStop = SENTENCE_STOP.test(segment);
  }
  return phrases;
}

/**
 * Makes the user interface of a data flow (flow.js) in a document, attaches it to the flow and
 * returns its operations. win is the page's window (scroll position).
 */
export function createUi(flow, doc, win) {
  const state = flow.state;
  const ui = { updateMessage: null, updateBusy: false, notifyBox: null, passTimer: null };

  const uiText = (key, vars) => textIn(flow.uiLocale(), key, vars);
  const appRoot = () => doc.getElementById('app');
  const sitePage = (path) => flow.siteOrigin + LOCALE_PREFIX[flow.savedLocale()] + path;

  // ---------------------------------------------------------------------------------------------
  // Element builders

  function el(tag, attributes, ...children) {
    const node = doc.createElement(tag);
    for (const [name, value] of Object.entries(attributes ?? {})) {
      if (value === undefined || value === null || value === false) continue;
      if (typeof value === 'function') node.addEventListener(name.replace(/^on/, ''), value);
      else if (name === 'class') node.className = value;
      else if (name === 'value' && tag === 'input') node.value = value;
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false || child === '') continue;
      node.append(child);
    }
    return node;
  }

  function labelColumn(label, small) {
    return el('span', { class: 'txt' }, el('span', {}, label), small ? el('small', {}, small) : null);
  }

  function switchRow(control, label, on, onChange, hint) {
    return el(
      'label',
      { class: 'row' },
      labelColumn(label, hint),
      el('input', {
        type: 'checkbox',
        role: 'switch',
        id: controlId(control),
        checked: on,
        onchange: (e) => onChange(e.target.checked),
      }),
    );
  }

  function selectRow(control, label, options, value, onChange, extra = {}) {
    const select = el(
      'select',
      { id: controlId(control), 'aria-label': label, disabled: extra.disabled, onchange: (e) => onChange(e.target.value) },
      options.map(([v, text]) => el('option', { value: v }, text)),
    );
    select.value = String(value);
    return el('div', { class: 'row' }, labelColumn(label, extra.note), select);
  }

  function panelSection(title, ...children) {
    return el('section', {}, el('h2', {}, title), ...children);
  }

  function button(control, cls, text, onclick, disabled) {
    return el('button', { type: 'button', id: controlId(control), class: cls, disabled, onclick }, text);
  }

  /**
   * Gives the selects of a section the width of its widest one, so that they make one even
   * column. A page that is not laid out (nothing measures) keeps the widths the selects have.
   */
  function evenSelects(section) {
    if (section === null) return;
    const selects = [...section.querySelectorAll('select')];
    for (const select of selects) select.style.width = '';
    const widest = Math.max(0, ...selects.map((select) => select.getBoundingClientRect().width));
    if (widest === 0) return;
    for (const select of selects) select.style.width = `${Math.ceil(widest)}px`;
  }

  /**
   * In Japanese, marks the phrase boundaries of every text under root; the style sheet keeps
   * Japanese words whole (keep-all), so lines break at these marks, at spaces and punctuation.
   * The text itself does not change. Selects, key caps and buttons hold short texts of their own.
   */
  function markPhrases(root) {
    if (flow.uiLocale() !== 'ja') return;
    const walker = doc.createTreeWalker(root, 0x4 /* NodeFilter.SHOW_TEXT */);
    const texts = [];
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      if (node.parentElement.closest('select, kbd, button') === null) texts.push(node);
    }
    for (const node of texts) {
      const phrases = japanesePhrases(node.data);
      if (phrases === null || phrases.length < 2) continue;
      const marked = [];
      for (const phrase of phrases) {
        if (marked.length > 0) marked.push(doc.createElement('wbr'));
        marked.push(phrase);
      }
      node.replaceWith(...marked);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Full render

  function renderHeader() {
    return el(
      'header',
      {},
      el('img', { src: 'icon.png', alt: '', width: 36, height: 36 }),
      el('div', {}, el('strong', {}, PRODUCT_NAME), el('small', {}, uiText('tagline'))),
    );
  }

  function renderFirstRun() {
    ui.notifyBox = null;
    const detected = flow.detectedLocale();
    const choices = LOCALE_ORDER.map((locale) =>
      el(
        'button',
        {
          type: 'button',
          id: controlId('choice-' + locale),
          class: locale === detected ? 'choice on' : 'choice',
          lang: locale,
          onclick: () => flow.updateSettings({ locale }),
        },
        LOCALE_LABELS[locale],
      ),
    );
    appRoot().replaceChildren(
      renderHeader(),
      el(
        'div',
        { class: 'first' },
        el('h2', {}, uiText('pickTitle')),
        el('div', { class: 'pick' }, choices),
        el('p', { class: 'dim' }, uiText('pickNote')),
      ),
    );
    markPhrases(appRoot());
  }

  function renderUpdateBanner(version) {
    return el(
      'div',
      { class: 'banner' },
      el('span', {}, uiText('available', { v: version })),
      button('install', 'btn', uiText(ui.updateBusy ? 'installing' : 'install'), onInstallUpdate, ui.updateBusy),
    );
  }

  function windowSection() {
    const view = state.hostView;
    const settings = view.settings;
    const percent = Math.round(settings.opacity * 100);
    const output = el('output', {}, percent + '%');
    const slider = el('input', {
      type: 'range',
      id: controlId('opacity'),
      min: 40,
      max: 100,
      step: 5,
      value: percent,
      'aria-label': uiText('opacity'),
      oninput: (e) => {
        const value = Number(e.target.value) / 100;
        output.textContent = Math.round(value * 100) + '%';
        flow.updateSettings({ opacity: value }, { debounce: true, render: false });
      },
    });
    const clickKeys = (view.shortcuts ?? []).find((s) => s.id === 'clickThrough')?.keys ?? '';
    return panelSection(
      uiText('secWindow'),
      el('div', { class: 'row' }, button('showWindow', 'btn', uiText('showWindow'), () => {
        flow.invoke('show_tavrin_window').catch(() => {});
      })),
      desktopLimits(),
      selectRow(
        'locale',
        uiText('locale'),
        LOCALE_ORDER.map((locale) => [locale, LOCALE_LABELS[locale]]),
        settings.locale,
        (locale) => flow.updateSettings({ locale }),
      ),
      switchRow('onTop', uiText('onTop'), settings.alwaysOnTop, (on) => flow.updateSettings({ alwaysOnTop: on }), uiText('onTopHint')),
      el('div', { class: 'row' }, labelColumn(uiText('opacity')), el('div', { class: 'range' }, slider, output)),
      switchRow(
        'clickThrough',
        uiText('clickThrough'),
        view.clickThrough,
        (on) => flow.updateSettings({ clickThrough: on }),
        uiText('clickThroughHint', { key: clickKeys }),
      ),
      el('p', { class: 'dim' }, uiText('closeHint')),
    );
  }

  // What the desktop does not allow (Wayland without XWayland), and how to have it.
  const LIMIT_TEXTS = { onTop: 'deskOnTop', place: 'deskPlace', shortcuts: 'deskKeys' };
  function desktopLimits() {
    const limits = (state.hostView.desktopLimits ?? []).filter((limit) => limit in LIMIT_TEXTS);
    if (limits.length === 0) return null;
    return el(
      'div',
      {},
      el('p', { class: 'warn' }, uiText('deskLimits')),
      el('ul', {}, limits.map((limit) => el('li', {}, uiText(LIMIT_TEXTS[limit])))),
      el('p', { class: 'dim' }, uiText('deskHow')),
    );
  }

  function hotkeysSection() {
    const items = [];
    // A shortcut the desktop refuses to every program is not taken by another one.
    const refused = (state.hostView.desktopLimits ?? []).includes('shortcuts') ? 'hkDesktop' : 'hkTaken';
    for (const shortcut of state.hostView.shortcuts ?? []) {
      items.push(el('dt', {}, el('kbd', {}, shortcut.keys)));
      items.push(el(
        'dd',
        {},
        uiText(shortcut.id === 'toggle' ? 'hkToggle' : 'hkClick'),
        shortcut.ok === false ? el('small', { class: 'warn' }, uiText(refused)) : null,
      ));
    }
    return panelSection(uiText('secHotkeys'), el('dl', { class: 'keys' }, items));
  }

  function updatesSection() {
    const view = state.hostView;
    const version = el('span', {}, uiText('version', { v: view.version }));
    const message = ui.updateMessage;
    if (view.selfUpdate !== true) {
      // A program that does not update itself sends the user to the download page. No check
      // button here, so the only message is a failed install from the banner: without it, a
      // failed install would only hand the button back.
      return panelSection(
        uiText('secUpdate'),
        el(
          'div',
          { class: 'row' },
          el('span', { class: 'txt' }, version, el('small', {}, uiText('linuxManual'))),
          button('download', 'btn ghost', uiText('downloadPage'), () => flow.openExternal(sitePage('tavrin/download/'))),
        ),
        message === 'checkError' ? el('p', { class: 'warn' }, uiText(message)) : null,
      );
    }
    return panelSection(
      uiText('secUpdate'),
      el(
        'div',
        { class: 'row' },
        el('span', { class: 'txt' }, version, el('small', {}, uiText('updateWhen'))),
        button('check', 'btn ghost', uiText(ui.updateBusy ? 'checking' : 'check'), onCheckUpdate, ui.updateBusy),
      ),
      message ? el('p', { class: message === 'checkError' ? 'warn' : 'dim' }, uiText(message)) : null,
    );
  }

  function aboutSection() {
    return panelSection(
      uiText('secAbout'),
      el('p', {}, uiText('aboutFan')),
      el('p', {}, uiText('aboutWhat')),
      el('ul', {}, ['never1', 'never2', 'never3', 'never4'].map((key) => el('li', {}, uiText(key)))),
      el('p', { class: 'dim' }, uiText('privacy')),
      el('p', { class: 'dim' }, uiText('ownRisk')),
      el(
        'p',
        { class: 'links' },
        button('siteLink', 'link', uiText('siteLink'), () => flow.openExternal(sitePage(''))),
        button('privacyLink', 'link', uiText('privacyLink'), () => flow.openExternal(sitePage('privacy/'))),
      ),
    );
  }

  function renderPanel() {
    if (state.hostView === null) return;
    doc.documentElement.setAttribute('lang', flow.uiLocale());
    if (flow.savedLocale() === null) {
      renderFirstRun();
      return;
    }
    ui.notifyBox = el('div', {});
    const update = state.hostView.update;
    const parts = [
      renderHeader(),
      typeof update === 'string' && update !== '' ? renderUpdateBanner(update) : null,
      windowSection(),
      panelSection(uiText('secNotify'), ui.notifyBox),
      hotkeysSection(),
      updatesSection(),
      aboutSection(),
    ].filter((part) => part !== null);
    // The rebuild must not move the view.
    const scrollY = win?.scrollY ?? 0;
    appRoot().replaceChildren(...parts);
    markPhrases(appRoot());
    for (const section of appRoot().querySelectorAll('section')) evenSelects(section);
    renderNotifications();
    win?.scrollTo(0, scrollY);
  }

  // ---------------------------------------------------------------------------------------------
  // Notifications

  function leadOptions(type, copy) {
    const options = [['-1', uiText('off')]];
    for (const lead of LEADS[type]) {
      let label;
      if (SLOT_TYPES.includes(type)) label = uiText('on');
      else if (lead === 0) label = copyText(copy, 'ui.atTime') ?? uiText('on');
      else if (copy !== undefined) label = leadLabel(copy, lead);
      else label = String(lead);
      options.push([String(lead), label]);
    }
    return options;
  }

  function leadLabel(copy, lead) {
    let text;
    try {
      text = leadText(copy, lead);
    } catch {
      text = String(lead); // a copy without its unit texts
    }
    return (copyText(copy, 'ui.leadFmt') ?? '{lead}').replace('{lead}', () => text);
  }

  /** null: available; '': the row is hidden; any other text: the row is disabled with that note. */
  function typeAvailability(type, server, copy) {
    const servers = state.loadedPlan?.servers;
    const entry = servers && Object.prototype.hasOwnProperty.call(servers, server) ? servers[server] : undefined;
    if (entry === null || typeof entry !== 'object') return '';
    const lacks = (key) => !Object.prototype.hasOwnProperty.call(entry, key) || !entry[key];
    if ((type === 'boss' || type === 'ward') && lacks(type)) return '';
    if (type === 'swap' && lacks('swap')) return copyText(copy, 'ui.na.swap') ?? '';
    if (type === 'abyss' && lacks('abyss')) return copyText(copy, 'ui.na.abyss.jp') ?? '';
    return null;
  }

  function typeLabel(type, copy) {
    const label = copyText(copy, 'ui.type.' + type) ?? copyText(copy, type + '.title') ?? type;
    return label.replace(/\{\w+\}/g, '').trim();
  }

  function typeRows(prefs, copy) {
    const rows = [];
    for (const type of TYPES) {
      const availability = typeAvailability(type, prefs.r, copy);
      if (availability === '') continue;
      if (SLOT_TYPES.includes(type) && copyText(copy, 'ui.type.' + type) === undefined) continue;
      const unavailable = availability !== null;
      rows.push(selectRow(
        'type-' + type,
        typeLabel(type, copy),
        leadOptions(type, copy),
        unavailable ? '-1' : String(prefs.t[type]),
        (value) => {
          prefs.t[type] = Number(value);
          flow.savePrefs(prefs);
        },
        { disabled: unavailable, note: unavailable ? availability : undefined },
      ));
    }
    return rows;
  }

  function quietRows(prefs) {
    const rows = [
      switchRow('quiet', uiText('quiet'), prefs.q !== null, (on) => {
        prefs.q = on ? [...QUIET_ON] : null;
        flow.savePrefs(prefs);
      }, uiText('quietHint')),
    ];
    if (prefs.q !== null) {
      const end = (index, key, control) => selectRow(control, uiText(key), HOUR_OPTIONS, prefs.q[index], (value) => {
        const hour = Number(value);
        if (hour === prefs.q[1 - index]) {
          renderPanel(); // quiet hours need two different ends: show the stored ones again
          return;
        }
        prefs.q = index === 0 ? [hour, prefs.q[1]] : [prefs.q[0], hour];
        flow.savePrefs(prefs);
      });
      rows.push(el('div', { class: 'pair' }, end(0, 'from', 'quietFrom'), end(1, 'to', 'quietTo')));
    }
    return rows;
  }

  /**
   * The "Coming up" list: the next notes of the last recompute whose time has not passed. When
   * the first of them passes, it leaves the list (and the next one moves up) without a new
   * recompute: a timer set for that moment replaces the list alone, so that a control of the
   * section that the user is working with keeps its focus.
   */
  function comingUp() {
    clearTimeout(ui.passTimer);
    ui.passTimer = null;
    const now = Date.now();
    state.upcoming = state.upcoming.filter((n) => n.fireAt >= now);
    const shown = state.upcoming.slice(0, UPCOMING_SHOWN);
    const list = el(
      'ol',
      { class: 'next' },
      shown.length === 0
        ? el('li', { class: 'dim' }, uiText('none'))
        : shown.map((n) => el('li', {}, el('b', {}, localClock(n.fireAt)), el('span', {}, n.title))),
    );
    if (shown.length > 0) {
      ui.passTimer = setTimeout(() => {
        ui.passTimer = null;
        if (list.isConnected) {
          const fresh = comingUp();
          list.replaceWith(fresh);
          markPhrases(fresh);
        }
      }, shown[0].fireAt - now + 1);
    }
    return list;
  }

  function renderNotifications() {
    const box = ui.notifyBox;
    if (box === null || state.hostView === null || flow.savedLocale() === null) return;
    const settings = state.hostView.settings;
    const prefs = flow.prefsFromSettings(settings);
    const copy = planCopy(state.loadedPlan, flow.savedLocale());
    const rows = [
      switchRow('notify', uiText('notify'), settings.notify, (on) => flow.updateSettings({ notify: on }), uiText('notifyHint')),
    ];

    if (state.planStatus !== 'ok' || state.loadedPlan === null) {
      const failed = state.planStatus === 'error';
      rows.push(el(
        'p',
        { class: failed ? 'warn' : 'dim' },
        uiText(failed ? 'planError' : 'planLoading'),
        failed ? ' ' : null,
        failed ? button('retry', 'link', uiText('retry'), () => flow.recomputeNotes(true)) : null,
      ));
      box.replaceChildren(...rows);
      markPhrases(box);
      return;
    }

    if (settings.notify) {
      rows.push(
        el('h3', {}, uiText('next')),
        comingUp(),
        el('h3', {}, uiText('types')),
        el('div', { class: 'types' }, typeRows(prefs, copy)),
      );
      if (SLOT_TYPES.some((type) => prefs.t[type] === 0)) {
        rows.push(selectRow('dailyAt', uiText('dailyAt'), HOUR_OPTIONS, prefs.h, (value) => {
          prefs.h = Number(value);
          flow.savePrefs(prefs);
        }));
      }
      rows.push(...quietRows(prefs));
      rows.push(el('div', { class: 'row' }, button('test', 'btn ghost', uiText('test'), () => {
        flow.invoke('test_notification', { title: PRODUCT_NAME, body: uiText('testBody') }).catch(() => {});
      })));
    }
    box.replaceChildren(...rows);
    markPhrases(box);
    evenSelects(box.closest('section'));
  }

  // ---------------------------------------------------------------------------------------------
  // Updates

  async function onCheckUpdate() {
    ui.updateBusy = true;
    ui.updateMessage = null;
    renderPanel();
    try {
      const found = await flow.invoke('check_update');
      const version = typeof found === 'string' ? found : null;
      if (state.hostView !== null) state.hostView = { ...state.hostView, update: version };
      ui.updateMessage = version === null ? 'latest' : null;
    } catch {
      ui.updateMessage = 'checkError';
    }
    ui.updateBusy = false;
    renderPanel();
  }

  async function onInstallUpdate() {
    ui.updateBusy = true;
    renderPanel();
    try {
      await flow.invoke('install_update'); // on success the program restarts
    } catch {
      ui.updateMessage = 'checkError';
    }
    ui.updateBusy = false;
    renderPanel();
  }

  const operations = {
    ui,
    uiText,
    el,
    switchRow,
    selectRow,
    panelSection,
    renderPanel,
    renderNotifications,
    renderFirstRun,
    renderHeader,
    renderUpdateBanner,
    leadOptions,
    typeAvailability,
    onCheckUpdate,
    onInstallUpdate,
  };
  flow.attachUi(operations);
  return operations;
}
