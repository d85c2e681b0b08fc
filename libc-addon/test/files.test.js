'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { libc, E, tempDir, openDir, runChild } = require('./helpers');

const { O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_DIRECTORY, O_NONBLOCK } = fs.constants;

// The status flags of one of our descriptors, as the kernel reports them.
function fdFlags(fd) {
  const info = fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8');
  return parseInt(info.match(/^flags:\s*([0-7]+)/m)[1], 8);
}

function setup(t) {
  const dir = tempDir(t);
  const fd = openDir(dir);
  t.after(() => fs.closeSync(fd));
  return { dir, fd, p: (name) => path.join(dir, name) };
}

test('openAt opens beneath the folder, by relative or absolute path', (t) => {
  const { dir, fd, p } = setup(t);
  fs.mkdirSync(p('sub'));
  fs.writeFileSync(p('sub/file'), 'inside');
  const relative = libc.openAt(fd, 'sub/file', O_RDONLY, 0);
  assert.ok(relative >= 0);
  assert.equal(fs.readFileSync(relative, 'utf8'), 'inside');
  fs.closeSync(relative);
  const absolute = libc.openAt(fd, path.join(dir, 'sub/file'), O_RDONLY, 0);
  assert.ok(absolute >= 0);
  fs.closeSync(absolute);
  // The mode is the low 16 bits of the argument, under the umask.
  const created = libc.openAt(fd, 'new', O_CREAT | O_WRONLY, 0x10000 | 0o600);
  assert.ok(created >= 0);
  fs.closeSync(created);
  assert.equal(fs.statSync(p('new')).mode & 0o777, 0o600);
  assert.equal(libc.openAt(fd, 'missing', O_RDONLY, 0), -E.ENOENT);
});

test('openFileAt: links fail, folders and FIFOs answer null, files open blocking', (t) => {
  const { fd, p } = setup(t);
  fs.writeFileSync(p('file'), 'data');
  fs.symlinkSync('file', p('link'));
  fs.mkdirSync(p('folder'));
  execFileSync('mkfifo', [p('fifo')]);
  assert.equal(libc.openFileAt(fd, 'link', O_RDONLY, 0), -E.ELOOP);
  assert.equal(libc.openFileAt(fd, 'folder', O_RDONLY, 0), null);
  assert.equal(libc.openFileAt(fd, 'fifo', O_RDONLY, 0), null);
  // Writing to a FIFO nobody reads fails to open at all (ENXIO): still null.
  assert.equal(libc.openFileAt(fd, 'fifo', O_WRONLY, 0), null);
  assert.equal(libc.openFileAt(fd, 'missing', O_RDONLY, 0), -E.ENOENT);
  const file = libc.openFileAt(fd, 'file', O_RDONLY, 0);
  assert.ok(file >= 0);
  assert.equal(fdFlags(file) & O_NONBLOCK, 0);
  assert.equal(fs.readFileSync(file, 'utf8'), 'data');
  fs.closeSync(file);
});

test('mkdirAt, renameAt, sizeAt and unlinkAt work beneath the folder', (t) => {
  const { fd, p } = setup(t);
  assert.equal(libc.mkdirAt(fd, 'made', 0o700), 0);
  assert.equal(fs.statSync(p('made')).mode & 0o777, 0o700);
  assert.equal(libc.mkdirAt(fd, 'made', 0o700), -E.EEXIST);
  fs.writeFileSync(p('a'), '12345');
  assert.equal(libc.renameAt(fd, 'a', 'made/b'), 0);
  assert.equal(libc.sizeAt(fd, 'made/b'), 5);
  fs.symlinkSync('made/b', p('link'));
  assert.equal(libc.sizeAt(fd, 'link'), 'made/b'.length, 'the link itself is measured');
  assert.equal(libc.unlinkAt(fd, 'made/b'), 0);
  assert.equal(libc.sizeAt(fd, 'made/b'), -E.ENOENT);
  assert.equal(libc.unlinkAt(fd, 'made'), -E.EISDIR);
});

