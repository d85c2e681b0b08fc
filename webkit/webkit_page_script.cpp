/*
 * Builds the JavaScript text that `source` returns by joining fixed script sections, held as raw
 * strings, with pieces made at run time: the watched media-fault sites spliced after `var watched
 * = `, the theme and scroll sections, and the field-provider kit cut from the bundled
 * page_script.js. The sections open and close a single function expression, so they only form
 * valid script in the order `source` joins them. Later sections call helpers (`post`, `on`,
 * `guard`, `later`, `timeout`, `apply`) that the head defines. The script posts its findings as
 * {kind, data, frame} on the handler it finds. Each accessor builds its text once in a
 * function-local static and returns it by reference.
 */
#include "webkit/webkit_page_script.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/bundle.h"
#include "webkit/webkit_media_faults.h"

namespace WebKitPageScript {
namespace {

// The head opens the function expression that kGlobal closes, and returns early when
// `window.__velto` already exists, so a second run in the same world installs nothing twice. It
// captures Reflect.apply, the EventTarget methods, setTimeout and JSON up front for later sections
// to call through. `guard` turns any exception into undefined. `later` lets at most one timer
// wait: calls made while it waits are dropped, and the function runs once, `ms` after the first
// call. `post` always sends this frame's random id and turns undefined data into null. The section
// ends mid-statement at `var watched = `, which media() completes.
const char* kMediaHead = R"JS((function () {
  'use strict';
  if (window.__velto) return;
  var handlers0 = window.webkit && window.webkit.messageHandlers;
  var handler = handlers0 && handlers0.velto;
  var isTop = window === window.top;
  var frameId = (Math.random().toString(36).split('.')[1] || '0').slice(0, 16);
  var apply = Reflect.apply;
  var addListener = EventTarget.prototype.addEventListener;
  var removeListener = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var timeout = window.setTimeout.bind(window);
  var parse = JSON.parse, stringify = JSON.stringify;
  var Media = window.HTMLMediaElement, Video = window.HTMLVideoElement;
  function guard(fn) { return function () { try { return apply(fn, this, arguments); } catch (e) { return undefined; } }; }
  function later(fn, ms) {
    var waiting = false;
    return function () {
      if (waiting) return;
      waiting = true;
      timeout(function () { waiting = false; guard(fn)(); }, ms);
    };
  }
  function on(target, type, fn, options) { try { apply(addListener, target, [type, guard(fn), options]); } catch (e) {} }
  function onReady(fn) {
    if (document.readyState === 'loading') on(document, 'DOMContentLoaded', fn);
    else guard(fn)();
  }
  function post(kind, data) {
    try {
      if (handler) handler.postMessage({kind: String(kind), data: data === undefined ? null : data, frame: frameId});
    } catch (e) {}
  }
  function cut(text, limit) { text = String(text); return text.length > limit ? text.slice(0, limit) : text; }
  function detailJSON(event) {
    try {
      var value = parse(String(event.detail));
      return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch (e) { return null; }
  }

  // ---- media
  var watched = )JS";

// Begins with the `;` that ends the watched-sites statement. activeElement prefers an element
// heard playing, then the last heard one if still followed, then any playing element, then the
// last one to fire an event. With a page-reported position, `position` runs it forward by wall
// time: position 10, playing, sampled 2000 ms ago at rate 1.5 gives 10 + 2 × 1.5 = 13, clamped to
// [0, duration]. mediaCommand first dispatches a cancelable velto:media-action for actions the
// page listed and counts preventDefault as handled. Only play, pause, stop, toggle and the seeks
// then fall back to the element.
const char* kMediaTail = R"JS(;
  var muted = false;
  var mutedByScript = new Set();
  var detached = [];
  var listened = new WeakSet();
  var heard = new Set();
  var lastElement = null, lastHeard = null;
  var pageActions = [];
  var pagePosition = null;
  var handlers = Object.create(null);
  var mediaEvents = ['play', 'playing', 'pause', 'ended', 'volumechange', 'emptied', 'loadedmetadata', 'seeked',
                     'ratechange'];
  var knownActions = ['play', 'pause', 'stop', 'seekbackward', 'seekforward', 'seekto', 'previoustrack', 'nexttrack',
                      'skipad', 'enterpictureinpicture'];
  function isMedia(node) { return !!Media && node instanceof Media; }
  function followed() {
    var list = Array.prototype.slice.call(document.querySelectorAll('video, audio'));
    detached.forEach(function (el) { if (list.indexOf(el) < 0) list.push(el); });
    return list;
  }
  function plays(el) { return !el.paused && !el.ended; }
  function audible(el) { return plays(el) && !el.muted && el.volume > 0; }
  function activeElement() {
    var list = followed(), i;
    for (i = 0; i < list.length; i++) if (heard.has(list[i]) && plays(list[i])) return list[i];
    if (lastHeard && list.indexOf(lastHeard) >= 0) return lastHeard;
    for (i = 0; i < list.length; i++) if (plays(list[i])) return list[i];
    if (lastElement && list.indexOf(lastElement) >= 0) return lastElement;
    return null;
  }
  function muteElement(el) {
    if (!el.muted) { el.muted = true; mutedByScript.add(el); }
  }
  function listenTo(el) {
    if (listened.has(el)) return;
    listened.add(el);
    mediaEvents.forEach(function (type) { on(el, type, function (e) { mediaEvent(el, e.type); }); });
  }
  function track(el) {
    listenTo(el);
    if (detached.indexOf(el) >= 0) return;
    if (detached.length >= 8) {
      for (var i = 0; i < detached.length; i++) {
        if (!plays(detached[i])) { detached.splice(i, 1); break; }
      }
    }
    detached.push(el);
  }
  function mediaEvent(el, type) {
    if (!el.isConnected) track(el);
    lastElement = el;
    if (type === 'play' || type === 'playing') {
      if (muted) muteElement(el);
      listenTo(el);
    }
    if (type === 'volumechange' && muted && !el.muted) muteElement(el);
    if (audible(el)) { heard.add(el); lastHeard = el; }
    scheduleReport();
  }
  function sessionState() {
    try { return navigator.mediaSession ? String(navigator.mediaSession.playbackState) : 'none'; } catch (e) { return 'none'; }
  }
  function sessionMetadata() {
    try { return navigator.mediaSession && navigator.mediaSession.metadata; } catch (e) { return null; }
  }
  function now() { return Date.now(); }
  function position(el) {
    if (!pagePosition) { var t = el.currentTime; return isFinite(t) ? t : 0; }
    var p = pagePosition.position;
    if (pagePosition.playing) p += (now() - pagePosition.at) / 1000 * pagePosition.playbackRate;
    if (p < 0) p = 0;
    if (pagePosition.duration > 0 && p > pagePosition.duration) p = pagePosition.duration;
    return p;
  }
  function record(el) {
    var meta = sessionMetadata();
    var state = sessionState();
    var artwork = null;
    if (meta && meta.artwork && meta.artwork.length) artwork = String(meta.artwork[meta.artwork.length - 1].src);
    var duration = pagePosition && pagePosition.duration > 0 ? pagePosition.duration : el.duration;
    var rate = pagePosition ? pagePosition.playbackRate : el.playbackRate;
    return {
      title: (meta && meta.title) || document.title || '',
      artist: (meta && meta.artist) || '',
      album: (meta && meta.album) || '',
      artwork: artwork,
      playbackState: state !== 'none' ? state : (plays(el) ? 'playing' : 'paused'),
      position: position(el),
      duration: isFinite(duration) ? duration : null,
      playbackRate: isFinite(rate) && rate ? rate : 1,
      timestamp: now(),
      hasVideo: !!Video && el instanceof Video && el.videoWidth > 0,
      actions: pageActions.slice(),
      controllable: state !== 'none' || !(el.duration > 0 && el.duration <= 5),
      loop: pagePosition ? false : !!el.loop
    };
  }
  function report() {
    var list = followed(), playing = false;
    for (var i = 0; i < list.length; i++) if (audible(list[i])) playing = true;
    post('media', {playing: playing, muted: muted});
    var el = activeElement();
    if (!el || (el.paused && el.currentTime === 0 && sessionState() === 'none')) post('nowPlaying', null);
    else post('nowPlaying', record(el));
  }
  var scheduleReport = later(report, 100);
  on(document, 'velto:media-element', function (e) {
    if (isMedia(e.relatedTarget)) { track(e.relatedTarget); scheduleReport(); }
  }, true);
  mediaEvents.forEach(function (type) {
    on(document, type, function (e) { if (isMedia(e.target)) mediaEvent(e.target, e.type); }, true);
  });
  on(document, 'velto:media-session', function (e) {
    var detail = detailJSON(e);
    if (!detail) return;
    var listed = Array.isArray(detail.actions) ? detail.actions : [];
    pageActions = knownActions.filter(function (name) { return listed.indexOf(name) >= 0; });
    var p = detail.position;
    if (!p || typeof p !== 'object' || !isFinite(p.position) || !isFinite(p.duration) ||
        typeof p.position !== 'number' || typeof p.duration !== 'number') {
      pagePosition = null;
    } else if (!pagePosition || typeof p.id !== 'number' || !isFinite(p.id) || p.id !== pagePosition.sample) {
      var rate = typeof p.playbackRate === 'number' && isFinite(p.playbackRate) && p.playbackRate ? p.playbackRate : 1;
      pagePosition = {position: Math.max(0, p.position), duration: p.duration, playbackRate: rate,
                      at: typeof p.at === 'number' && isFinite(p.at) ? p.at : now(), sample: p.id, playing: p.playing === true};
    } else if ((p.playing === true) !== pagePosition.playing) {
      if (pagePosition.playing) pagePosition.position += (now() - pagePosition.at) / 1000 * pagePosition.playbackRate;
      pagePosition.at = now();
      pagePosition.playing = p.playing === true;
    }
    scheduleReport();
  }, true);
  function pageAction(action, details) {
    if (pageActions.indexOf(action) < 0) return false;
    var payload = {action: action};
    for (var key in details) payload[key] = details[key];
    var event = new CustomEvent('velto:media-action', {detail: stringify(payload), cancelable: true});
    apply(dispatch, document, [event]);
    return event.defaultPrevented;
  }
  function playingNow(el) { return sessionState() === 'playing' || (el && plays(el)); }
  function mediaCommand(action, seconds) {
    var el = activeElement();
    seconds = Number(seconds);
    if (!isFinite(seconds)) seconds = 0;
    var done = false;
    switch (String(action)) {
      case 'play': done = pageAction('play', {}); if (!done && el) el.play(); break;
      case 'pause': done = pageAction('pause', {}); if (!done && el) el.pause(); break;
      case 'stop': done = pageAction('stop', {}); if (!done && el) el.pause(); break;
      case 'toggle':
        if (playingNow(el)) { done = pageAction('pause', {}); if (!done && el) el.pause(); }
        else { done = pageAction('play', {}); if (!done && el) el.play(); }
        break;
      case 'next': pageAction('nexttrack', {}); break;
      case 'previous': pageAction('previoustrack', {}); break;
      case 'seekBy':
        done = seconds >= 0 ? pageAction('seekforward', {seekOffset: seconds})
                            : pageAction('seekbackward', {seekOffset: -seconds});
        if (!done && el) {
          var to = el.currentTime + seconds;
          if (to < 0) to = 0;
          if (el.duration > 0 && isFinite(el.duration) && to > el.duration) to = el.duration;
          el.currentTime = to;
        }
        if (pagePosition) pagePosition.position = Math.max(0, pagePosition.position + seconds);
        break;
      case 'seekTo':
        done = pageAction('seekto', {seekTime: seconds});
        if (!done && el) el.currentTime = Math.max(0, seconds);
        if (pagePosition) pagePosition.position = Math.max(0, seconds);
        break;
    }
    scheduleReport();
    return !!el || pageActions.length > 0;
  }
  function setMuted(on) {
    muted = !!on;
    if (muted) followed().forEach(muteElement);
    else { mutedByScript.forEach(function (el) { el.muted = false; }); mutedByScript.clear(); }
    report();
  }
  function pictureInPicture(on, automatic) {
    var videos = Array.prototype.slice.call(document.querySelectorAll('video'));
    if (!on) {
      try { if (document.pictureInPictureElement) document.exitPictureInPicture(); } catch (e) {}
      videos.forEach(function (v) {
        try { if (v.webkitPresentationMode === 'picture-in-picture') v.webkitSetPresentationMode('inline'); } catch (e) {}
      });
      return true;
    }
    var candidate = null, i;
    for (i = 0; i < videos.length; i++) if (plays(videos[i])) { candidate = videos[i]; break; }
    if (!candidate) {
      if (automatic) return 'nothingPlaying';
      var area = 0;
      for (i = 0; i < videos.length; i++) {
        var a = videos[i].clientWidth * videos[i].clientHeight;
        if (a > area) { area = a; candidate = videos[i]; }
      }
    }
    if (!candidate) return false;
    try {
      if (candidate.webkitSupportsPresentationMode && candidate.webkitSupportsPresentationMode('picture-in-picture')) {
        candidate.webkitSetPresentationMode('picture-in-picture');
        return true;
      }
      if (candidate.requestPictureInPicture) { candidate.requestPictureInPicture(); return true; }
    } catch (e) {}
    return false;
  }
  var faults = 0;
  var faultSite = location.protocol === 'https:' && watched.some(function (site) {
    return location.hostname === site || location.hostname.slice(-site.length - 1) === '.' + site;
  });
  on(document, 'velto:media-fault', function (e) {
    if (!faultSite || typeof e.detail !== 'string' || e.detail.length > 64 || faults >= 200) return;
    faults++;
    post('mediaFault', {reason: e.detail});
  }, true);
  on(document, 'velto:app-badge', function (e) {
    if (!isTop) return;
    var badge = detailJSON(e);
    if (!badge) return;
    if (badge.flag === true) post('appBadge', {flag: true});
    else if (typeof badge.count === 'number' && isFinite(badge.count)) post('appBadge', {count: Math.trunc(badge.count)});
  }, true);
  on(document, 'enterpictureinpicture', function () { post('pip', {active: true}); }, true);
  on(document, 'leavepictureinpicture', function () { post('pip', {active: false}); }, true);
  on(document, 'webkitpresentationmodechanged', function (e) {
    if (Video && e.target instanceof Video) post('pip', {active: e.target.webkitPresentationMode === 'picture-in-picture'});
  }, true);
  on(window, 'pagehide', function () {
    if (isTop) return;
    post('media', {playing: false, muted: muted});
    post('nowPlaying', null);
  });
  on(window, 'pageshow', function (e) { if (e.persisted) scheduleReport(); });

