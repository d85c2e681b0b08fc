/*
 * Supplies the two scripts WebKit pages get for web notifications as raw JavaScript strings,
 * returned as static literals that live for the whole process. The page script stands in for the
 * browser's notification interfaces and talks to the native side only through custom events on the
 * document. The bridge picks those events up in another world and posts them to the native message
 * handler, and the native side answers by dispatching reply events on the same document. Each
 * script returns at once when its window flag is already set, so a second run adds nothing.
 */
#include "webkit/webkit_notification_scripts.h"

namespace WebKitNotificationScripts {

// The page script keeps its state in closures: live maps notification ids to objects that can
// still get click or close, requests and listings map pending ids to the resolvers of
// requestPermission and getNotifications, and permission caches the native side's answer, starting
// at 'default'. Show ids are 'n' or 's' plus a random eight-character token and a counter, and
// request and listing ids are 'p' or 'g' plus the same counter, so one counter keeps them distinct
// within a page. Reflect.apply, dispatchEvent, addEventListener and the CustomEvent detail getter
// are captured once and used throughout, so later page reassignments don't change how messages
// travel.
const char* page() {
  // A new Notification is stored in live and, one microtask later, either fires 'error' and is
  // dropped (permission not 'granted') or sends 'show' and fires 'show'; close() acts only while
  // its id is still live. fire() dispatches the event and then calls the on-handler itself,
  // because those handlers are plain properties. requestPermission settles at once unless the
  // permission is 'default'. The registration versions exist only where the prototype has scope
  // and active getters: showNotification checks receiver, arguments, active worker and permission,
  // prefers the native call and falls back to a persistent 'show' on a TypeError, and
  // getNotifications joins the native list with the native side's 'list' reply.
  return R"JS((function () {
  if (window.__veltoNotifications) return;
  var apply = Reflect.apply, dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var CE = CustomEvent, Ev = Event, stringify = JSON.stringify, parse = JSON.parse, doc = document;
  var live = new Map(), requests = new Map(), listings = new Map();
  var permission = 'default', next = 0;
  var token = Math.random().toString(36).slice(2, 10);
  var send = function (message) {
    try { apply(dispatch, doc, [new CE('velto:notification', {detail: stringify(message)})]); } catch (e) {}
  };
  var fire = function (target, type) {
    var event;
    try { event = new Ev(type); apply(dispatch, target, [event]); } catch (e) {}
    try { var handler = target['on' + type]; if (typeof handler === 'function') apply(handler, target, [event]); } catch (e) {}
  };
  var textOf = function (value) { return value === undefined ? '' : String(value); };
  var iconOf = function (value) { return value === undefined || value === '' ? '' : new URL(String(value), doc.baseURI).href; };
  var Notification = class Notification extends EventTarget {
    constructor(title, options) {
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      super();
      options = options || {};
      var icon = iconOf(options.icon);
      Object.defineProperties(this, {
        title: {value: String(title), enumerable: true}, body: {value: textOf(options.body), enumerable: true},
        tag: {value: textOf(options.tag), enumerable: true}, icon: {value: icon, enumerable: true},
        silent: {value: !!options.silent, enumerable: true},
        requireInteraction: {value: !!options.requireInteraction, enumerable: true},
        renotify: {value: !!options.renotify, enumerable: true},
        data: {value: options.data === undefined ? null : options.data, enumerable: true},
        dir: {value: options.dir || 'auto', enumerable: true}, lang: {value: options.lang || '', enumerable: true},
        badge: {value: '', enumerable: true}, image: {value: '', enumerable: true},
        timestamp: {value: Date.now(), enumerable: true}, actions: {value: [], enumerable: true}
      });
      this.onclick = null; this.onclose = null; this.onerror = null; this.onshow = null;
      var id = 'n' + token + '-' + (++next), self = this;
      Object.defineProperty(this, '__veltoId', {value: id});
      live.set(id, this);
      Promise.resolve().then(function () {
        if (permission !== 'granted') { live.delete(id); fire(self, 'error'); return; }
        send({type: 'show', id: id, title: self.title, body: self.body, icon: self.icon, tag: self.tag,
              silent: self.silent, requireInteraction: self.requireInteraction});
        fire(self, 'show');
      });
    }
    close() {
      var id = this.__veltoId;
      if (!live.has(id)) return;
      live.delete(id);
      send({type: 'close', id: id});
      fire(this, 'close');
    }
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return new Promise(function (resolve) {
        var settle = function (value) {
          if (typeof callback === 'function') { try { callback(value); } catch (e) {} }
          resolve(value);
        };
        if (permission !== 'default') { settle(permission); return; }
        var id = 'p' + (++next);
        requests.set(id, function (value) { permission = value; settle(value); });
        send({type: 'request', id: id});
      });
    }
  };
  Object.defineProperty(window, 'Notification', {value: Notification, configurable: true, writable: true});