test('renamePaths: exclusive refuses an existing target, swap exchanges', (t) => {
  const { p } = setup(t);
  fs.writeFileSync(p('a'), 'A');
  fs.writeFileSync(p('b'), 'B');
  assert.equal(libc.renamePaths(p('a'), p('b'), false), -E.EEXIST);
  assert.equal(fs.readFileSync(p('a'), 'utf8'), 'A');
  assert.equal(fs.readFileSync(p('b'), 'utf8'), 'B');
  assert.equal(libc.renamePaths(p('a'), p('b'), true), 0);
  assert.equal(fs.readFileSync(p('a'), 'utf8'), 'B');
  assert.equal(fs.readFileSync(p('b'), 'utf8'), 'A');
  assert.equal(libc.renamePaths(p('a'), p('c'), false), 0);
  assert.ok(!fs.existsSync(p('a')));
  assert.equal(libc.renamePaths(p('a'), p('c'), true), -E.ENOENT);
});

test('statAt answers mode, uid, device, inode and modification time of the entry itself', (t) => {
  const { fd, p } = setup(t);
  fs.writeFileSync(p('file'), 'x');
  fs.utimesSync(p('file'), 1000, 1700000000.25);
  fs.symlinkSync('file', p('link'));
  for (const name of ['file', 'link']) {
    const st = fs.lstatSync(p(name), { bigint: true });
    const [mode, uid, device, inode, mtime] = libc.statAt(fd, name);
    assert.equal(mode, Number(st.mode));
    assert.equal(uid, Number(st.uid));
    assert.equal(device, st.dev);
    assert.equal(inode, st.ino);
    assert.equal(typeof mtime, 'number');
    assert.ok(Math.abs(mtime - Number(st.mtimeNs) / 1e9) < 1e-6);
  }
  assert.ok(Math.abs(libc.statAt(fd, 'file')[4] - 1700000000.25) < 1e-6);
});

test('plain-name calls refuse paths, dots and negative folders', (t) => {
  const { fd } = setup(t);
  const plainCalls = {
    statAt: (name, dir = fd) => libc.statAt(dir, name),
    socketInfoAt: (name, dir = fd) => libc.socketInfoAt(dir, name),
    removeDirAt: (name, dir = fd) => libc.removeDirAt(dir, name),
    renameExclusiveAt: (name, dir = fd) => libc.renameExclusiveAt(dir, name, fd, 'target'),
    renameExclusiveAtTarget: (name, dir = fd) => libc.renameExclusiveAt(fd, 'source', dir, name),
  };
  for (const [label, call] of Object.entries(plainCalls)) {
    for (const name of ['a/b', '.', '..', '/abs']) {
      assert.equal(call(name), -E.EINVAL, `${label}(${name})`);
    }
    assert.equal(call(''), -E.ENOENT, `${label}('')`);
    assert.equal(call('x', -1), -E.EBADF, `${label} with folder -1`);
  }
  // statAt checks the folder before the name, socketInfoAt after it.
  assert.equal(libc.statAt(-1, ''), -E.EBADF);
  assert.equal(libc.socketInfoAt(-1, ''), -E.ENOENT);
});

test('socketInfoAt answers the mode and owner of a socket entry', async (t) => {
  const { fd, p } = setup(t);
  const server = net.createServer();
  await new Promise((resolve) => server.listen(p('sock'), resolve));
  t.after(() => server.close());
  const [mode, uid] = libc.socketInfoAt(fd, 'sock');
  assert.equal(mode & fs.constants.S_IFMT, fs.constants.S_IFSOCK);
  assert.equal(uid, process.getuid());
  assert.equal(libc.socketInfoAt(fd, 'missing'), -E.ENOENT);
});

