// The page script's second and third sections, top frame only: the colour the browser chrome
// takes around the page ("theme": a theme-colour meta element, a pinned header or the page
// background) and the direction the user scrolls ("scroll": "down", "up" or "top"). The theme
// section installs inside its own guard, so a failure there leaves the rest of the script working.
#include "webkit/webkit_page_script.h"

namespace {

const char* kTheme = R"JS(  // ---- theme
  try { (function () {
    if (!isTop) return;
    var raf = window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : function (fn) { timeout(fn, 16); };
    var lastPair = null, metaCache, metaLightOnDark = false, frameQueued = false, delayQueued = false;
    var queries = Object.create(null);
    var sampleQueued = false, lastSampleAt = 0, lastPastTop = null, settleTimer = 0, settled = false;
    function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
    function gamma(v) { v = v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055; return v * 255; }
    function linear(v) { var s = v < 0 ? -1 : 1; v = Math.abs(v); return s * (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)); }
    function times(m, v) { return [m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2], m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]]; }
    var XYZ_TO_SRGB = [[3.2409699419045226, -1.537383177570094, -0.4986107602930034], [-0.9692436362808796, 1.8759675015077202, 0.04155505740717559], [0.05563007969699366, -0.20397695888897652, 1.0569715142428786]];
    var P3_TO_XYZ = [[0.4865709486482162, 0.26566769316909306, 0.1982172852343625], [0.2289745640697488, 0.6917385218365064, 0.079286914093745], [0, 0.04511338185890264, 1.043944368900976]];
    var D50_TO_D65 = [[0.955473421488075, -0.02309845494876471, 0.06325924320057072], [-0.0283697093338637, 1.0099953980813041, 0.021041441191917323], [0.012314014864481998, -0.020507649298898964, 1.330365926242124]];
    var OKLAB_TO_LMS = [[1, 0.3963377773761749, 0.2158037573099136], [1, -0.1055613458156586, -0.0638541728258133], [1, -0.0894841775298119, -1.2914855480194092]];
    var LMS_TO_SRGB = [[4.0767416621, -3.3077115913, 0.2309699292], [-1.2684380046, 2.6097574011, -0.3413193965], [-0.0041960863, -0.7034186147, 1.707614701]];
    function channel(text, percent) {
      text = text.trim();
      if (text === 'none') return 0;
      var v = parseFloat(text);
      return /%$/.test(text) ? v / 100 * percent : v;
    }
    function labToLinear(L, a, b) {
      var k = 24389 / 27, e = 216 / 24389, f1 = (L + 16) / 116, f0 = a / 500 + f1, f2 = f1 - b / 200;
      var x = Math.pow(f0, 3) > e ? Math.pow(f0, 3) : (116 * f0 - 16) / k;
      var y = L > k * e ? Math.pow(f1, 3) : L / k;
      var z = Math.pow(f2, 3) > e ? Math.pow(f2, 3) : (116 * f2 - 16) / k;
      return times(XYZ_TO_SRGB, times(D50_TO_D65, [x * 0.3457 / 0.3585, y, z * (1 - 0.3457 - 0.3585) / 0.3585]));
    }
    function oklabToLinear(L, a, b) {
      return times(LMS_TO_SRGB, times(OKLAB_TO_LMS, [L, a, b]).map(function (v) { return v * v * v; }));
    }
    function polar(c, h) { h = h * Math.PI / 180; return [c * Math.cos(h), c * Math.sin(h)]; }
    function parseColor(text) {
      var m = /^([a-z-]+)\((.*)\)$/.exec(String(text || '').trim().toLowerCase());
      if (!m) return null;
      var fn = m[1], halves = m[2].split('/'), alpha = 1;
      var list = halves[0].replace(/,/g, ' ').trim().split(/\s+/);
      var alphaText = halves.length > 1 ? halves[1] : (fn === 'rgba' || fn === 'rgb') && list.length > 3 ? list[3] : null;
      if (alphaText !== null) {
        alphaText = alphaText.trim();
        alpha = /%$/.test(alphaText) ? clamp(parseFloat(alphaText) / 100, 0, 1) : parseFloat(alphaText);
        if (!isFinite(alpha)) alpha = 1;
      }
      var rgb;
      if (fn === 'rgb' || fn === 'rgba') {
        rgb = list.slice(0, 3).map(function (c) { return channel(c, 255); });
      } else {
        var space = fn === 'color' ? list.shift() : fn;
        var c = list.slice(0, 3);
        if (c.length < 3) return null;
        var v;
        if (space === 'srgb') v = c.map(function (x) { return channel(x, 1) * 255; });
        else if (space === 'srgb-linear') v = c.map(function (x) { return gamma(channel(x, 1)); });
        else if (space === 'display-p3') v = times(XYZ_TO_SRGB, times(P3_TO_XYZ, c.map(function (x) { return linear(channel(x, 1)); }))).map(gamma);
        else if (space === 'lab') v = labToLinear(channel(c[0], 100), channel(c[1], 125), channel(c[2], 125)).map(gamma);
        else if (space === 'lch') { var ab = polar(channel(c[1], 150), channel(c[2], 1)); v = labToLinear(channel(c[0], 100), ab[0], ab[1]).map(gamma); }
        else if (space === 'oklab') v = oklabToLinear(channel(c[0], 1), channel(c[1], 0.4), channel(c[2], 0.4)).map(gamma);
        else if (space === 'oklch') { var ok = polar(channel(c[1], 0.4), channel(c[2], 1)); v = oklabToLinear(channel(c[0], 1), ok[0], ok[1]).map(gamma); }
        else return null;
        rgb = v;
      }
      if (rgb.length < 3 || rgb.some(function (x) { return !isFinite(x); })) return null;
      return {r: clamp(rgb[0], 0, 255), g: clamp(rgb[1], 0, 255), b: clamp(rgb[2], 0, 255), a: alpha};
    }
    function hexOf(c) {
      return '#' + [c.r, c.g, c.b].map(function (v) { var h = Math.round(v).toString(16).toUpperCase(); return h.length < 2 ? '0' + h : h; }).join('');
    }
    function normalised(value) {
      var root = document.documentElement;
      if (!root) return null;
      var probe = document.createElement('span');
      probe.style.color = value;
      if (!probe.style.color) return null;
      probe.style.display = 'none';
      root.appendChild(probe);
      var color = parseColor(getComputedStyle(probe).color);
      probe.remove();
      return color && color.a > 0 ? color : null;
    }
    function metaColor() {
      if (metaCache !== undefined) return metaCache;
      metaCache = null;
      var metas = document.querySelectorAll('meta[name="theme-color"]');
      for (var i = 0; i < metas.length; i++) {
        var media = metas[i].getAttribute('media');
        if (media && !queries[media]) {
          var list = window.matchMedia(media);
          queries[media] = list;
          on(list, 'change', rescan);
        }
        if (metaCache === null && (!media || queries[media].matches)) {
          var color = normalised(metas[i].getAttribute('content') || '');
          if (color) metaCache = color;
        }
      }
      return metaCache;
    }
    function background(el) {
      var color = el ? parseColor(getComputedStyle(el).backgroundColor) : null;
      return color && color.a > 0 ? color : null;
    }
    function pageBackground() {
      var root = document.documentElement;
      var color = background(document.body) || background(root);
      if (color) return color;
      var scheme = root ? getComputedStyle(root).colorScheme || '' : '';
      if (/dark/.test(scheme) && window.matchMedia('(prefers-color-scheme: dark)').matches) return {r: 18, g: 18, b: 18, a: 1};
      return {r: 255, g: 255, b: 255, a: 1};
    }
    function scrolled() { return (window.scrollY || document.documentElement.scrollTop || 0) > 4; }
    function headerColor(page) {
      var root = document.documentElement, body = document.body, points = [0.5, 0.2, 0.8], isScrolled = scrolled();
      for (var i = 0; i < points.length; i++) {
        var el = document.elementFromPoint(window.innerWidth * points[i], 1), pinned = false, color = null;
        for (; el && el !== body && el !== root; el = el.parentElement) {
          var style = getComputedStyle(el);
          if (style.position === 'fixed' || style.position === 'sticky') pinned = true;
          if (!color) { var c = parseColor(style.backgroundColor); if (c && c.a >= 0.5) color = c; }
          if (pinned && color) break;
        }
        if (color && (pinned || !isScrolled)) {
          if (color.a >= 1) return color;
          return {r: color.r * color.a + page.r * (1 - color.a), g: color.g * color.a + page.g * (1 - color.a),
                  b: color.b * color.a + page.b * (1 - color.a), a: 1};
        }
      }
      return null;
    }
    function luminance(c) {
      var l = [c.r, c.g, c.b].map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
      return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    }
    function clearlyLight(c) { return luminance(c) >= 0.5; }
    function takesLightInk(c) { var L = luminance(c); return 1.05 / (L + 0.05) >= (L + 0.05) / 0.05; }
    function report() {
      if (!document.documentElement) return;
      var meta = metaColor(), color = meta, source = meta ? 'meta' : null;
      metaLightOnDark = false;
      if (document.body && (!meta || clearlyLight(meta))) {
        var page = pageBackground(), header = headerColor(page);
        metaLightOnDark = !!meta && takesLightInk(page);
        if (!meta || (metaLightOnDark && (!header || takesLightInk(header)))) {
          color = header || page;
          source = header ? 'header' : 'background';
        }
      }
      var pair = (color ? hexOf(color) : 'null') + ' ' + source;
      if (pair === lastPair) return;
      lastPair = pair;
      post('theme', {color: color ? hexOf(color) : null, source: source});
    }
    function onFrame() {
      if (frameQueued) return;
      frameQueued = true;
      raf(guard(function () { frameQueued = false; report(); }));
    }
    function rescan() { metaCache = undefined; onFrame(); }
    function later100() {
      if (delayQueued) return;
      delayQueued = true;
      timeout(guard(function () { delayQueued = false; onFrame(); }), 100);
    }
    function sample() {
      if (!settled && scrolled() === lastPastTop && Date.now() - lastSampleAt < 150) return;
      settled = false;
      lastPastTop = scrolled();
      lastSampleAt = Date.now();
      report();
    }
    function queueSample() {
      if (sampleQueued) return;
      sampleQueued = true;
      raf(function () { timeout(guard(function () { sampleQueued = false; sample(); }), 0); });
    }
    on(window, 'scroll', function () {
      if (metaCache && !metaLightOnDark) return;
      clearTimeout(settleTimer);
      settleTimer = timeout(function () { settled = true; queueSample(); }, 150);
      queueSample();
    }, {capture: true, passive: true});
    onReady(function () {
      report();
      [300, 1000, 3000].forEach(function (ms) { timeout(guard(rescan), ms); });
      var attributes = new MutationObserver(guard(function (records) {
        for (var i = 0; i < records.length; i++) {
          if (records[i].target.getAttribute(records[i].attributeName) !== records[i].oldValue) { later100(); return; }
        }
      }));
      [document.documentElement, document.body].forEach(function (el) {
        if (el) attributes.observe(el, {attributes: true, attributeOldValue: true, attributeFilter: ['class', 'style', 'data-theme']});
      });
    });
    on(window, 'load', rescan);
    on(window, 'resize', rescan);
    on(window.matchMedia('(prefers-color-scheme: dark)'), 'change', rescan);
    var metas = new MutationObserver(guard(function (records) {
      for (var i = 0; i < records.length; i++) {
        var r = records[i], nodes = [r.target].concat(Array.prototype.slice.call(r.addedNodes), Array.prototype.slice.call(r.removedNodes));
        if (nodes.some(function (n) { return n && n.nodeName === 'META'; })) { rescan(); return; }
      }
    }));
    var watchHead = function () {
      var head = document.head || document.documentElement;
      if (head) metas.observe(head, {childList: true, subtree: true, attributes: true, attributeFilter: ['content', 'media', 'name']});
    };
    if (document.head) watchHead(); else onReady(watchHead);
    function forget() { lastPair = null; metaCache = undefined; report(); }
    on(window, 'pageshow', function (e) { if (e.persisted) forget(); });
    on(document, 'prerenderingchange', forget);
  })(); } catch (e) {}
)JS";

