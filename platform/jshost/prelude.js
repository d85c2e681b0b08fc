// The globals the UI framework gives a bundle, built over the host's native calls. Runs first in
// every global context; `native` is the host's private object, not reachable afterwards.
(function (native) {
  'use strict';
  const global = globalThis;

  // console: arguments joined by blanks; objects as JSON where they can be.
  function format(value) {
    if (typeof value === 'string') return value;
    if (value === undefined) return 'undefined';
    if (typeof value === 'function') return '[Function' + (value.name ? ' ' + value.name : '') + ']';
    if (value instanceof Error) return value.name + ': ' + value.message;
    if (typeof value === 'object' && value !== null) {
      try {
        const text = JSON.stringify(value);
        if (text !== undefined) return text;
      } catch (e) {
        // cycles and the like fall through to the plain text form
      }
    }
    return String(value);
  }
  function writer(level) {
    return function () {
      native.log(level, Array.prototype.map.call(arguments, format).join(' '));
    };
  }
  global.console = { log: writer(0), info: writer(0), debug: writer(0), warn: writer(1), error: writer(2) };

  // Timers: the host arms each one on its clock and calls back by id.
  const timers = new Map();
  let nextTimer = 1;
  function arm(fn, delay, args, repeats) {
    if (typeof fn !== 'function') throw new TypeError('the callback is not a function');
    const id = nextTimer++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { fn, args, ms, repeats });
    native.setTimer(id, ms);
    return id;
  }
  global.setTimeout = (fn, delay, ...args) => arm(fn, delay, args, false);
  global.setInterval = (fn, delay, ...args) => arm(fn, delay, args, true);
  global.clearTimeout = (id) => { timers.delete(id); };
  global.clearInterval = global.clearTimeout;
  function timerFired(id) {
    const timer = timers.get(id);
    if (!timer) return;
    if (timer.repeats) native.setTimer(id, timer.ms);
    else timers.delete(id);
    timer.fn.apply(undefined, timer.args);
  }

  // Events: listeners per module and event; the first added starts the native side observing.
  const listeners = new Map();
  function key(module, event) { return module + '\u0000' + event; }
  class EventSubscription {
    constructor(module, event, listener) {
      this.module = module;
      this.eventType = event;
      this.listener = listener;
      this.removed = false;
    }
    remove() {
      if (this.removed) return;
      this.removed = true;
      const list = listeners.get(key(this.module, this.eventType));
      const at = list ? list.indexOf(this) : -1;
      if (at >= 0) list.splice(at, 1);
      native.removeListeners(this.module, this.eventType, 1);
    }
  }
  function addListener(module, event, listener) {
    if (typeof listener !== 'function') throw new TypeError('the listener is not a function');
    const k = key(module, String(event));
    if (!listeners.has(k)) listeners.set(k, []);
    const subscription = new EventSubscription(module, String(event), listener);
    listeners.get(k).push(subscription);
    native.addListener(module, String(event));
    return subscription;
  }
  function emit(module, event, body) {
    const list = listeners.get(key(module, event));
    if (!list) return;
    for (const subscription of list.slice()) {
      if (subscription.removed) continue;
      try {
        subscription.listener(body);
      } catch (e) {
        native.report(e);
      }
    }
  }
  class NativeEventEmitter {
    constructor(nativeModule) {
      this.module = nativeModule ? nativeModule.__moduleName : undefined;
      if (typeof this.module !== 'string') throw new TypeError('NativeEventEmitter needs a native module');
    }
    addListener(event, listener) { return addListener(this.module, event, listener); }
    removeAllListeners(event) {
      const list = listeners.get(key(this.module, String(event)));
      if (list) for (const subscription of list.slice()) subscription.remove();
    }
    listenerCount(event) {
      const list = listeners.get(key(this.module, String(event)));
      return list ? list.length : 0;
    }
  }
  global.NativeEventEmitter = NativeEventEmitter;

  // NativeModules: one object per module, with its constants and functions.
  const nativeModules = {};
  for (const info of native.modules()) {
    const module = {};
    Object.defineProperty(module, '__moduleName', { value: info.name });
    for (const [name, value] of Object.entries(info.constants)) module[name] = value;
    for (const f of info.functions) {
      module[f.name] = f.sync
        ? function () { return native.callSync(info.name, f.name, Array.prototype.slice.call(arguments)); }
        : function () { return native.callAsync(info.name, f.name, Array.prototype.slice.call(arguments)); };
    }
    if (!('addListener' in module)) module.addListener = (event, listener) => addListener(info.name, event, listener);
    nativeModules[info.name] = module;
  }
  global.NativeModules = nativeModules;

  global.__platform = { exit: (status) => native.exit(status === undefined ? 0 : status) };

  return { timerFired, emit };
})