test('renameExclusiveAt moves between folders but never over an entry', (t) => {
  const { fd, p } = setup(t);
  fs.mkdirSync(p('other'));
  const other = openDir(p('other'));
  t.after(() => fs.closeSync(other));
  fs.writeFileSync(p('a'), 'A');
  fs.writeFileSync(p('other/taken'), 'T');
  assert.equal(libc.renameExclusiveAt(fd, 'a', other, 'taken'), -E.EEXIST);
  assert.equal(fs.readFileSync(p('other/taken'), 'utf8'), 'T');
  assert.equal(libc.renameExclusiveAt(fd, 'a', other, 'moved'), 0);
  assert.equal(fs.readFileSync(p('other/moved'), 'utf8'), 'A');
  assert.ok(!fs.existsSync(p('a')));
});

test('removeDirAt removes only empty folders; swapAt exchanges two entries', (t) => {
  const { fd, p } = setup(t);
  fs.mkdirSync(p('empty'));
  fs.mkdirSync(p('full'));
  fs.writeFileSync(p('full/x'), '');
  assert.equal(libc.removeDirAt(fd, 'empty'), 0);
  assert.ok(!fs.existsSync(p('empty')));
  assert.equal(libc.removeDirAt(fd, 'full'), -E.ENOTEMPTY);
  fs.writeFileSync(p('file'), 'F');
  assert.equal(libc.swapAt(fd, 'file', 'full'), 0);
  assert.ok(fs.statSync(p('file')).isDirectory());
  assert.equal(fs.readFileSync(p('full'), 'utf8'), 'F');
  assert.equal(libc.swapAt(fd, 'file', 'missing'), -E.ENOENT);
});

test('listAt lists raw names, again and again, and refuses a file', (t) => {
  const { fd, p } = setup(t);
  for (const name of ['one', 'two', '.hidden']) fs.writeFileSync(p(name), '');
  fs.mkdirSync(p('sub'));
  const names = (list) => list.map((b) => b.toString()).sort();
  const first = libc.listAt(fd);
  assert.ok(first.every((b) => Buffer.isBuffer(b)));
  assert.deepEqual(names(first), ['.hidden', 'one', 'sub', 'two']);
  assert.deepEqual(names(libc.listAt(fd)), names(first));
  const file = fs.openSync(p('one'), 'r');
  t.after(() => fs.closeSync(file));
  assert.equal(libc.listAt(file), -E.ENOTDIR);
  assert.equal(libc.listAt(-1), -E.EBADF);
});

test('nonBlocking adds O_NONBLOCK', (t) => {
  const { p } = setup(t);
  fs.writeFileSync(p('f'), '');
  const fd = fs.openSync(p('f'), 'r');
  t.after(() => fs.closeSync(fd));
  assert.equal(fdFlags(fd) & O_NONBLOCK, 0);
  assert.equal(libc.nonBlocking(fd), 0);
  assert.ok(fdFlags(fd) & O_NONBLOCK);
  assert.equal(libc.nonBlocking(-1), -E.EBADF);
});

test('lock: a held lock answers EWOULDBLOCK without waiting; shared locks coexist', (t) => {
  const { p } = setup(t);
  fs.writeFileSync(p('lockfile'), '');
  // flock locks belong to the open file, so two opens contend like two processes.
  const first = fs.openSync(p('lockfile'), 'r');
  const second = fs.openSync(p('lockfile'), 'r');
  t.after(() => { fs.closeSync(first); fs.closeSync(second); });
  assert.equal(libc.lock(first, true, false), 0);
  assert.equal(libc.lock(second, true, false), -E.EWOULDBLOCK);
  assert.equal(libc.lock(second, false, false), -E.EWOULDBLOCK);
  assert.equal(libc.lock(first, false, false), 0, 'the holder may turn its lock shared');
  assert.equal(libc.lock(second, false, false), 0);
  assert.equal(libc.lock(-1, true, false), -E.EBADF);
});

