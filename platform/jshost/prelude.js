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

  // The UI manager: the view tree lives natively; operations go out in one batch per turn of the
  // JavaScript thread. Function props are the view's event handlers and stay here; the native side
  // hears only that the handler is set. A "style" prop (an object or a list of them) is flattened
  // into the props, as the UI framework does.
  const handlers = new Map();  // tag -> { eventName: function }
  function flattenStyle(style, out) {
    if (Array.isArray(style)) { for (const s of style) flattenStyle(s, out); return; }
    if (style && typeof style === 'object') {
      for (const [k, v] of Object.entries(style)) out[k] = v === undefined ? null : v;
    }
  }
  function nativeProps(tag, props) {
    const out = {};
    if (!props || typeof props !== 'object') return out;
    for (const [k, v] of Object.entries(props)) {
      if (k === 'style') { flattenStyle(v, out); continue; }
      if (typeof v === 'function') {
        if (!handlers.has(tag)) handlers.set(tag, {});
        handlers.get(tag)[k] = v;
        out[k] = true;
        continue;
      }
      if (v === null || v === undefined) {
        const own = handlers.get(tag);
        if (own) delete own[k];
        out[k] = null;
        continue;
      }
      out[k] = v;
    }
    return out;
  }
  function tagOf(value) {
    const n = Number(value);
    if (!Number.isInteger(n)) throw new TypeError('a view tag is an integer');
    return n;
  }
  function tags(list) { return Array.isArray(list) ? list.map(tagOf) : []; }
  const UIManager = {
    createView(tag, viewName, rootTag, props) {
      tag = tagOf(tag);
      handlers.delete(tag);
      native.ui('createView', [tag, String(viewName), tagOf(rootTag), nativeProps(tag, props)]);
    },
    updateView(tag, viewName, props) {
      tag = tagOf(tag);
      native.ui('updateView', [tag, nativeProps(tag, props)]);
    },
    setChildren(containerTag, childTags) { native.ui('setChildren', [tagOf(containerTag), tags(childTags)]); },
    manageChildren(containerTag, moveFrom, moveTo, addChildTags, addAtIndices, removeAtIndices) {
      native.ui('manageChildren', [tagOf(containerTag), tags(moveFrom), tags(moveTo), tags(addChildTags),
        tags(addAtIndices), tags(removeAtIndices)]);
    },
    // The next layout pass animates: {duration, create, update, delete} in milliseconds.
    configureNextLayoutAnimation(config) { native.ui('configureNextLayoutAnimation', [config]); },
    removeSubviewsFromContainerWithID(containerTag) {
      native.ui('removeSubviewsFromContainerWithID', [tagOf(containerTag)]);
    },
    // A module view's function; answers a Promise.
    dispatchViewManagerCommand(tag, command, args) {
      return native.uiCommand(tagOf(tag), String(command), Array.isArray(args) ? args : []);
    },
    // callback(x, y, width, height, pageX, pageY) after the batch; nothing for an unknown tag.
    measure(tag, callback) {
      if (typeof callback !== 'function') throw new TypeError('the callback is not a function');
      native.uiMeasure(tagOf(tag), callback);
    },
    hasViewManagerConfig(viewName) { return native.hasViewManager(String(viewName)); },
  };
  global.UIManager = UIManager;
  nativeModules.UIManager = UIManager;
  function viewEvent(tag, event, body) {
    const own = handlers.get(tag);
    const handler = own && own[event];
    if (typeof handler !== 'function') return;
    try {
      handler({ nativeEvent: body, target: tag });
    } catch (e) {
      native.report(e);
    }
  }

  // The app registry: the host runs the registered entry for every root view of that name.
  const runnables = new Map();
  const running = new Set();
  const AppRegistry = {
    registerRunnable(appKey, run) {
      if (typeof run !== 'function') throw new TypeError('the runnable is not a function');
      runnables.set(String(appKey), run);
      return appKey;
    },
    getAppKeys() { return Array.from(runnables.keys()); },
    runApplication(appKey, parameters) {
      const run = runnables.get(String(appKey));
      if (!run) throw new Error('"' + appKey + '" has not been registered');
      run(parameters);
    },
    unmountApplicationComponentAtRootTag(rootTag) { UIManager.removeSubviewsFromContainerWithID(rootTag); },
  };
  global.AppRegistry = AppRegistry;
  function runRoot(appKey, rootTag, initialProps) {
    if (running.has(rootTag)) return;
    running.add(rootTag);
    AppRegistry.runApplication(appKey, { rootTag, initialProps });
  }

  global.__platform = { exit: (status) => native.exit(status === undefined ? 0 : status) };

  return { timerFired, emit, viewEvent, runRoot };
})
