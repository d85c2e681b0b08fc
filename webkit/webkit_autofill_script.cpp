// The autofill page script: runs at document end in every frame, in the hub's world "velto". It
// classifies address and card fields, reports a pressed or edited field with its place in the
// top frame's viewport, relays the panel's keys, fills a whole section on request and reports
// submitted forms, all on the handler "veltoAutofill". It keeps nothing beyond the document.
#include "webkit/webkit_autofill.h"

// Returns the script as one constant string that runs once per frame, because its first statement
// leaves when window.__veltoAutofill already exists. It then makes a random 128-bit token, written
// as 32 hex digits. Every message it posts carries that token. The two calls it exposes at its
// end, dropdown and fill, ignore or refuse any caller that doesn't pass the same token, and fill
// then returns 0. The open and picking flags, which dropdown sets, decide which keys the page
// stops seeing. The panel's own keys, Enter and Escape, are stopped only while the panel is open
// and, for Enter, only while a row is picked.
const char* WebKitAutofill::pageScript() {
  // A field's type is the last recognised autocomplete token, so "shipping address-line1" gives
  // address-line1 in section "shipping". Without one, the first matching RULES entry over name, id
  // and label text decides: name "zip" gives postal-code, and a "coupon" match excludes the field.
  // If fewer than three fields are found and any of them were guessed, only the declared ones are
  // kept. Unsectioned fields start a new part when a slot repeats, so a second given-name moves to
  // part "1". Fill skips fields whose value the user typed. A cc-exp field with maxLength 7 gets
  // "03/2027", and with maxLength 5 it gets "03/27".
  return R"JS((function () {
  if (window.__veltoAutofill) return;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return ('0' + b.toString(16)).slice(-2); }).join('');
  var active = null, open = false, picking = false, filled = new WeakMap(), reported = new WeakMap(), formless = 0;
  function post(kind, data) {
    try { window.webkit.messageHandlers.veltoAutofill.postMessage({kind: kind, data: data}); } catch (e) {}
  }
  var ADDRESS = ['name', 'given-name', 'additional-name', 'family-name', 'organization', 'street-address',
                 'address-line1', 'address-line2', 'address-line3', 'address-level2', 'address-level1',
                 'postal-code', 'country', 'tel', 'tel-national', 'tel-country-code', 'tel-area-code',
                 'tel-local', 'email'];
  var CARD = ['cc-name', 'cc-given-name', 'cc-family-name', 'cc-number', 'cc-exp', 'cc-exp-month',
              'cc-exp-year', 'cc-csc', 'cc-type'];
  var EXCLUDING = ['username', 'current-password', 'new-password', 'one-time-code', 'off-autofill'];
  var SECTION = /^(section-.+|shipping|billing)$/;
  function kindOf(type) { return CARD.indexOf(type) >= 0 ? 'card' : 'address'; }
  function visible(el) {
    if (!el || el.disabled || el.readOnly || el.getClientRects().length === 0) return false;
    var style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none' && parseFloat(style.opacity) > 0.05;
  }
  function eligible(el) {
    if (!el) return false;
    if (el.tagName === 'SELECT' || el.tagName === 'TEXTAREA') return visible(el);
    if (el.tagName !== 'INPUT') return false;
    return visible(el) && /^(|text|email|tel|number)$/i.test(el.getAttribute('type') || '');
  }
  function declared(el) {
    var tokens = (el.getAttribute('autocomplete') || '').toLowerCase().trim().split(/\s+/).filter(Boolean);
    var section = tokens.filter(function (t) { return SECTION.test(t); }).join(' ');
    for (var i = tokens.length - 1; i >= 0; i--) {
      var t = tokens[i] === 'country-name' ? 'country' : tokens[i];
      if (EXCLUDING.indexOf(t) >= 0) return {excluded: true};
      if (ADDRESS.indexOf(t) >= 0 || CARD.indexOf(t) >= 0) return {type: t, section: section};
    }
    return {section: section};
  }
  function labelText(el) {
    var parts = [];
    var labels = el.labels || [];
    for (var i = 0; i < labels.length; i++) parts.push(labels[i].textContent);
    ['aria-label', 'placeholder', 'title'].forEach(function (a) { parts.push(el.getAttribute(a)); });
    (el.getAttribute('aria-labelledby') || '').split(/\s+/).forEach(function (id) {
      var ref = id && document.getElementById(id);
      if (ref) parts.push(ref.textContent);
    });
    if (!labels.length) {
      var prev = el.previousElementSibling;
      if (prev && ['INPUT', 'SELECT', 'TEXTAREA', 'BUTTON'].indexOf(prev.tagName) < 0) parts.push(prev.textContent);
      var cell = el.closest && el.closest('td,th');
      if (cell && cell.previousElementSibling) parts.push(cell.previousElementSibling.textContent);
    }
    return parts.filter(function (p) { return p && p.trim(); }).join(' ').replace(/\s+/g, ' ').slice(0, 200);
  }
  var RULES = [
    [/coupon|promo|gift.?card|voucher|captcha|search|user.?name|login|passw|nickname|referr?al/, null],
    [/card.?holder|name.*\bon\b.*card|(?:card|cc).?(?:owner|name)|cc.?full.?name|name.?on.?card/, 'cc-name'],
    [/verification|card.?identification|security.?code|card.?code|\bcvn\b|\bcvv\d?\b|\bcvc\d?\b|\bcsc\b|\bcvd\b|\bccv\b|^cvv|^cvc/, 'cc-csc'],
    [/expir|\bexp\b|exp.?(?:date|mo|month|yr|year|mm|yy)|valid.?(?:thru|through)|mm\s*\/\s*yy/, 'expiry'],
    [/(?:card|cc|acct).?(?:number|#|no\b|num)|ccnum|cardnum|credit.?card|debit.?card|^cc$|\bcard\b/, 'cc-number'],
    [/e.?mail|courriel/, 'email'],
    [/phone|mobile|\btel\b|telephone|contact.?number/, 'tel'],
    [/company|business.?name|organi[sz]ation|employer/, 'organization'],
    [/address.?(?:line)?.?(?:2|two)\b|addr.?2|suite|\bapt\b|apartment|\bunit\b|address.?ext|floor/, 'address-line2'],
    [/address.?(?:line)?.?(?:3|three)\b|addr.?3/, 'address-line3'],
    [/address.?(?:line)?.?(?:1|one)\b|addr.?1|street|^address$|\baddress\b|address$|house.?(?:number|name)/, 'address-line1'],
    [/city|town|suburb|locality|municipality/, 'address-level2'],
    [/zip|postal|post.?code|\bpcode\b|\bpin.?code\b|postcode/, 'postal-code'],
    [/country|countries/, 'country'],
    [/state(?!ment)|province|region|county|prefecture/, 'address-level1'],
    [/first.?name|given.?name|\bfname\b|forename|first$/, 'given-name'],
    [/middle.?name|\bmname\b|middle.?initial/, 'additional-name'],
    [/last.?name|surname|family.?name|\blname\b|last$/, 'family-name'],
    [/^name$|\bname\b|name$|full.?name|your.?name|customer.?name|recipient|contact.?name/, 'name']
  ];
  function expiryType(el, text) {
    if (el.tagName === 'SELECT') {
      var year = false, month = false;
      for (var i = 0; i < el.options.length; i++) {
        var o = el.options[i].value + ' ' + el.options[i].text;
        if (/\b20\d\d\b/.test(o)) year = true;
        if (/\bjan|\b0?1\b.*\b0?2\b/i.test(o)) month = true;
      }
      return year && !month ? 'cc-exp-year' : 'cc-exp-month';
    }
    if (/mm\s*[\/\-]\s*yy|exp\w*\s*date/.test(text) || el.maxLength === 5 || el.maxLength === 7) return 'cc-exp';
    var m = /month|\bmm\b(?!\s*\/)|\bmo\b|exp.?mo/.test(text), y = /year|\byy(?:yy)?\b|exp.?yr|exp.?year/.test(text);
    if (m && !y) return 'cc-exp-month';
    if (y && !m) return 'cc-exp-year';
    return 'cc-exp';
  }
  function guessed(el) {
    var t = (el.getAttribute('type') || '').toLowerCase();
    if (el.tagName === 'INPUT' && t === 'email') return 'email';
    if (el.tagName === 'INPUT' && t === 'tel') return 'tel';
    var text = [el.getAttribute('name') || '', el.id || '', labelText(el)].join(' ').toLowerCase();
    for (var i = 0; i < RULES.length; i++) {
      if (RULES[i][0].test(text)) return RULES[i][1] === 'expiry' ? expiryType(el, text) : RULES[i][1];
    }
    return null;
  }
  function classify(scope) {
    var list = [], all = (scope.form ? scope.form : document).querySelectorAll('input,select,textarea');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (scope.form ? el.form !== scope.form : el.form) continue;
      if (!eligible(el)) continue;
      var d = declared(el);
      if (d.excluded) continue;
      var type = d.type || guessed(el);
      if (!type) continue;
      list.push({element: el, type: type, kind: kindOf(type), declared: !!d.type,
                 section: d.type ? d.section : (d.section || '')});
    }
    if (list.some(function (f) { return !f.declared; }) && list.length < 3)
      list = list.filter(function (f) { return f.declared; });
    var counters = {}, seen = {};
    list.forEach(function (f) {
      var slot = f.type === 'street-address' ? 'address-line1' : f.type === 'name' ? 'given-name' : f.type;
      if (counters[f.kind] === undefined) { counters[f.kind] = 0; seen[f.kind] = {}; }
      if (!f.section && seen[f.kind][slot]) { counters[f.kind]++; seen[f.kind] = {}; }
      seen[f.kind][slot] = true;
      f.part = f.section || String(counters[f.kind]);
    });
    return list;
  }
  function sectionOf(list, field) {
    return list.filter(function (f) { return f.kind === field.kind && f.part === field.part; });
  }
  function hasVisiblePassword(form) {
    var all = (form || document).querySelectorAll('input[type=password]');
    for (var i = 0; i < all.length; i++) if (visible(all[i])) return true;
    return false;
  }
  function servable(el) {
    if (!el || (el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA') || !eligible(el)) return null;
    var list = classify({form: el.form});
    var field = null;
    for (var i = 0; i < list.length; i++) if (list[i].element === el) field = list[i];
    if (!field) return null;
    if (field.kind === 'address' && ['email', 'tel', 'name', 'given-name', 'family-name'].indexOf(field.type) >= 0 &&
        hasVisiblePassword(el.form)) return null;
    return {field: field, section: sectionOf(list, field)};
  }
  function frameOffset() {
    var x = 0, y = 0, w = window;
    try {
      while (w !== w.top) {
        var frame = w.frameElement;
        if (!frame) return null;
        var box = frame.getBoundingClientRect();
        x += box.left + frame.clientLeft;
        y += box.top + frame.clientTop;
        w = w.parent;
      }
    } catch (e) { return null; }
    return {x: x, y: y};
  }
  function hide() {
    if (!open) return;
    post('field', {event: 'hide', token: token});
    open = false; picking = false;
  }
  function report(event, el) {
    var served = servable(el);
    if (!served) {
      if (active) hide();
      active = null;
      return;
    }
    var offset = frameOffset();
    if (!offset) return;
    active = {element: el, field: served.field};
    var box = el.getBoundingClientRect();
    var f = served.field;
    post('field', {event: event, token: token, type: f.type, kind: f.kind,
                   value: f.type === 'cc-number' ? '' : String(el.value || '').slice(0, 100),
                   needsNumber: served.section.some(function (s) { return s.type === 'cc-number'; }),
                   x: box.left + offset.x, y: box.top + offset.y, width: box.width, height: box.height});
  }
  var keys = {ArrowDown: 'down', ArrowUp: 'up', Enter: 'enter', Escape: 'escape', Tab: 'tab'};
  window.addEventListener('pointerdown', function (e) {
    if (e.isTrusted && e.button === 0) report('show', e.target);
  }, true);
  window.addEventListener('input', function (e) {
    if (!e.isTrusted || e.target !== document.activeElement) return;
    filled.delete(e.target);
    report('input', e.target);
  }, true);
  window.addEventListener('keydown', function (e) {
    if (!e.isTrusted || e.target !== document.activeElement) return;
    var key = keys[e.key];
    if (!key) return;
    if (!open) {
      if (key === 'down') { e.preventDefault(); report('show', e.target); }
      return;
    }
    if (key !== 'tab' && (key !== 'enter' || picking)) { e.preventDefault(); e.stopImmediatePropagation(); }
    post('field', {event: 'key', key: key, token: token});
  }, true);
  window.addEventListener('focusout', function (e) { if (active && e.target === active.element) hide(); }, true);
  window.addEventListener('scroll', hide, true);
  window.addEventListener('resize', hide);
  window.addEventListener('pagehide', hide);

  function digits(text) { return String(text || '').replace(/\D/g, ''); }
  function national(phone) {
    var d = digits(phone);
    return d.length === 11 && d[0] === '1' ? d.slice(1) : d;
  }
  function norm(text) { return String(text || '').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim(); }
  var STATES = {al: 'alabama', ak: 'alaska', az: 'arizona', ar: 'arkansas', ca: 'california', co: 'colorado',
    ct: 'connecticut', de: 'delaware', fl: 'florida', ga: 'georgia', hi: 'hawaii', id: 'idaho', il: 'illinois',
    in: 'indiana', ia: 'iowa', ks: 'kansas', ky: 'kentucky', la: 'louisiana', me: 'maine', md: 'maryland',
    ma: 'massachusetts', mi: 'michigan', mn: 'minnesota', ms: 'mississippi', mo: 'missouri', mt: 'montana',
    ne: 'nebraska', nv: 'nevada', nh: 'new hampshire', nj: 'new jersey', nm: 'new mexico', ny: 'new york',
    nc: 'north carolina', nd: 'north dakota', oh: 'ohio', ok: 'oklahoma', or: 'oregon', pa: 'pennsylvania',
    ri: 'rhode island', sc: 'south carolina', sd: 'south dakota', tn: 'tennessee', tx: 'texas', ut: 'utah',
    vt: 'vermont', va: 'virginia', wa: 'washington', wv: 'west virginia', wi: 'wisconsin', wy: 'wyoming',
    dc: 'district of columbia', pr: 'puerto rico'};
  var MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
  var NETWORKS = {visa: 'visa', mastercard: 'mastercard master card mc', amex: 'american express amex',
    discover: 'discover', diners: 'diners club', jcb: 'jcb', unionpay: 'unionpay union pay'};
  function option(select, tests) {
    for (var t = 0; t < tests.length; t++) {
      for (var i = 0; i < select.options.length; i++) {
        var o = select.options[i];
        if (o.disabled) continue;
        if (tests[t](norm(o.value), norm(o.text), o)) return o.value;
      }
    }
    return undefined;
  }
  function valueFor(f, el, v) {
    var max = el.maxLength > 0 ? el.maxLength : 0, select = el.tagName === 'SELECT';
    var hint = ((el.getAttribute('placeholder') || '') + ' ' + labelText(el)).toLowerCase();
    var lines = String(v.street || '').split('\n').map(function (l) { return l.trim(); }).filter(Boolean);
    var parts = String(v.name || '').trim().split(/\s+/).filter(Boolean);
    var given = parts[0] || '', family = parts.length >= 2 ? parts[parts.length - 1] : '';
    var middle = parts.length >= 3 ? parts.slice(1, -1).join(' ') : '';
    var month = Number(v.expMonth), year = Number(v.expYear), two = function (n) { return ('0' + n).slice(-2); };
    switch (f.type) {
      case 'name': case 'cc-name': return v.name;
      case 'given-name': case 'cc-given-name': return given;
      case 'additional-name': return middle;
      case 'family-name': case 'cc-family-name': return family;
      case 'organization': return v.organization;
      case 'street-address': return lines.join(el.tagName === 'TEXTAREA' ? '\n' : ', ');
      case 'address-line1': return lines[0];
      case 'address-line2': return lines[1];
      case 'address-line3': return lines.slice(2).join(', ');
      case 'address-level2': return v.city;
      case 'postal-code': return v.postalCode;
      case 'email': return v.email;
      case 'tel': return max && max < String(v.phone || '').length ? national(v.phone) : v.phone;
      case 'tel-national': return national(v.phone);
      case 'tel-country-code': {
        var p = String(v.phone || '').trim();
        return p[0] === '+' ? '+' + digits(p).slice(0, -10) : '+1';
      }
      case 'tel-area-code': return national(v.phone).slice(0, 3);
      case 'tel-local': return national(v.phone).slice(3);
      case 'address-level1': {
        if (!v.state) return undefined;
        if (!select) return v.state;
        var s = norm(v.state), candidates = [s];
        if (STATES[s]) candidates.push(STATES[s]);
        for (var k in STATES) if (STATES[k] === s) candidates.push(k);
        return option(el, [function (value, text) { return candidates.indexOf(value) >= 0 || candidates.indexOf(text) >= 0; }]);
      }
      case 'country': {
        if (!v.country) return undefined;
        if (!select) return v.countryName || v.country;
        var c = norm(v.country), n = norm(v.countryName);
        return option(el, [function (value) { return value === c; },
                           function (value, text) { return n && (text === n || value === n); },
                           function (value, text) { return n && text.indexOf(n) === 0; }]);
      }
      case 'cc-number': return v.number || undefined;
      case 'cc-exp': {
        if (!v.expMonth || !v.expYear) return undefined;
        var full = /yyyy|aaaa|jjjj/.test(hint) || max >= 7;
        var sep = /mm\s*-\s*yy/.test(hint) ? '-' : /mm\s+\/\s+yy/.test(hint) ? ' / ' : '/';
        return two(month) + sep + (full ? String(year) : two(year % 100));
      }
      case 'cc-exp-month':
        if (!v.expMonth) return undefined;
        if (!select) return max === 1 ? String(month) : two(month);
        return option(el, [function (value, text, o) { return Number(o.value) === month; },
                           function (value, text, o) { return Number(o.text.trim().split(/\s+/)[0]) === month; },
                           function (value, text) { return text.indexOf(MONTHS[month - 1]) === 0; }]);
      case 'cc-exp-year':
        if (!v.expYear) return undefined;
        if (!select) return max === 2 ? two(year % 100) : String(year);
        return option(el, [function (value, text, o) { return o.value === String(year) || o.value === two(year % 100); },
                           function (value, text, o) { return o.text.trim() === String(year) || o.text.trim() === two(year % 100); }]);
      case 'cc-type': {
        if (!select || !v.network) return undefined;
        var words = NETWORKS[v.network] || v.network;
        return option(el, [function (value) { return value && words.indexOf(value) >= 0; },
                           function (value, text) {
                             return text && words.split(' ').some(function (w) { return text.indexOf(w) >= 0; });
                           }]);
      }
    }
    return undefined;
  }
  var inputSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  var areaSetter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  function setValue(el, value) {
    if (el.tagName === 'SELECT') {
      if (el.value === value) return;
      el.value = value;
      el.dispatchEvent(new Event('change', {bubbles: true}));
      return;
    }
    (el.tagName === 'TEXTAREA' ? areaSetter : inputSetter).call(el, value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  }
  function fill(t, kind, values) {
    if (t !== token || !active || !active.element.isConnected) return 0;
    var served = servable(active.element);
    if (!served || served.field.kind !== kind) return 0;
    var count = 0;
    served.section.forEach(function (f) {
      var el = f.element;
      if (el !== active.element && el.tagName !== 'SELECT' && el.value && el.value !== filled.get(el)) return;
      var value = valueFor(f, el, values || {});
      if (value === undefined || value === null || value === '') return;
      setValue(el, String(value));
      if (el.tagName !== 'SELECT') filled.set(el, el.value);
      count++;
    });
    open = false; picking = false;
    return count;
  }

  function readAddress(group) {
    var a = {}, lines = [], names = {};
    group.forEach(function (f) {
      var value = String(f.element.value || '').trim();
      if (!value) return;
      switch (f.type) {
        case 'name': a.name = value; break;
        case 'given-name': names.given = value; break;
        case 'additional-name': names.middle = value; break;
        case 'family-name': names.family = value; break;
        case 'organization': a.organization = value; break;
        case 'street-address': value.split('\n').forEach(function (l) { if (l.trim()) lines.push(l.trim()); }); break;
        case 'address-line1': case 'address-line2': case 'address-line3': lines.push(value); break;
        case 'address-level2': a.city = value; break;
        case 'address-level1': a.state = value; break;
        case 'postal-code': a.postalCode = value; break;
        case 'country':
          a.country = value;
          a.countryText = (f.element.tagName === 'SELECT' && f.element.selectedOptions[0]
                           ? f.element.selectedOptions[0].text : value).trim();
          break;
        case 'tel': case 'tel-national': a.phone = value; break;
        case 'email': a.email = value; break;
      }
    });
    if (!a.name) {
      var joined = [names.given, names.middle, names.family].filter(Boolean).join(' ');
      if (joined) a.name = joined;
    }
    if (lines.length) a.street = lines.join('\n');
    return a;
  }
  function luhn(number) {
    if (!/^\d{12,19}$/.test(number)) return false;
    var sum = 0;
    for (var i = 0; i < number.length; i++) {
      var d = Number(number[number.length - 1 - i]);
      if (i % 2 === 1) { d *= 2; if (d > 9) d -= 9; }
      sum += d;
    }
    return sum % 10 === 0;
  }
  function readCard(group) {
    var c = {}, given = '', family = '';
    group.forEach(function (f) {
      var el = f.element, value = String(el.value || '').trim();
      if (!value) return;
      switch (f.type) {
        case 'cc-name': c.name = value; break;
        case 'cc-given-name': given = value; break;
        case 'cc-family-name': family = value; break;
        case 'cc-number': c.number = digits(value); c.filled = el.value === filled.get(el); break;
        case 'cc-exp': {
          var m = /^\s*(\d{1,2})\s*[\/\-. ]\s*(\d{2}|\d{4})\s*$/.exec(value);
          if (m) { c.expMonth = Number(m[1]); c.expYear = Number(m[2].length === 2 ? '20' + m[2] : m[2]); }
          break;
        }
        case 'cc-exp-month': {
          var n = Number(value);
          if (isNaN(n) && el.tagName === 'SELECT' && el.selectedOptions[0]) {
            var lead = /^\s*(\d+)/.exec(el.selectedOptions[0].text);
            n = lead ? Number(lead[1]) : 0;
          }
          c.expMonth = isNaN(n) ? 0 : n;
          break;
        }
        case 'cc-exp-year': {
          var y = Number(/^\d{2}$/.test(value) ? '20' + value : value);
          c.expYear = isNaN(y) ? 0 : y;
          break;
        }
      }
    });
    if (!c.name && (given || family)) c.name = [given, family].filter(Boolean).join(' ');
    if (c.number !== undefined && !luhn(c.number)) { delete c.number; delete c.filled; }
    return c;
  }
  function best(list, kind, read) {
    var groups = {}, order = [];
    list.forEach(function (f) {
      if (f.kind !== kind) return;
      if (!groups[f.part]) { groups[f.part] = []; order.push(f.part); }
      groups[f.part].push(f);
    });
    var winner = null, size = -1;
    order.forEach(function (part) {
      var result = read(groups[part]), n = Object.keys(result).length;
      if (n > size) { winner = result; size = n; }
    });
    return winner;
  }
  function submitted(form) {
    var now = Date.now(), last = form ? reported.get(form) : formless;
    if (last && now - last < 1500) return;
    var list = classify({form: form});
    if (!list.length) return;
    var address = best(list, 'address', readAddress), card = best(list, 'card', readCard);
    var hasStreet = address && address.street, hasNumber = card && card.number;
    if (!hasStreet && !hasNumber) return;
    if (form) reported.set(form, now); else formless = now;
    post('submit', {token: token, address: hasStreet ? address : null, card: hasNumber ? card : null});
  }
  window.addEventListener('submit', function (e) { if (e.target && e.target.tagName === 'FORM') submitted(e.target); }, true);
  window.addEventListener('click', function (e) {
    if (!e.isTrusted || !e.target || !e.target.closest) return;
    var control = e.target.closest('button, input[type=submit]');
    if (!control) return;
    if ((control.type || '').toLowerCase() === 'submit' || control.tagName === 'INPUT') submitted(control.form || null);
  }, true);
  Object.defineProperty(window, '__veltoAutofill', {value: {
    dropdown: function (t, isOpen, hasPick) { if (t === token) { open = !!isOpen; picking = !!hasPick; } },
    fill: fill
  }});
})();)JS";
}