  // ---- hovered links
  var shownLink = '';
  on(document, 'mouseover', function (e) {
    var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    var text = link ? cut(link.href, 8192) : '';
    if (text === shownLink) return;
    shownLink = text;
    post('status', {text: text, y: e.clientY, height: window.innerHeight});
  }, true);
  on(document, 'mouseleave', function () {
    if (!shownLink) return;
    shownLink = '';
    post('status', {text: ''});
  }, true);

  // ---- icons
  var lastIcons = null, iconsSent = false;
  function iconList() {
    var urls = [];
    var links = document.querySelectorAll('link[rel~="icon"], link[rel="shortcut icon"], link[rel~="apple-touch-icon"]');
    for (var i = 0; i < links.length && urls.length < 32; i++) {
      var href = links[i].href;
      if (/^(https?|data):/.test(href)) urls.push(href);
    }
    if (!urls.length && /^https?:$/.test(location.protocol)) urls.push(location.origin + '/favicon.ico');
    return urls;
  }
  function sendIcons() {
    var urls = iconList();
    var joined = urls.join('\n');
    if (!urls.length || joined === lastIcons) return;
    lastIcons = joined;
    post('icons', {urls: urls, changed: iconsSent});
    iconsSent = true;
  }
  if (isTop) {
    onReady(sendIcons);
    on(window, 'load', sendIcons);
    on(window, 'pageshow', function (e) { if (e.persisted) { lastIcons = null; iconsSent = false; sendIcons(); } });
    onReady(function () {
      if (!document.head || !window.MutationObserver) return;
      var resend = later(sendIcons, 0);
      new MutationObserver(function (records) {
        for (var i = 0; i < records.length; i++) {
          var r = records[i];
          var nodes = Array.prototype.slice.call(r.addedNodes).concat(Array.prototype.slice.call(r.removedNodes));
          if ((r.type === 'attributes' && r.target.nodeName === 'LINK') ||
              nodes.some(function (n) { return n.nodeName === 'LINK'; })) { resend(); return; }
        }
      }).observe(document.head, {childList: true, subtree: true, attributes: true, attributeFilter: ['href', 'rel']});
    });
  }
)JS";

// After a left-button release, showSelection runs on a zero-delay timer so the selection has
// settled. It posts the trimmed text, cut to 4000, with its bounding box only when the page is
// unzoomed, focus and anchor lie outside editable content and form fields, and the box has size.
// `selectionShown` makes hideSelection post null once per shown popover. Link drags, in the top
// frame only, post linkDrop when a trusted drag of an http(s) link ends unaccepted (dropEffect
// 'none') inside the viewport after moving at least 40 screen pixels; a 30 by 30 move gives about
// 42.4 and posts.
const char* kSelection = R"JS(  // ---- selection
  var selectionOn = true, selectionShown = false, pressed = false, dragging = false;
  function hideSelection() { if (selectionShown) { selectionShown = false; post('selection', null); } }
  function editable(node) {
    for (; node; node = node.parentNode) if (node.isContentEditable) return true;
    return false;
  }
  function showSelection() {
    if (!selectionOn) return;
    var selection = window.getSelection();
    var text = selection ? String(selection).trim() : '';
    var focused = document.activeElement;
    var tag = focused && focused.tagName;
    if (!text || (window.visualViewport && window.visualViewport.scale !== 1) ||
        (focused && (focused.isContentEditable || tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT')) ||
        editable(selection.anchorNode) || !selection.rangeCount) { hideSelection(); return; }
    var box = selection.getRangeAt(0).getBoundingClientRect();
    if (!box.width && !box.height) { hideSelection(); return; }
    selectionShown = true;
    post('selection', {text: text.slice(0, 4000), rect: {x: box.x, y: box.y, width: box.width, height: box.height}});
  }
  on(document, 'mousedown', function (e) {
    hideSelection();
    pressed = e.button === 0;
    dragging = pressed;
  }, true);
  on(document, 'mouseup', function (e) {
    dragging = false;
    if (e.button !== 0 || !pressed) return;
    pressed = false;
    timeout(guard(showSelection), 0);
  }, true);
  on(document, 'selectionchange', function () {
    var selection = window.getSelection();
    if (selectionShown && !dragging && selection && selection.isCollapsed) hideSelection();
  });
  on(document, 'keydown', function (e) {
    if (e.metaKey || ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'].indexOf(e.key) >= 0) return;
    hideSelection();
  }, true);
  on(window, 'scroll', hideSelection, {capture: true, passive: true});
  on(window, 'resize', hideSelection);
  on(window, 'pagehide', hideSelection);

  // ---- link drags
  if (isTop) {
    var dragURL = null, dragX = 0, dragY = 0;
    var closest = Element.prototype.closest;
    on(document, 'dragstart', function (e) {
      dragURL = null;
      if (!e.isTrusted || !e.target || !e.target.nodeType) return;
      var start = e.target.nodeType === 1 ? e.target : e.target.parentElement;
      var link = start ? apply(closest, start, ['a[href]']) : null;
      if (!link || !/^https?:/.test(link.href)) return;
      dragURL = link.href;
      dragX = e.screenX;
      dragY = e.screenY;
    }, true);
    on(document, 'dragend', function (e) {
      var url = dragURL;
      dragURL = null;
      if (!e.isTrusted || !url || !e.dataTransfer || e.dataTransfer.dropEffect !== 'none') return;
      if (!(e.clientX > 0 && e.clientY > 0 && e.clientX < window.innerWidth && e.clientY < window.innerHeight)) return;
      if (Math.hypot(e.screenX - dragX, e.screenY - dragY) < 40) return;
      post('linkDrop', {url: url});
    }, true);
  }
)JS";

// Used when the bundle's kit can't be found. It defines both names the field-provider tail calls,
// with configure, focusQuery and hint doing nothing and no intrinsics, so the script still parses
// and __velto's field calls return undefined.
const char* kFallbackKit = R"JS(  const fieldProviderKit = function (options) {
    return {configure: function () {}, focusQuery: function () {}, hint: function () {}};
  };
  const fieldProviderIntrinsics = function (window) { return {}; };
)JS";

// The kit text is appended directly after this heading, before the tail that instantiates it.
const char* kFieldProvidersHead = R"JS(  // ---- field providers
)JS";

