// The page world's half of the page script: wrappers of media playback, the media session and the
// app badge that tell the isolated page script what the page does with them, through events on
// the document. Each wrapper always calls the function it wraps, and what it adds never throws
// into the page.
#include "webkit/webkit_page_script.h"

namespace WebKitPageScript {
namespace {

// Starts the media bridge text. The engine and JSON functions it needs are captured once, when the
// script runs, so a page that later replaces Reflect.apply, dispatchEvent, addEventListener, the
// isConnected or detail getters, or JSON cannot change what the bridge calls. The text stops at
// "var watched =", and mediaSessionBridge inserts watchedMediaSites() right there. That text must
// therefore be a JavaScript expression with a some method, such as an array of host names.
const char* kMediaSessionHead = R"JS((function () {
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var addListener = EventTarget.prototype.addEventListener;
  var connected = Object.getOwnPropertyDescriptor(Node.prototype, 'isConnected').get;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var stringify = JSON.stringify, parse = JSON.parse;
  var Custom = CustomEvent, Mouse = MouseEvent;
  var watched = )JS";

// site holds only on https pages whose host is a listed name or ends in "." plus one: for "a.b",
// host "x.a.b" matches through slice(-4) and "xa.b" does not. Faults go out only there, at most 20
// per reason. play announces each detached element once, as the relatedTarget of a MouseEvent.
// Every session wrapper calls the native first, so a call the engine rejects throws to the page
// and is not recorded. Position fields default with ||, so playbackRate 0 reads as 1. A
// velto:media-action runs only a recorded handler, calls preventDefault and copies only numeric
// seek fields.
const char* kMediaSessionTail = R"JS(;
  var site = location.protocol === 'https:' && watched.some(function (s) {
    return location.hostname === s || location.hostname.slice(-s.length - 1) === '.' + s;
  });
  function send(event) { try { apply(dispatch, document, [event]); } catch (e) {} }
  // A replacement that looks like the function it wraps.
  function disguise(native, wrapper) {
    return new Proxy(native, {apply: function (target, self, args) { return wrapper(target, self, args); }});
  }
  var faultCounts = Object.create(null);
  function fault(reason) {
    if (!site) return;
    faultCounts[reason] = (faultCounts[reason] || 0) + 1;
    if (faultCounts[reason] > 20) return;
    send(new Custom('velto:media-fault', {detail: reason}));
  }
  var Media = window.HTMLMediaElement;
  if (Media && Media.prototype.play) {
    var announced = new WeakSet();
    var nativePlay = Media.prototype.play;
    Media.prototype.play = disguise(nativePlay, function (target, self, args) {
      try {
        if (self instanceof Media && !apply(connected, self, []) && !announced.has(self)) {
          announced.add(self);
          send(new Mouse('velto:media-element', {relatedTarget: self}));
        }
      } catch (e) {}
      var result = apply(target, self, args);
      if (site && result && typeof result.then === 'function') {
        result.then(undefined, function (error) {
          var name = error && error.name;
          fault('play_rejected_' + (name === 'NotAllowedError' ? 'not_allowed' : name === 'NotSupportedError'
              ? 'not_supported' : name === 'AbortError' ? 'abort' : 'other'));
        });
      }
      return result;
    });
  }
  var session = navigator.mediaSession;
  if (session) {
    var actions = Object.create(null);
    var positionRecord = null, samples = 0;
    function tell() {
      send(new Custom('velto:media-session', {detail: stringify({actions: Object.keys(actions), position: positionRecord})}));
    }
    var proto = Object.getPrototypeOf(session);
    var nativeSet = proto.setActionHandler;
    if (nativeSet) {
      proto.setActionHandler = disguise(nativeSet, function (target, self, args) {
        var result = apply(target, self, args);
        try {
          if (typeof args[1] === 'function') actions[String(args[0])] = args[1];
          else delete actions[String(args[0])];
          tell();
        } catch (e) {}
        return result;
      });
    }
    var nativePosition = proto.setPositionState;
    if (nativePosition) {
      proto.setPositionState = disguise(nativePosition, function (target, self, args) {
        var result = apply(target, self, args);
        try {
          var state = args[0];
          positionRecord = state && typeof state === 'object' ? {
            duration: state.duration, position: state.position || 0,
            playbackRate: state.playbackRate || 1, at: Date.now(), id: ++samples,
            playing: String(self.playbackState) === 'playing'} : null;
          tell();
        } catch (e) {}
        return result;
      });
    }
    ['metadata', 'playbackState'].forEach(function (key) {
      var descriptor = Object.getOwnPropertyDescriptor(proto, key);
      if (!descriptor || !descriptor.set) return;
      var nativeSetter = descriptor.set;
      Object.defineProperty(proto, key, {
        configurable: true, enumerable: descriptor.enumerable, get: descriptor.get,
        set: disguise(nativeSetter, function (target, self, args) {
          var result = apply(target, self, args);
          try { tell(); } catch (e) {}
          return result;
        })
      });
    });
    apply(addListener, document, ['velto:media-action', function (e) {
      try {
        var detail = parse(String(apply(detailOf, e, [])));
        var run = detail && actions[detail.action];
        if (!run) return;
        e.preventDefault();
        var call = {action: detail.action};
        if (typeof detail.seekOffset === 'number') call.seekOffset = detail.seekOffset;
        if (typeof detail.seekTime === 'number') call.seekTime = detail.seekTime;
        try { run(call); } catch (ignored) {}
      } catch (x) {}
    }, true]);
  }
})();)JS";