  var SWR = window.ServiceWorkerRegistration && window.ServiceWorkerRegistration.prototype;
  var scopeGet = SWR && Object.getOwnPropertyDescriptor(SWR, 'scope');
  var activeGet = SWR && Object.getOwnPropertyDescriptor(SWR, 'active');
  if (scopeGet && scopeGet.get && activeGet && activeGet.get) {
    var nativeShow = SWR.showNotification, nativeGet = SWR.getNotifications;
    var persistentShow = function (scope, title, options) {
      var data = null;
      try { data = options.data === undefined ? null : parse(stringify(options.data)); } catch (e) { data = null; }
      if (data === undefined) data = null;
      send({type: 'show', id: 's' + token + '-' + (++next), persistent: true, scope: scope, title: String(title),
            body: textOf(options.body), icon: iconOf(options.icon), tag: textOf(options.tag), silent: !!options.silent,
            requireInteraction: !!options.requireInteraction, data: data, timestamp: Date.now()});
    };
    var showNotification = {showNotification: function (title, options) {
      var scope, registration = this, args = arguments;
      try { scope = apply(scopeGet.get, registration, []); } catch (e) { return Promise.reject(new TypeError('Illegal invocation')); }
      if (args.length < 1) {
        return Promise.reject(new TypeError("Failed to execute 'showNotification' on 'ServiceWorkerRegistration': 1 argument required, but only 0 present."));
      }
      if (!apply(activeGet.get, registration, [])) {
        return Promise.reject(new TypeError('No active registration available on the ServiceWorkerRegistration.'));
      }
      if (permission !== 'granted') {
        return Promise.reject(new TypeError('No notification permission has been granted for this origin.'));
      }
      options = options || {};
      if (typeof nativeShow !== 'function') { persistentShow(scope, title, options); return Promise.resolve(); }
      return new Promise(function (resolve, reject) {
        var attempt;
        try { attempt = apply(nativeShow, registration, args); } catch (e) { attempt = Promise.reject(e); }
        Promise.resolve(attempt).then(resolve, function (error) {
          if (error instanceof TypeError) { persistentShow(scope, title, options); resolve(); } else { reject(error); }
        });
      });
    }}.showNotification;
    var getNotifications = {getNotifications: function (filter) {
      var scope, registration = this;
      try { scope = apply(scopeGet.get, registration, []); } catch (e) { return Promise.reject(new TypeError('Illegal invocation')); }
      var tag = filter && filter.tag !== undefined ? String(filter.tag) : '';
      var own = Promise.resolve([]);
      if (typeof nativeGet === 'function') {
        try { own = Promise.resolve(apply(nativeGet, registration, [filter])).then(function (l) { return l || []; }, function () { return []; }); }
        catch (e) { own = Promise.resolve([]); }
      }
      var listed = new Promise(function (resolve) {
        var id = 'g' + (++next);
        listings.set(id, resolve);
        send({type: 'list', id: id, scope: scope, tag: tag});
      });
      return Promise.all([own, listed]).then(function (both) {
        var items = Array.isArray(both[1]) ? both[1] : [];
        return Array.from(both[0]).concat(items.map(function (item) {
          item = item || {};
          var wire = item.id;
          return {title: textOf(item.title), body: textOf(item.body), tag: textOf(item.tag), icon: textOf(item.icon),
                  data: item.data === undefined ? null : item.data, silent: !!item.silent,
                  requireInteraction: !!item.requireInteraction,
                  timestamp: typeof item.timestamp === 'number' ? item.timestamp : 0, dir: 'auto', lang: '', badge: '',
                  image: '', renotify: false, actions: [], close: function () { send({type: 'close', id: wire}); }};
        }));
      });
    }}.getNotifications;
    Object.defineProperty(SWR, 'showNotification', {value: showNotification, configurable: true, writable: true});
    Object.defineProperty(SWR, 'getNotifications', {value: getNotifications, configurable: true, writable: true});
  }

  apply(listen, doc, ['velto:notification-reply', function (event) {
    var reply;
    try { reply = parse(apply(detailOf, event, [])); } catch (e) { return; }
    if (!reply || typeof reply.type !== 'string') return;
    var settle;
    switch (reply.type) {
      case 'permission': permission = reply.value; break;
      case 'answer':
        settle = requests.get(reply.id);
        if (settle) { requests.delete(reply.id); settle(reply.value); }
        break;
      case 'list':
        settle = listings.get(reply.id);
        if (settle) { listings.delete(reply.id); settle(Array.isArray(reply.items) ? reply.items : []); }
        break;
      case 'click':
        if (live.has(reply.id)) fire(live.get(reply.id), 'click');
        break;
      case 'close':
        if (live.has(reply.id)) { var shown = live.get(reply.id); live.delete(reply.id); fire(shown, 'close'); }
        break;
    }
  }, true]);
  Object.defineProperty(window, '__veltoNotifications', {value: true});
})();)JS";
}

// The bridge runs in the hub's world, where window.webkit.messageHandlers.velto is reachable.
// JavaScript objects and globals aren't shared between the two worlds, only the document and its
// events, so messages travel as JSON text in the event detail.
const char* bridge() {
  // Listens in the capture phase on the document and drops anything that isn't JSON for an object
  // with a string type; parse and post errors are swallowed. Each forwarded message is wrapped
  // with kind 'notification' and frame 'notifications'. The window flag is set before the listener
  // is added, so a second run returns before adding another listener.
  return R"JS((function () {
  if (window.__veltoNotificationBridge) return;
  Object.defineProperty(window, '__veltoNotificationBridge', {value: true});
  document.addEventListener('velto:notification', function (event) {
    try {
      var message = JSON.parse(event.detail);
      if (!message || typeof message !== 'object' || typeof message.type !== 'string') return;
      window.webkit.messageHandlers.velto.postMessage({kind: 'notification', data: message, frame: 'notifications'});
    } catch (e) {}
  }, true);
})();)JS";
}

}  // namespace WebKitNotificationScripts
