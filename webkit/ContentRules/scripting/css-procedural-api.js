// The procedural filterer of the content blocker's page world: selectors CSS can't express, given
// as {selector, tasks, action} records, are run over the document now and after each change of it.
(function () {
  'use strict';
  if (typeof self.ProceduralFiltererAPI === 'function') return;

  const textMatcher = (arg) => {
    const m = /^\/(.+)\/([imsu]*)$/.exec(arg);
    if (m) {
      try { const re = new RegExp(m[1], m[2]); return (s) => re.test(s); } catch (e) { return () => false; }
    }
    return (s) => s.includes(arg);
  };
  const scoped = (node, selector) => {
    const s = selector.trim();
    if (s === '' || s === '*') return [node];
    try {
      if (/^[>+~]/.test(s)) {
        if (s[0] === '>') return Array.from(node.querySelectorAll(':scope ' + s));
        const parent = node.parentElement;
        if (!parent) return [];
        const rest = s.slice(1).trim();
        const after = [];
        for (let n = node.nextElementSibling; n; n = n.nextElementSibling) {
          if (n.matches(rest)) after.push(n);
          if (s[0] === '+') break;
        }
        return after;
      }
      return Array.from(node.querySelectorAll(':scope ' + s));
    } catch (e) { return []; }
  };
  const unique = (nodes) => Array.from(new Set(nodes));

  const run = (record, roots) => {
    let nodes;
    try {
      nodes = roots ? unique(roots.flatMap((r) => scoped(r, record.selector)))
                    : Array.from(document.querySelectorAll(record.selector));
    } catch (e) { return []; }
    for (const [name, arg] of record.tasks || []) {
      nodes = step(name, arg, nodes);
      if (!nodes.length) break;
    }
    return nodes;
  };

  const step = (name, arg, nodes) => {
    switch (name) {
      case 'has-text': { const m = textMatcher(String(arg)); return nodes.filter((n) => m(n.textContent || '')); }
      case 'min-text-length': return nodes.filter((n) => (n.textContent || '').length >= Number(arg));
      case 'upward':
        return unique(nodes.map((n) => {
          if (typeof arg === 'number') {
            let up = n;
            for (let i = 0; i < arg && up; i++) up = up.parentElement;
            return up;
          }
          try { return n.parentElement && n.parentElement.closest(String(arg)); } catch (e) { return null; }
        }).filter((n) => n));
      case 'spath': return unique(nodes.flatMap((n) => scoped(n, String(arg))));
      case 'if': return nodes.filter((n) => run(arg, [n]).some((m) => m !== n || (arg.tasks && arg.tasks.length)));
      case 'if-not': return nodes.filter((n) => !run(arg, [n]).some((m) => m !== n || (arg.tasks && arg.tasks.length)));
      case 'xpath':
        return unique(nodes.flatMap((n) => {
          const out = [];
          try {
            const r = document.evaluate(String(arg), n, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
            for (let i = 0; i < r.snapshotLength; i++) if (r.snapshotItem(i).nodeType === 1) out.push(r.snapshotItem(i));
          } catch (e) {}
          return out;
        }));
      case 'matches-path': {
        const m = textMatcher(String(arg));
        return m(location.pathname + location.search) ? nodes : [];
      }
      case 'matches-media': return self.matchMedia(String(arg)).matches ? nodes : [];
      case 'shadow': return unique(nodes.flatMap((n) => n.shadowRoot ? Array.from(n.shadowRoot.querySelectorAll(String(arg))) : []));
      case 'others': {
        const keep = new Set();
        for (const n of nodes) {
          for (let up = n; up; up = up.parentElement) keep.add(up);
          for (const d of n.querySelectorAll('*')) keep.add(d);
        }
        return Array.from(document.querySelectorAll('body *')).filter((n) => !keep.has(n));
      }
      default: return [];
    }
  };

  const act = (record, nodes) => {
    const [name, arg] = record.action || [];
    for (const n of nodes) {
      if (name === 'remove') n.remove();
      else if (name === 'style') n.setAttribute('style', (n.getAttribute('style') || '') + ';' + arg);
      else if (name === 'remove-attr') n.removeAttribute(String(arg));
      else if (name === 'remove-class') n.classList.remove(String(arg));
      else n.style.setProperty('display', 'none', 'important');
    }
  };

  class ProceduralFiltererAPI {
    constructor() { this.records = []; this.timer = 0; }
    addDeclaratives(records) {
      const css = records.map((r) => {
        const style = r.action && r.action[0] === 'style' ? r.action[1] : 'display:none!important;';
        return r.selector + '\n{' + style + '}';
      }).join('\n');
      if (self.cssAPI && css) self.cssAPI.insert(css);
    }
    addProcedurals(records) {
      this.records.push(...records);
      const apply = () => { this.timer = 0; for (const r of this.records) act(r, run(r)); };
      const later = () => { if (!this.timer) this.timer = setTimeout(apply, 50); };
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', apply, { once: true });
      else apply();
      new MutationObserver(later).observe(document, { childList: true, subtree: true, characterData: true });
    }
  }
  self.ProceduralFiltererAPI = ProceduralFiltererAPI;
})();
