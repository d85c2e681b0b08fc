'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { libc, E, tempDir, openDir, addonPath } = require('./helpers');

const calls = [
  ['peerUid', 1], ['peerPid', 1], ['interruptsIgnored', 0], ['openAt', 4], ['connectAt', 3],
  ['socketInfoAt', 2], ['openFileAt', 4], ['mkdirAt', 3], ['renameAt', 3], ['renamePaths', 3],
  ['unlinkAt', 2], ['sizeAt', 2], ['statAt', 2], ['armWatchdog', 6], ['disarmWatchdog', 0],
  ['registerGroup', 1], ['unregisterGroup', 1], ['renameExclusiveAt', 4], ['removeDirAt', 2],
  ['nonBlocking', 1], ['listAt', 1], ['swapAt', 3], ['lock', 3], ['watchLifeline', 1],
  ['writeSome', 4], ['strerror', 1], ['execProgram', 3], ['zoneName', 1], ['processInfo', 1],
  ['accountHome', 1], ['confineProcess', 0], ['footprint', 1],
];

test('the exports are the 32 calls in registration order', () => {
  assert.deepEqual(Object.keys(libc), calls.map(([name]) => name));
  for (const [name] of calls) assert.equal(typeof libc[name], 'function', name);
});

test('a wrong argument count answers -EINVAL without throwing', () => {
  for (const [name, count] of calls) {
    // Counts that are never right; armWatchdog also takes 7.
    const wrong = name === 'armWatchdog' ? [5, 8] : [count + 1, count - 1].filter((n) => n >= 0);
    for (const n of wrong) {
      assert.equal(libc[name](...Array(n).fill(0)), -E.EINVAL, `${name} with ${n} arguments`);
    }
  }
  assert.equal(libc.peerUid(), -E.EINVAL);
  assert.equal(libc.peerUid(1, 2, 3, 4, 5, 6, 7, 8, 9), -E.EINVAL);
});

test('integer arguments: type and 32-bit range errors', () => {
  assert.throws(() => libc.peerUid('3'),
    { name: 'TypeError', message: 'velto-libc: expected an integer' });
  assert.throws(() => libc.peerUid(3n), { name: 'TypeError' });
  for (const bad of [3.5, 2 ** 31, -(2 ** 31) - 1, NaN, Infinity]) {
    assert.throws(() => libc.peerUid(bad),
      { name: 'RangeError', message: 'velto-libc: expected a 32-bit integer' }, String(bad));
  }
  // The bounds themselves are accepted and reach the system.
  assert.equal(libc.peerUid(2 ** 31 - 1), -E.EBADF);
  assert.equal(libc.peerUid(-(2 ** 31)), -E.EBADF);
  // Integers are read before names: a bad integer throws even beside a bad name.
  assert.throws(() => libc.openAt('x', 42, 0, 0), { name: 'TypeError' });
});

test('boolean arguments must be booleans', () => {
  for (const bad of [1, 'true', null]) {
    assert.throws(() => libc.lock(0, bad, true),
      { name: 'TypeError', message: 'velto-libc: expected a boolean' });
  }
  assert.throws(() => libc.renamePaths('a', 'b', 0), { name: 'TypeError' });
});

test('names: length limits, empty, zero bytes and other types', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'f'), 'one');
  fs.writeFileSync(path.join(dir, 'ff'), 'three');
  const fd = openDir(dir);
  t.after(() => fs.closeSync(fd));
  // "./" steps keep the kernel's own per-component limit out of the way, so
  // only the addon's limit decides.
  const at1023 = './'.repeat(511) + 'f';
  const at1024 = './'.repeat(511) + 'ff';
  assert.equal(Buffer.byteLength(at1023), 1023);
  const cases = [
    ['1023 bytes', at1023, 3],
    ['1023 bytes as a Buffer', Buffer.from(at1023), 3],
    ['1024 bytes', at1024, -E.ENAMETOOLONG],
    ['1024 bytes as a Buffer', Buffer.from(at1024), -E.ENAMETOOLONG],
    ['1024 UTF-8 bytes in 512 characters', 'é'.repeat(512), -E.ENAMETOOLONG],
    ['empty', '', -E.ENOENT],
    ['empty Buffer', Buffer.alloc(0), -E.ENOENT],
    ['string with NUL', 'f\0x', -E.EINVAL],
    ['Buffer with a zero byte', Buffer.from('f\0x'), -E.EINVAL],
    ['a number', 5, -E.EINVAL],
    ['undefined', undefined, -E.EINVAL],
  ];
  for (const [label, name, expected] of cases) {
    assert.equal(libc.sizeAt(fd, name), expected, label);
  }
});

test('a Buffer name may hold any bytes but zero', (t) => {
  const dir = tempDir(t);
  const fd = openDir(dir);
  t.after(() => fs.closeSync(fd));
  const raw = Buffer.from([0x66, 0xff, 0xfe, 0x80]);
  const file = libc.openAt(fd, raw, fs.constants.O_CREAT | fs.constants.O_WRONLY, 0o600);
  assert.ok(file >= 0, `openAt answered ${file}`);
  fs.closeSync(file);
  const names = libc.listAt(fd);
  assert.equal(names.length, 1);
  assert.ok(Buffer.isBuffer(names[0]));
  assert.deepEqual(names[0], raw);
});

// The runtime that loads the addon need not have anything but the C library
// mapped: every symbol must come from libc or be Node-API's own. A symbol
// taken from another library (the maths library's trunc, say) shows up as
// undefined without a version, since no library it was linked with had it.
test('the addon needs only the C library and Node-API', () => {
  const dynamic = execFileSync('readelf', ['-d', '-W', addonPath], { encoding: 'utf8' });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)]
    .map((m) => m[1]);
  assert.deepEqual(needed.filter((lib) => !/^libc\.so\b/.test(lib)), [], 'linked libraries');
  const symbols = execFileSync('readelf', ['--dyn-syms', '-W', addonPath], { encoding: 'utf8' });
  const unresolved = [];
  for (const line of symbols.split('\n')) {
    const f = line.trim().split(/\s+/);
    // Num: Value Size Type Bind Vis Ndx Name [(version)]
    if (f.length < 8 || f[6] !== 'UND' || f[4] !== 'GLOBAL') continue;
    const name = f[7];
    if (/^(napi|node_api)_/.test(name) || /@GLIBC_/.test(name)) continue;
    unresolved.push(name);
  }
  assert.deepEqual(unresolved, [], 'symbols from neither libc nor Node-API');
});
