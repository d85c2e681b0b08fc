// The page world of a hidden extension page: location, a little of the document, timers,
// chrome.storage.local, and, for the built-in content blocker, its background page (µBlock) and
// its "dashboard" messaging. `__state` is the extension's saved state (restored before every
// script, written back after it by the engine); `__blocker` tells whether this is the blocker.
(function (global) {
  'use strict';
  const state = global.__state;
  if (typeof state.storage !== 'object' || state.storage === null) state.storage = {};
  const defaults = {
    available: {
      'user-filters': { content: 'filters', group: 'user', title: 'My filters' },
      'ublock-filters': { content: 'filters', group: 'default', title: 'uBlock filters', entryCount: 1200 },
      'easylist': { content: 'filters', group: 'ads', title: 'EasyList', entryCount: 50000 },
      'easyprivacy': { content: 'filters', group: 'privacy', title: 'EasyPrivacy', entryCount: 30000 },
      'urlhaus-1': { content: 'filters', group: 'malware', title: 'Malicious URL Blocklist', entryCount: 9000 },
      'fanboy-cookiemonster': { content: 'filters', group: 'annoyances', title: 'Cookie notices', entryCount: 800, off: true },
      'plowe-0': { content: 'filters', group: 'ads', title: "Peter Lowe's list", entryCount: 3000, off: true },
    },
    whitelistDefault: ['chrome-extension-scheme', 'moz-extension-scheme'],
    userFilters: '',
    settings: { autoUpdate: true },
    storage: {},
  };

  global.self = global;
  global.window = global;
  const url = global.__url;
  const origin = url.replace(/^([a-z-]+:\/\/[^/]*).*$/, '$1');
  global.location = { href: url, origin };
  global.navigator = { languages: ['en-US', 'en'] };
  global.setTimeout = (fn, ms, ...args) => global.__addTimer(() => fn(...args), Number(ms) || 0);
  global.clearTimeout = (id) => global.__clearTimer(id);
  global.setInterval = (fn, ms) => {
    const box = {};
    const tick = () => { box.id = global.__addTimer(tick, Number(ms) || 0); fn(); };
    box.id = global.__addTimer(tick, Number(ms) || 0);
    return box;
  };
  global.document = {
    head: { appendChild(element) { global.setTimeout(() => element.onerror && element.onerror(), 0); } },
    createElement() { return {}; },
    createDocumentFragment() {
      return {
        querySelector(selector) {
          if (typeof selector !== 'string' || selector.trim() === '' || /[{}]/.test(selector) ||
              /^[>+~,]|[>+~,]\s*$/.test(selector.trim())) {
            throw new SyntaxError(`'${selector}' is not a valid selector`);
          }
          return null;
        },
      };
    },
  };

  const settle = (value, callback) => {
    if (typeof callback === 'function') global.setTimeout(() => callback(value), 0);
    return Promise.resolve(value);
  };
  const local = {
    get(keys, callback) {
      const out = {};
      const wanted = keys == null ? Object.keys(state.storage) : typeof keys === 'string' ? [keys] :
        Array.isArray(keys) ? keys : Object.keys(keys);
      for (const key of wanted) {
        if (Object.prototype.hasOwnProperty.call(state.storage, key)) out[key] = state.storage[key];
        else if (keys && typeof keys === 'object' && !Array.isArray(keys)) out[key] = keys[key];
      }
      return settle(out, callback);
    },
    set(items, callback) {
      Object.assign(state.storage, JSON.parse(JSON.stringify(items || {})));
      return settle(undefined, callback);
    },
    remove(keys, callback) {
      for (const key of [].concat(keys)) delete state.storage[key];
      return settle(undefined, callback);
    },
  };
  global.chrome = {
    runtime: { lastError: undefined },
    storage: { local },
    i18n: { getUILanguage: () => 'en-US' },
    extension: { getBackgroundPage: () => (global.__blocker ? background : null) },
  };
  if (!global.__blocker) return;
  for (const key of Object.keys(defaults)) {
    if (state[key] === undefined) state[key] = JSON.parse(JSON.stringify(defaults[key]));
  }
  if (!Array.isArray(state.whitelist)) state.whitelist = state.whitelistDefault.slice();

  const selectedLists = () =>
    Object.keys(state.available).filter((key) => state.available[key] && state.available[key].off !== true);
  const lines = (text) => String(text || '').split('\n').map((line) => line.trim()).filter((line) => line !== '');
  const applySelection = (details) => {
    if (Array.isArray(details.toSelect)) {
      const wanted = new Set(details.toSelect);
      for (const key of Object.keys(state.available)) {
        if (state.available[key].group === 'user') continue;
        if (details.merge) {
          if (wanted.has(key)) state.available[key].off = false;
        } else {
          state.available[key].off = !wanted.has(key);
        }
      }
      if (wanted.has('user-filters')) state.available['user-filters'].off = false;
    }
    for (const address of lines(details.toImport)) {
      if (!state.available[address]) {
        state.available[address] = { content: 'filters', group: 'custom', title: address, entryCount: 10 };
      }
      state.available[address].off = false;
    }
    for (const key of [].concat(details.toRemove || [])) {
      if (state.available[key] && state.available[key].group === 'custom') delete state.available[key];
    }
    return null;
  };
  const userFilterCounts = () => {
    let network = 0, cosmetic = 0;
    for (const line of lines(state.userFilters)) {
      if (line.startsWith('!')) continue;
      if (line.includes('##')) cosmetic += 1;
      else network += 1;
    }
    return { network, cosmetic };
  };

  const background = {
    isReadyPromise: Promise.resolve(),
    userFiltersPath: 'user-filters',
    get selectedFilterLists() { return selectedLists(); },
    loadUserFilters: () => Promise.resolve({ content: state.userFilters }),
    appendUserFilters(text) {
      const current = state.userFilters;
      state.userFilters = current === '' || current.endsWith('\n') ? current + text : current + '\n' + text;
      return Promise.resolve();
    },
    saveUserFilters(text) {
      state.userFilters = String(text);
      return Promise.resolve({ content: state.userFilters });
    },
    loadFilterLists: () => Promise.resolve(),
    applyFilterListSelection: (details) => applySelection(details || {}),
    // The extension's record of the frame its "Hide Element…" menu item was chosen in.
    get veltoHideElementFrameClick() { return state.frameClick || null; },
    set veltoHideElementFrameClick(click) { state.frameClick = click || null; },
  };
  const backgroundPage = { µBlock: background };
  global.chrome.extension.getBackgroundPage = () => backgroundPage;

  const dashboard = (message) => {
    switch (message && message.what) {
      case 'getLists': {
        const counts = userFilterCounts();
        let network = counts.network, cosmetic = counts.cosmetic;
        for (const key of selectedLists()) network += state.available[key].entryCount || 0;
        return {
          available: JSON.parse(JSON.stringify(state.available)),
          cache: {},
          autoUpdate: state.settings.autoUpdate !== false,
          netFilterCount: network,
          cosmeticFilterCount: cosmetic,
          userFiltersPath: 'user-filters',
        };
      }
      case 'getWhitelist':
        return { whitelist: state.whitelist.slice(), whitelistDefault: state.whitelistDefault.slice() };
      case 'setWhitelist':
        state.whitelist = [...new Set(lines(message.whitelist))];
        return null;
      case 'userSettings':
        if (typeof message.name === 'string') state.settings[message.name] = message.value;
        return JSON.parse(JSON.stringify(state.settings));
      case 'applyFilterListSelection':
        return applySelection(message);
      case 'reloadAllFilters':
        return null;
      case 'readUserFilters':
        return { content: state.userFilters, enabled: true, trusted: false };
      default:
        return undefined;
    }
  };
  global.vAPI = {
    messaging: {
      send(channel, message) {
        if (channel !== 'dashboard') return Promise.resolve(undefined);
        return new Promise((resolve) => global.setTimeout(() => resolve(dashboard(message)), 0));
      },
    },
  };
  global.fetch = (path) => {
    if (path !== '/assets/assets.json') return Promise.reject(new TypeError('Failed to fetch'));
    const assets = {};
    for (const [key, entry] of Object.entries(defaults.available)) {
      assets[key] = { content: entry.content, off: entry.off === true };
    }
    return Promise.resolve({ ok: true, json: () => Promise.resolve(assets) });
  };
})(this);