test('lock waits for a shared lock that another process holds exclusively', async (t) => {
  const { p } = setup(t);
  fs.writeFileSync(p('lockfile'), '');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const child = runChild(`
    const fd = require('fs').openSync(${JSON.stringify(p('lockfile'))}, 'r');
    if (libc.lock(fd, true, false) !== 0) process.exit(2);
    process.stdout.write('locked\\n');
    process.stdin.on('data', () => process.exit(0));
  `, {
    stdio: ['pipe', 'pipe', 'pipe'],
    onSpawn: (c) => {
      c.stdout.on('data', (d) => { if (String(d).includes('locked')) release(c); });
    },
  });
  const proc = await held;
  const fd = fs.openSync(p('lockfile'), 'r');
  t.after(() => fs.closeSync(fd));
  assert.equal(libc.lock(fd, false, false), -E.EWOULDBLOCK);
  // Tell the holder to let go, written at once so it is on its way before
  // this thread blocks in the waiting call.
  fs.writeSync(proc.stdin._handle.fd, 'go\n');
  assert.equal(libc.lock(fd, false, true), 0);
  assert.equal((await child).status, 0);
});

test('writeSome writes from the offset once and checks its buffer', (t) => {
  const { p } = setup(t);
  const fd = fs.openSync(p('out'), 'w');
  t.after(() => fs.closeSync(fd));
  const data = Buffer.from('hello world');
  assert.equal(libc.writeSome(fd, data, 6, true), 5);
  assert.equal(libc.writeSome(fd, data, data.length, false), 0);
  assert.equal(fs.readFileSync(p('out'), 'utf8'), 'world');
  assert.throws(() => libc.writeSome(fd, data, data.length + 1, false),
    { name: 'RangeError', message: 'velto-libc: offset outside the buffer' });
  assert.throws(() => libc.writeSome(fd, data, -1, false), { name: 'RangeError' });
  assert.throws(() => libc.writeSome(fd, 'text', 0, false),
    { name: 'TypeError', message: 'velto-libc: expected a buffer' });
  assert.equal(libc.writeSome(-1, data, 0, false), -E.EBADF);
});

test('an interrupt ends a process blocked in writeSome to a pipe, despite its handler', async () => {
  const writeCall = process.arch === 'x64' ? '1' : '64';
  let childPid = 0;
  const result = runChild(`
    let interrupts = 0;
    process.on('SIGINT', () => {
      // The first interrupt reaches the handler, which is back after a write
      // that didn't block; then a write that blocks.
      if (++interrupts > 1) return;
      console.error('handled');
      setImmediate(() => libc.writeSome(1, Buffer.alloc(64 << 20), 0, false));
    });
    const nul = require('fs').openSync('/dev/null', 'w');
    libc.writeSome(nul, Buffer.from('x'), 0, false);
    process.kill(process.pid, 'SIGINT');
    setTimeout(() => {}, 20000); // signal watchers don't keep the process alive
  `, {
    onSpawn: (c) => {
      childPid = c.pid;
      c.stdout.pause(); // nobody reads: the write blocks once the pipe is full
      const poll = setInterval(() => {
        // The main thread blocked in write(1, ..., 64 MiB).
        let call = [];
        try { call = fs.readFileSync(`/proc/${c.pid}/syscall`, 'utf8').split(' '); } catch {}
        if (call[0] === writeCall && call[1] === '0x1' && call[3] === '0x4000000') {
          clearInterval(poll);
          c.kill('SIGINT');
        }
      }, 10);
      c.on('close', () => clearInterval(poll));
    },
  });
  const { signal, stderr } = await result;
  assert.ok(childPid > 0);
  assert.match(stderr, /handled/);
  assert.equal(signal, 'SIGINT');
});

test('strerror answers the system text', () => {
  assert.equal(libc.strerror(E.ENOENT), 'No such file or directory');
  assert.equal(typeof libc.strerror(99999), 'string');
});