// Follows the main scroller, or a scrolled element at least half the viewport in both sizes. It
// posts "top" at 2 px or less, "down" at 24 px past the anchor and "up" at 12 px back from it.
// Movement counts only within 1 s of wheel, key, mouse or touch input and not against the last
// wheel direction; otherwise the anchor just follows. From anchor 100, a wheel-down scroll to 124
// posts "down". Pages with under 120 px of range or mandatory vertical snapping never post "down".
// Within 300 ms of a viewport height change, movement up to that change plus 2 px is absorbed into
// the anchor.
const char* kScroll = R"JS(  // ---- scroll direction
  (function () {
    if (!isTop) return;
    var raf = window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : function (fn) { timeout(fn, 16); };
    var DOWN = 24, UP = 12, RANGE = 120, SETTLE = 300, GAP = 300, INPUT = 1000, TOP = 2;
    var anchor = 0, last = 0, lastAt = 0, settleUntil = 0, budget = 0, height = null, sent = null, gestureSent = false, heading = 0;
    var scroller = null, target = null, inputAt = -Infinity, queued = false;
    function now() { return Date.now(); }
    function main() { return document.scrollingElement || document.documentElement; }
    function rebase(el) { scroller = el; anchor = last = el ? el.scrollTop : 0; }
    function input(h) {
      heading = h;
      inputAt = now();
      if (!scroller) rebase(main());
    }
    function resized() {
      var t = now();
      if (t > settleUntil) budget = 0;
      if (height !== null && window.innerHeight !== height) {
        settleUntil = t + SETTLE;
        budget += Math.abs(window.innerHeight - height) + 2;
      }
      height = window.innerHeight;
    }
    function snapsMandatory(el) {
      var type = getComputedStyle(el).scrollSnapType || '';
      if (!/mandatory/.test(type)) return false;
      if (/\b(y|both|block)\b/.test(type)) return true;
      return /\binline\b/.test(type) && /^(vertical|sideways)/.test(getComputedStyle(el).writingMode || '');
    }
    function send(state) {
      if (state !== sent || (state === 'down' && !gestureSent)) {
        sent = state;
        if (state === 'down') gestureSent = true;
        post('scroll', {state: state});
      }
    }
    function measure() {
      var el = target === document || target === main() || !target ? main() : target;
      if (el !== main() && (el.clientHeight < window.innerHeight / 2 || el.clientWidth < window.innerWidth / 2)) return;
      if (el !== scroller) rebase(el);
      resized();
      var t = now(), y = el.scrollTop, range = el.scrollHeight - el.clientHeight, user = t - inputAt < INPUT;
      if (t - lastAt > GAP) { gestureSent = false; anchor = last; }
      lastAt = t;
      var moved = y - last;
      last = y;
      if (budget > 0 && moved !== 0) {
        var absorbed = Math.min(budget, Math.abs(moved));
        budget -= absorbed;
        anchor += moved > 0 ? absorbed : -absorbed;
      }
      var state = null;
      if (y <= TOP) state = 'top';
      else if (!user || (heading !== 0 && moved !== 0 && (moved > 0 ? 1 : -1) !== heading)) { anchor = y; return; }
      else if (y >= anchor + DOWN) {
        if (range < RANGE || snapsMandatory(el)) { anchor = y; return; }
        state = 'down';
      } else if (y <= anchor - UP) state = 'up';
      else {
        if (sent === 'down' && gestureSent) { if (y < anchor) anchor = y; }
        else if (y > anchor) anchor = y;
        return;
      }
      anchor = y;
      send(state);
    }
    on(window, 'wheel', function (e) {
      if (e.ctrlKey || (e.deltaY === 0 && e.deltaX !== 0)) input(0);
      else input(e.deltaY > 0 ? 1 : e.deltaY < 0 ? -1 : heading);
    }, {capture: true, passive: true});
    ['keydown', 'mousedown', 'touchstart'].forEach(function (type) { on(window, type, function () { input(0); }, {capture: true, passive: true}); });
    on(window, 'mousemove', function (e) { if (e.buttons) input(0); }, {capture: true, passive: true});
    on(window, 'resize', resized, {passive: true});
    on(window, 'scroll', function (e) {
      target = e.target;
      if (queued) return;
      queued = true;
      raf(guard(function () { queued = false; measure(); }));
    }, {capture: true, passive: true});
  })();
)JS";

}  // namespace

namespace WebKitPageScript {
// The two sections are statements, not a whole script. They read isTop, post, guard, on, timeout
// and onReady from the script they are placed into, and both return at once outside the top frame.
const std::string& themeAndScroll() {
  // Theme first, then scroll, separated by a blank line. Only the theme text has its own try, so
  // an error while installing it still lets the scroll section run, while an error in the scroll
  // section is not caught here.
  static const std::string text = std::string(kTheme) + "\n\n" + kScroll;
  // Built on the first call and kept for the program's life, so every caller gets the same text.
  return text;
}
}  // namespace WebKitPageScript
