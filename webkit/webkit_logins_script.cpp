// The logins page script: the main frame's half of saved logins in the hub's world "velto". It
// finds the login fields, reports presses, typing, keys and submissions on "velto" as
// {kind, data, frame: "logins"}, and defines `window.__veltoLogins` (dropdown, formShown, fill)
// for the native side. Its world keeps it out of the page's reach.
#include "webkit/webkit_logins.h"

// Answers a pointer to one static raw string literal, so every call gets the same text. The script
// runs as a self-invoking function and stops at once when `window.__veltoLogins` already exists.
// defineProperty is given only a value, so that property is non-writable and non-configurable, and
// running the script again in the same world changes nothing. Every listener is on window in the
// capture phase. The press, typing, key and click handlers skip events whose isTrusted is false.
// So nothing the page synthesizes is reported, and neither are the input events that fill
// dispatches itself.
const char* WebKitLogins::pageScript() {
  // pairOf takes the first usable password input of the field's form, or of the document, as the
  // password. The username is the last usable text, email or tel input placed before it; failing
  // that, it is the first later one whose name, id and autocomplete together match user, mail,
  // login or account. With email then password, both fields pair to the email. A typed value is
  // sent cut to 200 characters, and a password's value never is. While the native dropdown is
  // open, Tab always reaches the page, and Enter does when nothing is picked; other mapped keys
  // are swallowed, but every mapped key is posted.
  return R"JS((function () {
  if (window.__veltoLogins) return;
  var open = false, picking = false, active = null;
  function post(kind, data) {
    try { window.webkit.messageHandlers.velto.postMessage({kind: kind, data: data, frame: 'logins'}); } catch (e) {}
  }
  function usable(el) {
    return !!el && !el.disabled && !el.readOnly && el.getClientRects().length > 0;
  }
  function passwordOf(root) {
    var all = root.querySelectorAll('input[type=password]');
    for (var i = 0; i < all.length; i++) if (usable(all[i])) return all[i];
    return null;
  }
  function textual(el) {
    var t = (el.getAttribute('type') || 'text').toLowerCase();
    return t === 'text' || t === 'email' || t === 'tel' || t === '';
  }
  function usernameOf(password) {
    var root = password.form || document, inputs = root.querySelectorAll('input'), before = null, named = null;
    for (var i = 0; i < inputs.length; i++) {
      var el = inputs[i];
      if (el === password || !usable(el) || !textual(el)) continue;
      if (el.compareDocumentPosition(password) & Node.DOCUMENT_POSITION_FOLLOWING) { before = el; continue; }
      var words = (el.name || '') + (el.id || '') + (el.getAttribute('autocomplete') || '');
      if (!named && /user|mail|login|account/i.test(words)) named = el;
    }
    if (before) return before;
    return named;
  }
  function pairOf(el) {
    if (!el || el.tagName !== 'INPUT' || !usable(el)) return null;
    if ((el.type || '').toLowerCase() === 'password') return {password: el, username: usernameOf(el)};
    var password = passwordOf(el.form || document);
    if (!password) return null;
    return usernameOf(password) === el ? {password: password, username: el} : null;
  }
  function hide() { if (open) post('loginField', {event: 'hide'}); }
  function report(event, el) {
    var pair = pairOf(el);
    if (!pair) { hide(); return; }
    active = {element: el, pair: pair};
    var isPassword = el === pair.password, box = el.getBoundingClientRect();
    post('loginField', {event: event, origin: location.origin, password: isPassword,
                        value: isPassword ? '' : String(el.value || '').slice(0, 200),
                        x: box.left, y: box.top, width: box.width, height: box.height});
  }
  var keys = {ArrowDown: 'down', ArrowUp: 'up', Enter: 'enter', Escape: 'escape', Tab: 'tab'};
  window.addEventListener('pointerdown', function (e) { if (e.isTrusted) report('show', e.target); }, true);
  window.addEventListener('input', function (e) {
    var el = e.target;
    if (!e.isTrusted || !el || el.tagName !== 'INPUT') return;
    if ((el.type || '').toLowerCase() === 'password') { hide(); return; }
    if (pairOf(el)) report('input', el);
  }, true);
  window.addEventListener('keydown', function (e) {
    if (!e.isTrusted || !active || e.target !== active.element) return;
    var key = keys[e.key];
    if (!key) return;
    if (!open) {
      if (key === 'down') { e.preventDefault(); report('show', active.element); }
      return;
    }
    if (key !== 'tab' && (key !== 'enter' || picking)) { e.preventDefault(); e.stopImmediatePropagation(); }
    post('loginField', {event: 'key', key: key});
  }, true);
  window.addEventListener('focusout', function (e) { if (active && e.target === active.element) hide(); }, true);
  window.addEventListener('scroll', hide, true);
  window.addEventListener('resize', hide);
  window.addEventListener('pagehide', hide);
  function submitted(root) {
    var password = passwordOf(root);
    if (!password || !password.value) return;
    var user = usernameOf(password);
    post('loginSubmit', {username: user ? String(user.value || '') : '', password: String(password.value),
                         origin: location.origin,
                         field: {name: password.getAttribute('name') || '', id: password.id || '',
                                 autocomplete: password.getAttribute('autocomplete') || ''}});
  }
  window.addEventListener('submit', function (e) { if (e.target) submitted(e.target); }, true);
  window.addEventListener('click', function (e) {
    if (!e.isTrusted || !e.target || !e.target.closest) return;
    var control = e.target.closest('button, input[type=submit]');
    if (control) submitted(control.form || document);
  }, true);
  var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  function setValue(el, value) {
    el.focus();
    setter.call(el, value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  }
  Object.defineProperty(window, '__veltoLogins', {value: {
    dropdown: function (isOpen, hasPick) { open = !!isOpen; picking = !!hasPick; },
    formShown: function (origin, field) {
      if (location.origin !== origin) return false;
      var all = document.querySelectorAll('input[type=password]');
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (usable(el) && (el.getAttribute('name') || '') === field.name && (el.id || '') === field.id &&
            (el.getAttribute('autocomplete') || '') === field.autocomplete) return true;
      }
      return false;
    },
    fill: function (username, password, origin) {
      if (location.origin !== origin) return false;
      var target = active && active.element.isConnected && active.pair.password.isConnected ? active.pair : null;
      var passwordInput = target ? target.password : passwordOf(document);
      if (!passwordInput) return false;
      var userInput = target ? target.username : usernameOf(passwordInput);
      if (userInput && username) setValue(userInput, username);
      setValue(passwordInput, password);
      open = false; picking = false;
      return true;
    }
  }});
})();)JS";
}