// Hands the kit the head's helpers, with requestAnimationFrame falling back to the captured timer
// where the window lacks it, and `revealed` always answering null. fieldProviderHello is posted
// once at install, and again when a trusted pageshow restores the page from the back-forward
// cache.
const char* kFieldProvidersTail = R"JS(  var fieldProvider = fieldProviderKit({
    document: document, send: post, guard: guard, later: later, onReady: onReady,
    revealed: function () { return null; }, addListener: addListener, apply: apply,
    FrameMutationObserver: window.MutationObserver, setTimeout: timeout, addEventListener: on,
    requestAnimationFrame: window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : timeout,
    isTop: isTop, intrinsics: fieldProviderIntrinsics(window)
  });
  post('fieldProviderHello', null);
  on(window, 'pageshow', function (e) { if (e.isTrusted && e.persisted) post('fieldProviderHello', null); });
)JS";

// `count` lowercases both the body text and the needle and counts non-overlapping matches,
// stopping at 1000; "aa" in "aaaa" counts 2 because each search resumes after the previous match.
// Empty text or a missing body gives 0. window.__velto is defined through defineProperty with no
// writable or configurable flag, so it can't be reassigned or redefined, and its object is frozen;
// this is the property the head's early return checks. Every entry is guarded, so an exception
// reaches the native side as undefined. Unlike the inner post, the entry's post sets data and
// frame only when they are given.
const char* kGlobal = R"JS(  // ---- the native side's entry
  function count(text) {
    text = String(text);
    if (!text || !document.body) return 0;
    var haystack = String(document.body.innerText).toLowerCase(), needle = text.toLowerCase();
    var found = 0, at = 0;
    while (found < 1000) {
      at = haystack.indexOf(needle, at);
      if (at < 0) break;
      found++;
      at += needle.length;
    }
    return found;
  }
  handlers.selectionPopover = function (on) {
    selectionOn = !!on;
    if (!selectionOn) hideSelection();
  };
  Object.defineProperty(window, '__velto', {value: Object.freeze({
    fieldProvider: guard(function (state) { return fieldProvider.configure(state); }),
    fieldFocusQuery: guard(function (query) { return fieldProvider.focusQuery(query); }),
    fieldProviderHint: guard(function (state) { return fieldProvider.hint(state); }),
    mute: guard(setMuted),
    media: guard(mediaCommand),
    pictureInPicture: guard(pictureInPicture),
    selectionPopover: guard(function (on) { handlers.selectionPopover(on); }),
    count: guard(count),
    post: guard(function (kind, data, frame) {
      if (!handler) return;
      var body = {kind: String(kind)};
      if (data !== undefined) body.data = data;
      if (frame !== undefined) body.frame = String(frame);
      handler.postMessage(body);
    })
  })});
})();)JS";