const char* kAppBadge = R"JS((function () {
  if (window !== window.top || !window.isSecureContext) return;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var stringify = JSON.stringify;
  var Custom = CustomEvent;
  var lastSent = null, lastAt = 0, pending = null, timer = false;
  function sendNow(value) {
    lastAt = Date.now();
    var text = stringify(value);
    if (text === lastSent) return;
    lastSent = text;
    try { apply(dispatch, document, [new Custom('velto:app-badge', {detail: text})]); } catch (e) {}
  }
  // At most one message per 250 ms: a value noted sooner waits out the gap, and the latest goes.
  function note(value) {
    var gap = Date.now() - lastAt;
    if (gap >= 250 && !timer) { sendNow(value); return; }
    pending = value;
    if (timer) return;
    timer = true;
    setTimeout(function () { timer = false; var latest = pending; pending = null; if (latest) sendNow(latest); },
               Math.max(0, 250 - gap));
  }
  function countOf(args) {
    if (!args.length || args[0] === undefined) return {flag: true};
    var n = Number(args[0]);
    if (!isFinite(n)) throw new TypeError("Failed to execute 'setAppBadge' on 'Navigator': Value is not of type 'unsigned long long'.");
    n = Math.trunc(n);
    if (n < 0 || n > 9007199254740991)
      throw new TypeError("Failed to execute 'setAppBadge' on 'Navigator': Value is outside the 'unsigned long long' value range.");
    return {count: n};
  }
  function clean(value) { return value.flag ? {flag: true} : {count: value.count}; }
  var proto = Object.getPrototypeOf(navigator);
  function define(name, make) {
    var native = proto[name];
    if (typeof native === 'function') {
      proto[name] = new Proxy(native, {apply: function (target, self, args) {
        if (self !== navigator) return apply(target, self, args);
        return make(function (value) {
          var result = value.flag ? apply(target, self, []) : apply(target, self, name === 'clearAppBadge' ? [] : [value.count]);
          return Promise.resolve(result).then(function (r) { note(clean(value)); return r; });
        }, args);
      }});
    } else {
      Object.defineProperty(proto, name, {writable: true, enumerable: true, configurable: true, value: function () {
        if (this !== navigator) return Promise.reject(new TypeError('Illegal invocation'));
        return make(function (value) { note(clean(value)); return Promise.resolve(); }, arguments);
      }});
    }
  }
  define('setAppBadge', function (run, args) {
    var value;
    try { value = countOf(args); } catch (e) { return Promise.reject(e); }
    return run(value);
  });
  define('clearAppBadge', function (run) { return run({count: 0}); });
})();)JS";

}  // namespace

// Built once, on the first call, so watchedMediaSites() is read only then and a later change to it
// does not reach this text.
const std::string& mediaSessionBridge() {
  // The site list lands between the head's "var watched =" and the tail's leading ";", forming one
  // statement.
  static const std::string text = std::string(kMediaSessionHead) + watchedMediaSites() + kMediaSessionTail;
  return text;
}

// Kept as a std::string so mediaBridge can join it to the media text.
const std::string& appBadgeBridge() {
  static const std::string text = kAppBadge;
  return text;
}

// The media wrappers come first and the badge wrappers second, as two separate function
// expressions. An early return in the badge part, in a subframe or on an insecure page, therefore
// leaves the media part installed.
const char* mediaBridge() {
  static const std::string text = mediaSessionBridge() + appBadgeBridge();
  // The pointer comes from a static string, so it stays valid for the rest of the program.
  return text.c_str();
}

}  // namespace WebKitPageScript
