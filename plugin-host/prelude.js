// The plug-in's web-like environment, installed before its entry script runs. Everything
// outside JavaScript itself goes through the native object: the channel, the clock, randomness,
// base64 and the URL parser.
(function (native) {
  "use strict";

  const define = (name, value) => {
    Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
  };
  const TIMER_LIMIT = "a plugin can have at most 10000 timers waiting";
  const FETCH_PREFIX = "velto-fetch-";
  // What every fetch answer's text holds: the quoted start of its id.
  const FETCH_MARK = '"' + FETCH_PREFIX;
  const MAX_FETCHES = 16;
  const MAX_EARLY_LINES = 256;

  // ---- Errors and console ----

  class DOMException extends Error {
    constructor(message = "", name = "Error") {
      super(message);
      this.name = String(name);
    }
  }

  function describe(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) {
      let text = value.name + ": " + value.message;
      if (value.stack) text += "\n" + value.stack;
      return text;
    }
    if (typeof value === "function") return "[Function " + (value.name || "anonymous") + "]";
    if (typeof value === "symbol" || typeof value === "bigint") return String(value);
    if (value === null || typeof value !== "object") return String(value);
    try {
      // Any object met before in the same value prints as "[Circular]", not only a true cycle.
      const seen = new Set();
      const text = JSON.stringify(value, function (key, item) {
        if (typeof item === "bigint") return item.toString();
        if (item !== null && typeof item === "object") {
          if (seen.has(item)) return "[Circular]";
          seen.add(item);
        }
        return item;
      });
      if (typeof text === "string") return text;
    } catch (error) {
      // falls through to the string form
    }
    try {
      return String(value);
    } catch (error) {
      return Object.prototype.toString.call(value);
    }
  }

  function reportError(error) {
    native.log("error", "Uncaught " + describe(error));
  }

  function guarded(fn, thisValue, args) {
    try {
      fn.apply(thisValue, args);
    } catch (error) {
      reportError(error);
    }
  }

  const console = {};
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    console[level] = function (...args) {
      native.log(level, args.map(describe).join(" "));
    };
  }

  // ---- Timers and microtasks ----

  const timers = new Map();
  let nextTimerId = 1;

  function addTimer(fn, delay, args, repeat) {
    if (typeof fn !== "function") throw new TypeError("a timer needs a function");
    let ms = Number(delay);
    if (Number.isNaN(ms) || ms === 0) ms = 0;
    ms = repeat ? Math.max(1, ms) : Math.max(0, ms);
    const id = nextTimerId++;
    if (!native.schedule(id, ms)) throw new RangeError(TIMER_LIMIT);
    timers.set(id, { fn, args, delay: ms, repeat });
    return id;
  }

  function clearTimer(id) {
    let key;
    try {
      key = Number(id);
    } catch (error) {
      return;
    }
    if (timers.has(key)) {
      timers.delete(key);
      native.cancel(key);
    }
  }

  native.onTimer(function (id) {
    const timer = timers.get(id);
    if (timer === undefined) return;
    timers.delete(id);
    if (timer.repeat) {
      if (native.schedule(id, timer.delay)) {
        timers.set(id, timer);
      } else {
        reportError(new RangeError(TIMER_LIMIT + ", so an interval stopped"));
      }
    }
    guarded(timer.fn, undefined, timer.args);
  });

  function setTimeout(fn, delay, ...args) {
    return addTimer(fn, delay, args, false);
  }
  function setInterval(fn, delay, ...args) {
    return addTimer(fn, delay, args, true);
  }
  function clearTimeout(id) {
    clearTimer(id);
  }
  function queueMicrotask(fn) {
    if (typeof fn !== "function") throw new TypeError("queueMicrotask needs a function");
    Promise.resolve().then(() => guarded(fn, undefined, []));
  }

  // ---- base64 and randomness ----

  function btoa(text) {
    const encoded = native.btoa(String(text));
    if (encoded === null) throw new DOMException("btoa takes only Latin-1 characters", "InvalidCharacterError");
    return encoded;
  }
  function atob(text) {
    const decoded = native.atob(String(text));
    if (decoded === null) throw new DOMException("atob was given text that isn't valid base64", "InvalidCharacterError");
    return decoded;
  }

  const TypedArray = Object.getPrototypeOf(Uint8Array);
  const crypto = Object.freeze({
    randomUUID() {
      return native.randomUUID();
    },
    getRandomValues(array) {
      if (!(array instanceof TypedArray) || array instanceof Float32Array || array instanceof Float64Array ||
          (typeof Float16Array === "function" && array instanceof Float16Array)) {
        throw new TypeError("getRandomValues takes an integer typed array");
      }
      if (array.byteLength > 65536) {
        throw new DOMException("getRandomValues fills at most 65536 bytes", "QuotaExceededError");
      }
      const bytes = native.randomBytes(array.byteLength);
      new Uint8Array(array.buffer, array.byteOffset, array.byteLength).set(bytes);
      return array;
    },
  });

  // ---- UTF-8 ----

  function codePointAt(text, i) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) return [0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00), 2];
    }
    if (c >= 0xd800 && c <= 0xdfff) return [0xfffd, 1];
    return [c, 1];
  }

  function putCodePoint(cp, out, n) {
    if (cp < 0x80) {
      out[n++] = cp;
    } else if (cp < 0x800) {
      out[n++] = 0xc0 | (cp >> 6);
      out[n++] = 0x80 | (cp & 0x3f);
    } else if (cp < 0x10000) {
      out[n++] = 0xe0 | (cp >> 12);
      out[n++] = 0x80 | ((cp >> 6) & 0x3f);
      out[n++] = 0x80 | (cp & 0x3f);
    } else {
      out[n++] = 0xf0 | (cp >> 18);
      out[n++] = 0x80 | ((cp >> 12) & 0x3f);
      out[n++] = 0x80 | ((cp >> 6) & 0x3f);
      out[n++] = 0x80 | (cp & 0x3f);
    }
    return n;
  }

  const utf8Size = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

  function utf8Encode(text) {
    const out = new Uint8Array(text.length * 3);
    let n = 0;
    for (let i = 0; i < text.length;) {
      const [cp, units] = codePointAt(text, i);
      n = putCodePoint(cp, out, n);
      i += units;
    }
    return out.slice(0, n);
  }

  const INVALID_UTF8 = "The encoded data was not valid UTF-8";

  // The web's UTF-8 decoder: a byte that can't continue a sequence ends it with one error and
  // is looked at again as the start of the next.
  function utf8Decode(bytes, fatal) {
    const parts = [];
    let units = [];
    let cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xbf;
    const fail = () => {
      if (fatal) throw new TypeError(INVALID_UTF8);
      units.push(0xfffd);
    };
    for (let i = 0; i < bytes.length;) {
      const b = bytes[i];
      if (needed === 0) {
        i++;
        if (b <= 0x7f) {
          units.push(b);
        } else if (b >= 0xc2 && b <= 0xdf) {
          needed = 1;
          cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
          if (b === 0xe0) lower = 0xa0;
          if (b === 0xed) upper = 0x9f;
          needed = 2;
          cp = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
          if (b === 0xf0) lower = 0x90;
          if (b === 0xf4) upper = 0x8f;
          needed = 3;
          cp = b & 0x07;
        } else {
          fail();
        }
      } else if (b < lower || b > upper) {
        cp = needed = seen = 0;
        lower = 0x80;
        upper = 0xbf;
        fail();
      } else {
        i++;
        lower = 0x80;
        upper = 0xbf;
        cp = (cp << 6) | (b & 0x3f);
        if (++seen === needed) {
          if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
          } else {
            units.push(cp);
          }
          cp = needed = seen = 0;
        }
      }
      if (units.length >= 8192) {
        parts.push(String.fromCharCode.apply(null, units));
        units = [];
      }
    }
    if (needed !== 0) fail();
    parts.push(String.fromCharCode.apply(null, units));
    return parts.join("");
  }

  function bytesOf(input) {
    if (input === undefined || input === null) return new Uint8Array(0);
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw new TypeError("expected an ArrayBuffer or a typed array");
  }

  class TextEncoder {
    get encoding() {
      return "utf-8";
    }
    encode(input = "") {
      return utf8Encode(String(input));
    }
    encodeInto(input, destination) {
      const text = String(input);
      let read = 0, written = 0;
      while (read < text.length) {
        const [cp, units] = codePointAt(text, read);
        if (written + utf8Size(cp) > destination.length) break;
        written = putCodePoint(cp, destination, written);
        read += units;
      }
      return { read, written };
    }
  }

  const decoderState = new WeakMap();
  class TextDecoder {
    constructor(label = "utf-8", options = {}) {
      const name = String(label).trim().toLowerCase();
      if (name !== "utf-8" && name !== "utf8" && name !== "unicode-1-1-utf-8") {
        throw new RangeError("TextDecoder only decodes UTF-8, not " + String(label));
      }
      const opts = options == null ? {} : options;
      decoderState.set(this, { fatal: !!opts.fatal, ignoreBOM: !!opts.ignoreBOM });
    }
    get encoding() {
      return "utf-8";
    }
    get fatal() {
      return decoderState.get(this).fatal;
    }
    get ignoreBOM() {
      return decoderState.get(this).ignoreBOM;
    }
    decode(input) {
      const state = decoderState.get(this);
      let text = utf8Decode(bytesOf(input), state.fatal);
      if (!state.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
      return text;
    }
  }

  // ---- Form encoding and URLSearchParams ----

  function wellFormed(text) {
    let out = "";
    let start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0xd800 || c > 0xdfff) continue;
      if (c <= 0xdbff && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) {
          i++;
          continue;
        }
      }
      out += text.slice(start, i) + "\ufffd";
      start = i + 1;
    }
    return start === 0 ? text : out + text.slice(start);
  }

  function formEncode(text) {
    return encodeURIComponent(wellFormed(String(text)))
      .replace(/%20/g, "+")
      .replace(/[!'()~]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  }

  const isHexDigit = (c) => /^[0-9A-Fa-f]$/.test(c);

  function formDecode(text) {
    const source = text.replace(/\+/g, " ");
    const bytes = [];
    for (let i = 0; i < source.length;) {
      if (source[i] === "%" && isHexDigit(source.charAt(i + 1)) && isHexDigit(source.charAt(i + 2))) {
        bytes.push(parseInt(source.substr(i + 1, 2), 16));
        i += 3;
        continue;
      }
      const [cp, units] = codePointAt(source, i);
      const buffer = [];
      putCodePoint(cp, buffer, 0);
      bytes.push(...buffer);
      i += units;
    }
    return utf8Decode(bytes, false);
  }

  function pairsFrom(init, message) {
    const pairs = [];
    for (const item of init) {
      const pair = Array.from(item);
      if (pair.length !== 2) throw new TypeError(message);
      pairs.push([String(pair[0]), String(pair[1])]);
    }
    return pairs;
  }

  const isIterable = (value) => value !== null && (typeof value === "object" || typeof value === "function") &&
    typeof value[Symbol.iterator] === "function";

  function parseQuery(text) {
    const list = [];
    const body = text.startsWith("?") ? text.slice(1) : text;
    for (const piece of body.split("&")) {
      if (piece === "") continue;
      const at = piece.indexOf("=");
      const name = at < 0 ? piece : piece.slice(0, at);
      const value = at < 0 ? "" : piece.slice(at + 1);
      list.push([formDecode(name), formDecode(value)]);
    }
    return list;
  }

  const paramLists = new WeakMap();
  const paramOwners = new WeakMap();
  const urlRecords = new WeakMap();
  const urlParams = new WeakMap();

  function paramsText(list) {
    return list.map(([name, value]) => formEncode(name) + "=" + formEncode(value)).join("&");
  }

  function paramsChanged(params) {
    const owner = paramOwners.get(params);
    if (owner === undefined) return;
    const text = paramsText(paramLists.get(params));
    urlRecords.get(owner).search = text === "" ? "" : "?" + text;
  }

  class URLSearchParams {
    constructor(init = "") {
      let list;
      if (init instanceof URLSearchParams) {
        list = paramLists.get(init).map(([name, value]) => [name, value]);
      } else if (isIterable(init) && typeof init !== "string") {
        list = pairsFrom(init, "each pair needs a name and a value");
      } else if (init !== null && typeof init === "object") {
        list = Object.keys(init).map((key) => [key, String(init[key])]);
      } else {
        list = parseQuery(String(init));
      }
      paramLists.set(this, list);
    }
    get size() {
      return paramLists.get(this).length;
    }
    append(name, value) {
      paramLists.get(this).push([String(name), String(value)]);
      paramsChanged(this);
    }
    delete(name, value) {
      const key = String(name);
      const match = value === undefined ? null : String(value);
      const list = paramLists.get(this);
      paramLists.set(this, list.filter(([n, v]) => !(n === key && (match === null || v === match))));
      paramsChanged(this);
    }
    get(name) {
      const key = String(name);
      const found = paramLists.get(this).find(([n]) => n === key);
      return found ? found[1] : null;
    }
    getAll(name) {
      const key = String(name);
      return paramLists.get(this).filter(([n]) => n === key).map(([, v]) => v);
    }
    has(name, value) {
      const key = String(name);
      const match = value === undefined ? null : String(value);
      return paramLists.get(this).some(([n, v]) => n === key && (match === null || v === match));
    }
    set(name, value) {
      const key = String(name);
      const text = String(value);
      const list = paramLists.get(this);
      const first = list.findIndex(([n]) => n === key);
      if (first < 0) {
        list.push([key, text]);
      } else {
        list[first][1] = text;
        paramLists.set(this, list.filter(([n], i) => n !== key || i === first));
      }
      paramsChanged(this);
    }
    sort() {
      paramLists.get(this).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
      paramsChanged(this);
    }
    forEach(fn, thisArg) {
      for (const [name, value] of paramLists.get(this).slice()) fn.call(thisArg, value, name, this);
    }
    entries() {
      return paramLists.get(this).map(([n, v]) => [n, v])[Symbol.iterator]();
    }
    keys() {
      return paramLists.get(this).map(([n]) => n)[Symbol.iterator]();
    }
    values() {
      return paramLists.get(this).map(([, v]) => v)[Symbol.iterator]();
    }
    [Symbol.iterator]() {
      return this.entries();
    }
    toString() {
      return paramsText(paramLists.get(this));
    }
  }

  // ---- URL ----

  function hostOf(record) {
    let host = record.hostname;
    if (host.includes(":") && !host.startsWith("[")) host = "[" + host + "]";
    if (record.port) host += ":" + record.port;
    return host;
  }

  function hrefOf(record) {
    const tail = record.pathname + record.search + record.hash;
    // Without an authority a path that starts "//" would read back as one: "/." keeps it a path.
    if (!record.authority) return record.protocol + (record.pathname.startsWith("//") ? "/." : "") + tail;
    let user = "";
    if (record.username || record.password) {
      user = record.username + (record.password ? ":" + record.password : "") + "@";
    }
    return record.protocol + "//" + user + hostOf(record) + tail;
  }

  function parseRecord(input, base) {
    return base === undefined ? native.parseURL(input) : native.parseURL(input, base);
  }

  // Percent-encodes what a path, query or fragment can't hold as it stands.
  function encodeURLPart(value, allowQuestion) {
    const text = wellFormed(String(value));
    let out = "";
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === "%") {
        out += isHexDigit(text.charAt(i + 1)) && isHexDigit(text.charAt(i + 2)) ? "%" : "%25";
      } else if (/[A-Za-z0-9._~!$&'()*+,;=:@\/-]/.test(c) || (allowQuestion && c === "?")) {
        out += c;
      } else {
        const [, units] = codePointAt(text, i);
        out += encodeURIComponent(text.substr(i, units));
        i += units - 1;
      }
    }
    return out;
  }

  function setParamsFromSearch(url) {
    paramLists.set(urlParams.get(url), parseQuery(urlRecords.get(url).search));
  }

  // A setter changes one field and keeps the result only when the whole text parses again.
  function changeURL(url, change) {
    const record = Object.assign({}, urlRecords.get(url));
    change(record);
    const parsed = native.parseURL(hrefOf(record));
    if (parsed === null) return;
    urlRecords.set(url, parsed);
    setParamsFromSearch(url);
  }

  class URL {
    constructor(input, base) {
      const text = String(input);
      const record = parseRecord(text, base === undefined ? undefined : String(base));
      if (record === null) throw new TypeError("Invalid URL: " + text);
      urlRecords.set(this, record);
      const params = new URLSearchParams(record.search);
      paramOwners.set(params, this);
      urlParams.set(this, params);
    }
    static canParse(input, base) {
      try {
        new URL(input, base);
        return true;
      } catch (error) {
        return false;
      }
    }
    static parse(input, base) {
      try {
        return new URL(input, base);
      } catch (error) {
        return null;
      }
    }
    get href() {
      return hrefOf(urlRecords.get(this));
    }
    set href(value) {
      const text = String(value);
      const record = native.parseURL(text);
      if (record === null) throw new TypeError("Invalid URL: " + text);
      urlRecords.set(this, record);
      setParamsFromSearch(this);
    }
    toString() {
      return this.href;
    }
    toJSON() {
      return this.href;
    }
    get origin() {
      const record = urlRecords.get(this);
      if (record.special && record.authority && record.protocol !== "file:") {
        return record.protocol + "//" + hostOf(record);
      }
      return "null";
    }
    get protocol() {
      return urlRecords.get(this).protocol;
    }
    set protocol(value) {
      const scheme = String(value).split(":")[0];
      changeURL(this, (record) => {
        record.protocol = scheme + ":";
      });
    }
    get username() {
      return urlRecords.get(this).username;
    }
    set username(value) {
      changeURL(this, (record) => {
        record.username = encodeURIComponent(wellFormed(String(value)));
      });
    }
    get password() {
      return urlRecords.get(this).password;
    }
    set password(value) {
      changeURL(this, (record) => {
        record.password = encodeURIComponent(wellFormed(String(value)));
      });
    }
    get host() {
      return hostOf(urlRecords.get(this));
    }
    set host(value) {
      const match = /^(\[[^\]]*\]|[^:\[\]]*)(:(\d*))?$/.exec(String(value));
      if (match === null) return;
      changeURL(this, (record) => {
        record.hostname = match[1];
        if (match[2] !== undefined) record.port = match[3];
      });
    }
    get hostname() {
      return urlRecords.get(this).hostname;
    }
    set hostname(value) {
      changeURL(this, (record) => {
        record.hostname = String(value);
      });
    }
    get port() {
      return urlRecords.get(this).port;
    }
    set port(value) {
      const digits = /^\d*/.exec(String(value))[0];
      changeURL(this, (record) => {
        record.port = digits;
      });
    }
    get pathname() {
      return urlRecords.get(this).pathname;
    }
    set pathname(value) {
      changeURL(this, (record) => {
        let path = encodeURLPart(value, false);
        if (record.authority && !path.startsWith("/")) path = "/" + path;
        record.pathname = path;
      });
    }
    get search() {
      const search = urlRecords.get(this).search;
      return search.length > 1 ? search : "";
    }
    set search(value) {
      let text = String(value);
      if (text.startsWith("?")) text = text.slice(1);
      changeURL(this, (record) => {
        record.search = text === "" ? "" : "?" + encodeURLPart(text, true);
      });
    }
    get searchParams() {
      return urlParams.get(this);
    }
    get hash() {
      const hash = urlRecords.get(this).hash;
      return hash.length > 1 ? hash : "";
    }
    set hash(value) {
      let text = String(value);
      if (text.startsWith("#")) text = text.slice(1);
      changeURL(this, (record) => {
        record.hash = text === "" ? "" : "#" + encodeURLPart(text, true);
      });
    }
  }

  // ---- Headers ----

  const headerMaps = new WeakMap();

  function headerName(name) {
    const text = String(name);
    const lower = text.toLowerCase();
    if (!/^[!#$%&'*+\-.^_`|~0-9a-z]+$/.test(lower)) throw new TypeError(text + " isn't a valid header name");
    return lower;
  }

  function headerValue(value) {
    const text = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
    if (/[\0\r\n]/.test(text)) throw new TypeError("a header value can't contain a line break");
    return text;
  }

  class Headers {
    constructor(init) {
      headerMaps.set(this, new Map());
      if (init === undefined || init === null) return;
      if (init instanceof Headers) {
        for (const [name, value] of headerMaps.get(init)) headerMaps.get(this).set(name, value);
      } else if (isIterable(init)) {
        for (const [name, value] of pairsFrom(init, "each header needs a name and a value")) this.append(name, value);
      } else if (typeof init === "object") {
        for (const key of Object.keys(init)) this.append(key, init[key]);
      }
    }
    append(name, value) {
      const key = headerName(name);
      const text = headerValue(value);
      const map = headerMaps.get(this);
      map.set(key, map.has(key) ? map.get(key) + ", " + text : text);
    }
    set(name, value) {
      headerMaps.get(this).set(headerName(name), headerValue(value));
    }
    get(name) {
      const value = headerMaps.get(this).get(headerName(name));
      return value === undefined ? null : value;
    }
    has(name) {
      return headerMaps.get(this).has(headerName(name));
    }
    delete(name) {
      headerMaps.get(this).delete(headerName(name));
    }
    forEach(fn, thisArg) {
      for (const [name, value] of this.entries()) fn.call(thisArg, value, name, this);
    }
    entries() {
      const map = headerMaps.get(this);
      return [...map.keys()].sort().map((name) => [name, map.get(name)])[Symbol.iterator]();
    }
    keys() {
      return [...headerMaps.get(this).keys()].sort()[Symbol.iterator]();
    }
    values() {
      return [...this.entries()].map(([, value]) => value)[Symbol.iterator]();
    }
    [Symbol.iterator]() {
      return this.entries();
    }
  }

  // ---- Bodies, Response and Request ----

  function bodyText(body) {
    if (body === undefined || body === null) return null;
    if (typeof body === "string") return body;
    if (body instanceof URLSearchParams) return body.toString();
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return utf8Decode(bytesOf(body), false);
    throw new TypeError("a body is a string, URLSearchParams or UTF-8 bytes");
  }

  function setDefaultContentType(body, headers) {
    if (headers.has("content-type")) return;
    if (typeof body === "string") headers.set("content-type", "text/plain;charset=UTF-8");
    else if (body instanceof URLSearchParams) headers.set("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
  }

  const responseState = new WeakMap();
  const CONSUMED = "Body has already been consumed";

  // A response with its fields as given, without the defaults a constructed one gets.
  function makeResponse(fields) {
    const response = Object.create(Response.prototype);
    responseState.set(response, Object.assign({ used: false }, fields));
    return response;
  }

  function consume(response) {
    const state = responseState.get(response);
    if (state.used) return Promise.reject(new TypeError(CONSUMED));
    state.used = true;
    return Promise.resolve(state.body);
  }

  class Response {
    constructor(body = null, init = {}) {
      const options = init == null ? {} : init;
      const headers = new Headers(options.headers);
      const text = bodyText(body);
      if (text !== null) setDefaultContentType(body, headers);
      responseState.set(this, {
        used: false,
        body: text === null ? "" : text,
        status: options.status === undefined ? 200 : Number(options.status),
        statusText: options.statusText === undefined ? "" : String(options.statusText),
        headers,
        url: "",
        redirected: false,
        type: "default",
      });
    }
    static json(data, init = {}) {
      const options = Object.assign({}, init == null ? {} : init);
      const headers = new Headers(options.headers);
      if (!headers.has("content-type")) headers.set("content-type", "application/json");
      options.headers = headers;
      return new Response(JSON.stringify(data), options);
    }
    static error() {
      return makeResponse({ body: "", status: 0, statusText: "", headers: new Headers(), url: "", redirected: false, type: "error" });
    }
    get status() {
      return responseState.get(this).status;
    }
    get statusText() {
      return responseState.get(this).statusText;
    }
    get ok() {
      const status = responseState.get(this).status;
      return status >= 200 && status <= 299;
    }
    get headers() {
      return responseState.get(this).headers;
    }
    get url() {
      return responseState.get(this).url;
    }
    get redirected() {
      return responseState.get(this).redirected;
    }
    get type() {
      return responseState.get(this).type;
    }
    get bodyUsed() {
      return responseState.get(this).used;
    }
    text() {
      return consume(this);
    }
    json() {
      return consume(this).then((text) => JSON.parse(text));
    }
    bytes() {
      return consume(this).then((text) => utf8Encode(text));
    }
    arrayBuffer() {
      return consume(this).then((text) => utf8Encode(text).buffer);
    }
    clone() {
      const state = responseState.get(this);
      if (state.used) throw new TypeError(CONSUMED);
      return makeResponse({
        body: state.body,
        status: state.status,
        statusText: state.statusText,
        headers: new Headers(state.headers),
        url: state.url,
        redirected: state.redirected,
        type: state.type,
      });
    }
  }

  const requestState = new WeakMap();

  class Request {
    constructor(input, init = {}) {
      const options = init == null ? {} : init;
      const from = input instanceof Request ? requestState.get(input) : null;
      let url;
      if (from) {
        url = from.url;
      } else {
        url = new URL(String(input)).href;
      }
      const method = options.method !== undefined ? String(options.method).toUpperCase() : from ? from.method : "GET";
      const headers = options.headers !== undefined ? new Headers(options.headers) : new Headers(from ? from.headers : undefined);
      let body = from ? from.body : null;
      if (options.body !== undefined) {
        body = bodyText(options.body);
        if (body !== null) setDefaultContentType(options.body, headers);
      }
      const signal = options.signal !== undefined ? options.signal : from ? from.signal : null;
      requestState.set(this, { url, method, headers, body, signal });
    }
    get url() {
      return requestState.get(this).url;
    }
    get method() {
      return requestState.get(this).method;
    }
    get headers() {
      return requestState.get(this).headers;
    }
    get body() {
      return requestState.get(this).body;
    }
    get signal() {
      return requestState.get(this).signal;
    }
  }

  // ---- Abort signals ----

  const signalState = new WeakMap();

  function abortSignal(signal, reason) {
    const state = signalState.get(signal);
    if (state.aborted) return;
    state.aborted = true;
    state.reason = reason === undefined ? new DOMException("This operation was aborted", "AbortError") : reason;
    const event = { type: "abort", target: signal };
    if (typeof signal.onabort === "function") guarded(signal.onabort, signal, [event]);
    const listeners = state.listeners.slice();
    state.listeners = state.listeners.filter((entry) => !entry.once);
    for (const entry of listeners) guarded(entry.fn, signal, [event]);
  }

  class AbortSignal {
    constructor() {
      signalState.set(this, { aborted: false, reason: undefined, listeners: [] });
      this.onabort = null;
    }
    get aborted() {
      return signalState.get(this).aborted;
    }
    get reason() {
      return signalState.get(this).reason;
    }
    addEventListener(type, fn, options) {
      if (type !== "abort" || typeof fn !== "function") return;
      const state = signalState.get(this);
      if (state.listeners.some((entry) => entry.fn === fn)) return;
      const once = options !== null && typeof options === "object" && !!options.once;
      state.listeners.push({ fn, once });
    }
    removeEventListener(type, fn) {
      if (type !== "abort") return;
      const state = signalState.get(this);
      state.listeners = state.listeners.filter((entry) => entry.fn !== fn);
    }
    throwIfAborted() {
      const state = signalState.get(this);
      if (state.aborted) throw state.reason;
    }
    static abort(reason) {
      const signal = new AbortSignal();
      abortSignal(signal, reason);
      return signal;
    }
    static timeout(ms) {
      const signal = new AbortSignal();
      addTimer(() => abortSignal(signal, new DOMException("The operation timed out", "TimeoutError")), ms, [], false);
      return signal;
    }
    static any(signals) {
      const combined = new AbortSignal();
      const list = Array.from(signals);
      for (const signal of list) {
        if (signal.aborted) {
          abortSignal(combined, signal.reason);
          return combined;
        }
      }
      for (const signal of list) {
        signal.addEventListener("abort", () => abortSignal(combined, signal.reason), { once: true });
      }
      return combined;
    }
  }

  class AbortController {
    constructor() {
      const signal = new AbortSignal();
      Object.defineProperty(this, "signal", { value: signal, enumerable: true });
    }
    abort(reason) {
      abortSignal(this.signal, reason);
    }
  }

  // ---- fetch over the channel ----

  let nextFetch = 1;
  let inFlight = 0;
  let launching = false;
  const pendingFetches = new Map();
  const waitingFetches = [];

  function settle(entry, ok, value) {
    if (entry.settled) return;
    entry.settled = true;
    if (ok) entry.resolve(value);
    else entry.reject(value);
  }

  function release(entry) {
    if (pendingFetches.get(entry.id) !== entry) return;
    pendingFetches.delete(entry.id);
    clearTimer(entry.guard);
    inFlight--;
    launchWaiting();
  }

  function launchWaiting() {
    if (launching) return;
    launching = true;
    try {
      while (inFlight < MAX_FETCHES && waitingFetches.length > 0) launch(waitingFetches.shift());
    } finally {
      launching = false;
    }
  }

  // The request line is put together by hand: an object would list header names that look like
  // numbers first, out of their sorted order, and would lose a header named "__proto__".
  function fetchLine(entry) {
    const request = entry.request;
    const quote = (value) => JSON.stringify(value);
    const headers = [...request.headers].map(([name, value]) => quote(name) + ":" + quote(value)).join(",");
    let params = '"url":' + quote(request.url) + ',"method":' + quote(request.method) + ',"headers":{' + headers +
      '},"timeoutMs":' + quote(entry.timeoutMs);
    if (request.body !== null) params += ',"body":' + quote(request.body);
    return '{"id":' + quote(entry.id) + ',"method":"net.fetch","params":{' + params + "}}";
  }

  function launch(entry) {
    if (entry.settled) return;
    try {
      entry.guard = addTimer(() => {
        if (pendingFetches.get(entry.id) !== entry) return;
        release(entry);
        settle(entry, false, new TypeError("fetch got no answer from Velto"));
      }, entry.timeoutMs + 5000, [], false);
    } catch (error) {
      settle(entry, false, error);
      return;
    }
    inFlight++;
    pendingFetches.set(entry.id, entry);
    const refusal = native.send(fetchLine(entry));
    if (refusal !== null) {
      release(entry);
      settle(entry, false, new TypeError(refusal));
    }
  }

  function fetchAnswer(line) {
    if (!line.includes(FETCH_MARK)) return null;
    let message;
    try {
      message = JSON.parse(line);
    } catch (error) {
      return null;
    }
    if (message === null || typeof message !== "object") return null;
    if (typeof message.id !== "string" || !message.id.startsWith(FETCH_PREFIX)) return null;
    if (Object.prototype.hasOwnProperty.call(message, "method")) return null;
    return message;
  }

  function answered(message) {
    const entry = pendingFetches.get(message.id);
    if (entry === undefined) return;
    release(entry);
    if (entry.settled) return;
    try {
      if (message.error) {
        const text = message.error.message;
        settle(entry, false, new TypeError(text ? String(text) : "fetch failed"));
        return;
      }
      const result = message.result !== null && typeof message.result === "object" ? message.result : {};
      if (result.ok === false) {
        settle(entry, false, new TypeError(result.reason ? String(result.reason) : "fetch failed"));
        return;
      }
      const url = result.url ? String(result.url) : entry.url;
      settle(entry, true, makeResponse({
        body: result.body == null ? "" : String(result.body),
        status: result.status == null ? 200 : Number(result.status),
        statusText: result.statusText == null ? "" : String(result.statusText),
        headers: new Headers(result.headers == null ? undefined : result.headers),
        url,
        redirected: url !== entry.url,
        type: "basic",
      }));
    } catch (error) {
      settle(entry, false, error);
    }
  }

  function fetch(input, init = {}) {
    return new Promise((resolve, reject) => {
      const request = new Request(input, init);
      const signal = request.signal;
      if (signal && signal.aborted) throw signal.reason;
      const options = init == null ? {} : init;
      let timeoutMs = Number(options.timeoutMs);
      if (timeoutMs === 0 || Number.isNaN(timeoutMs)) timeoutMs = 30000;
      timeoutMs = Math.min(60000, Math.max(1000, timeoutMs));
      const entry = {
        id: FETCH_PREFIX + nextFetch++,
        request,
        url: request.url,
        timeoutMs,
        guard: 0,
        settled: false,
        resolve,
        reject,
      };
      if (signal && typeof signal.addEventListener === "function") {
        signal.addEventListener("abort", () => {
          if (entry.settled) return;
          const queued = waitingFetches.indexOf(entry);
          if (queued >= 0) waitingFetches.splice(queued, 1);
          // In flight, the slot stays taken until the answer or the guard frees it.
          settle(entry, false, signal.reason);
        }, { once: true });
      }
      waitingFetches.push(entry);
      launchWaiting();
    });
  }

  // ---- The plug-in's own lines ----

  const lineListeners = new Set();
  // The listeners in order, made again on every change and never changed in place, so a line
  // reaches the listeners there were when it arrived without copying them for every line.
  let lineListenerList = [];
  const earlyLines = [];

  function hear(fn, line) {
    try {
      fn(line);
    } catch (error) {
      reportError(error);
    }
  }

  native.onLine(function (line) {
    const answer = fetchAnswer(line);
    if (answer !== null) {
      answered(answer);
      return;
    }
    const listeners = lineListenerList;
    if (listeners.length === 0) {
      if (earlyLines.length < MAX_EARLY_LINES) earlyLines.push(line);
      return;
    }
    for (let i = 0; i < listeners.length; i++) hear(listeners[i], line);
  });

  const bridge = Object.freeze({
    send(line) {
      const refusal = native.send(String(line));
      if (refusal !== null) throw new Error(refusal);
    },
    onLine(fn) {
      if (typeof fn !== "function") throw new TypeError("onLine needs a function");
      lineListeners.add(fn);
      lineListenerList = [...lineListeners];
      if (earlyLines.length > 0) {
        const held = earlyLines.splice(0);
        Promise.resolve().then(() => {
          for (const line of held) guarded(fn, undefined, [line]);
        });
      }
      return () => {
        lineListeners.delete(fn);
        lineListenerList = [...lineListeners];
      };
    },
  });

  define("DOMException", DOMException);
  define("reportError", reportError);
  define("console", console);
  define("setTimeout", setTimeout);
  define("setInterval", setInterval);
  define("clearTimeout", clearTimeout);
  define("clearInterval", clearTimeout);
  define("queueMicrotask", queueMicrotask);
  define("btoa", btoa);
  define("atob", atob);
  define("crypto", crypto);
  define("TextEncoder", TextEncoder);
  define("TextDecoder", TextDecoder);
  define("URLSearchParams", URLSearchParams);
  define("URL", URL);
  define("Headers", Headers);
  define("Response", Response);
  define("Request", Request);
  define("AbortSignal", AbortSignal);
  define("AbortController", AbortController);
  define("fetch", fetch);
  define("__veltoBridge", bridge);
})