// Reads the bundle's page_script.js whole, in binary mode so no newline translation applies. A
// file that can't be opened yields an empty string, which kitFrom then rejects for lacking its
// markers.
std::string readResource() {
  std::string path = foundation::Bundle::main().resourcePath() + "/page_script.js";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The media-fault reports watch only the sites the media faults list; none are listed yet.
std::string watchedMediaSites() { return WebKitMediaFaults::sitesJSON(); }

// The result includes the first marker and stops just before the second. For "  const
// fieldProviderKit = f;\n  const nativeMutationObserver = g;" it yields "  const fieldProviderKit
// = f;\n".
std::optional<std::string> kitFrom(const std::string& resource) {
  const std::string first = "  const fieldProviderKit = ";
  const std::string second = "  const nativeMutationObserver = ";
  size_t start = resource.find(first);
  if (start == std::string::npos) return std::nullopt;
  // Searching only past the first marker keeps end above start, so end - start can't underflow,
  // and a second marker placed earlier in the text is ignored.
  size_t end = resource.find(second, start + first.size());
  if (end == std::string::npos) return std::nullopt;
  return resource.substr(start, end - start);
}

// The sites JSON lands between the head's `var watched = ` and the tail's leading `;`, so it must
// read as a JavaScript array expression; the tail calls .some on it.
const std::string& media() {
  static const std::string text = std::string(kMediaHead) + watchedMediaSites() + kMediaTail;
  return text;
}

// The lambda runs only at the first call, and C++ runs a static's initialization once even with
// concurrent first calls. A missing kit is therefore logged once, and the fallback is kept for the
// life of the process.
const std::string& fieldProviderKit() {
  static const std::string text = [] {
    // An unreadable file and a file lacking either marker both fail here and take the logged
    // fallback.
    if (auto kit = kitFrom(readResource())) return *kit;
    velto::log::line("[webkit] ", "field provider kit not found in page_script.js");
    return std::string(kFallbackKit);
  }();
  return text;
}

// The first call here also triggers the bundle read through fieldProviderKit.
const std::string& fieldProviders() {
  static const std::string text = std::string(kFieldProvidersHead) + fieldProviderKit() + kFieldProvidersTail;
  return text;
}

// The order carries the script: media opens the function expression and defines the helpers that
// the selection and field-provider sections call, and kGlobal comes last, closing it and using
// names from the media, selection and field-provider sections. The returned pointer stays valid
// for the program's life because it points into a function-local static.
const char* source() {
  static const std::string text =
      media() + "\n\n" + themeAndScroll() + "\n\n" + kSelection + "\n\n" + fieldProviders() + "\n\n" + kGlobal;
  return text.c_str();
}

}  // namespace WebKitPageScript
