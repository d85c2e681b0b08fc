'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { libc, E, tempDir, openDir, runChild, waitFor } = require('./helpers');

function listen(socketPath, options = {}) {
  const server = net.createServer(options.onConnection);
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen({ path: socketPath, ...options.listen }, () => resolve(server));
  });
}

function procState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null; // gone
  }
}

test('peerUid and peerPid name the process on the other end', async (t) => {
  const dir = tempDir(t);
  let accepted;
  const connected = new Promise((resolve) => { accepted = resolve; });
  const server = await listen(path.join(dir, 'sock'), { onConnection: (s) => accepted(s) });
  t.after(() => server.close());
  const client = net.connect(path.join(dir, 'sock'));
  t.after(() => client.destroy());
  const socket = await connected;
  const fd = socket._handle.fd;
  assert.equal(libc.peerUid(fd), process.getuid());
  assert.equal(libc.peerPid(fd), process.pid);
  socket.destroy();

  const file = fs.openSync(path.join(dir, 'plain'), 'w');
  t.after(() => fs.closeSync(file));
  assert.equal(libc.peerUid(file), -E.ENOTSOCK);
  assert.equal(libc.peerPid(-1), -E.EBADF);
  assert.equal(libc.interruptsIgnored(), false);
});

test('connectAt connects to a socket beneath a folder and leaves the working folder', async (t) => {
  const dir = tempDir(t);
  const fd = openDir(dir);
  t.after(() => fs.closeSync(fd));
  let accepted = 0;
  const server = await listen(path.join(dir, 'sock'), { onConnection: (s) => { accepted++; s.end(); } });
  t.after(() => server.close());
  const cwd = process.cwd();
  const sock = libc.connectAt(fd, 'sock', 5000);
  assert.ok(sock >= 0, `connectAt answered ${sock}`);
  assert.equal(process.cwd(), cwd);
  assert.ok(fs.readFileSync(`/proc/self/fdinfo/${sock}`, 'utf8').match(/^flags:\s*\d*4\d{3}$/m),
    'non-blocking');
  await waitFor(() => accepted === 1);
  fs.closeSync(sock);

  fs.writeFileSync(path.join(dir, 'file'), '');
  const cases = [
    ['a name of 104 bytes', fd, 'x'.repeat(104), -E.ENAMETOOLONG],
    ['a path', fd, 'a/sock', -E.EINVAL],
    ['dots', fd, '..', -E.EINVAL],
    ['an empty name', fd, '', -E.ENOENT],
    ['a negative folder', -1, 'sock', -E.EBADF],
    ['a missing socket', fd, 'missing', -E.ENOENT],
    ['a file', fd, 'file', -E.ECONNREFUSED],
  ];
  for (const [label, dirFd, name, expected] of cases) {
    assert.equal(libc.connectAt(dirFd, name, 1000), expected, label);
  }
  assert.equal(libc.connectAt(fd, 'x'.repeat(103), 1000), -E.ENOENT, '103 bytes is allowed');
});

test('connectAt: a socket nobody listens on is refused, a full listener times out', async (t) => {
  const dir = tempDir(t);
  const fd = openDir(dir);
  t.after(() => fs.closeSync(fd));
  // A listener that stops itself: connections queue up until the backlog is full.
  let child;
  const run = runChild(`
    require('net').createServer().listen({ path: ${JSON.stringify(path.join(dir, 'full'))}, backlog: 1 },
      () => { process.stdout.write('ready\\n'); process.kill(process.pid, 'SIGSTOP'); });
  `, { onSpawn: (c) => { child = c; } });
  await waitFor(() => child && procState(child.pid) === 'T');
  const answers = [];
  for (let i = 0; i < 10 && answers.at(-1) !== -E.ETIMEDOUT; i++) {
    const r = libc.connectAt(fd, 'full', 0);
    answers.push(r);
    if (r >= 0) fs.closeSync(r);
  }
  assert.equal(answers.at(-1), -E.ETIMEDOUT, `answers: ${answers}`);
  assert.ok(answers.slice(0, -1).every((r) => r >= 0));
  // Once the listener is gone its socket file stays behind, refusing.
  child.kill('SIGKILL');
  await run;
  assert.equal(libc.connectAt(fd, 'full', 1000), -E.ECONNREFUSED);
});

test('process groups: registration limits and removal', () => {
  for (const bad of [1, 0, -5]) {
    assert.equal(libc.registerGroup(bad), -E.EINVAL);
    assert.equal(libc.unregisterGroup(bad), -E.EINVAL);
  }
  assert.equal(libc.unregisterGroup(424242), -E.ENOENT);
  // The same id may take several slots; 256 slots in all.
  for (let i = 0; i < 256; i++) assert.equal(libc.registerGroup(1000 + (i % 2)), 0);
  assert.equal(libc.registerGroup(2000), -E.ENOSPC);
  assert.equal(libc.unregisterGroup(1000), 0);
  assert.equal(libc.registerGroup(2000), 0);
  assert.equal(libc.unregisterGroup(2000), 0);
  for (let i = 0; i < 128; i++) assert.equal(libc.unregisterGroup(1001), 0);
  for (let i = 0; i < 127; i++) assert.equal(libc.unregisterGroup(1000), 0);
  assert.equal(libc.unregisterGroup(1000), -E.ENOENT);
});

test('watchLifeline ends the process when its descriptor reaches end of file', async () => {
  assert.equal(libc.watchLifeline(-1), -E.EINVAL);
  let child;
  const run = runChild(`
    if (libc.watchLifeline(0) !== 0) process.exit(3);
    process.stdout.write('watching\\n');
    setInterval(() => {}, 1000);
  `, {
    stdio: ['pipe', 'pipe', 'pipe'],
    onSpawn: (c) => {
      child = c;
      c.stdout.on('data', (d) => { if (String(d).includes('watching')) c.stdin.end(); });
    },
  });
  const { signal } = await run;
  assert.ok(child);
  assert.equal(signal, 'SIGKILL');
});

const blob = (...items) => Buffer.concat(items.map((s) => Buffer.from(s + '\0')));

test('execProgram refuses bad lists without changing the process', () => {
  const env = blob('A=1');
  assert.equal(libc.execProgram('/bin/sh', Buffer.alloc(0), env), -E.EINVAL);
  assert.equal(libc.execProgram('/bin/sh', Buffer.from('sh'), env), -E.EINVAL);
  assert.equal(libc.execProgram('/bin/sh', blob('sh'), Buffer.from('A=1')), -E.EINVAL);
  assert.equal(libc.execProgram('/bin/sh', ['sh'], env), -E.EINVAL);
  assert.equal(libc.execProgram('', blob('sh'), env), -E.ENOENT);
});

test('execProgram replaces the process with exactly the given lists', async (t) => {
  const dir = tempDir(t);
  const script = path.join(dir, 'show');
  fs.writeFileSync(script,
    '#!/bin/sh\nprintf "%s|" "$0" "$#" "$1" "$2" "$A" "${VELTO_LIBC_ADDON-unset}"\necho\nexec /bin/ls /proc/self/fd\n',
    { mode: 0o755 });
  const { status, stdout } = await runChild(`
    // A descriptor of the addon's and the runtime's own never reach the program.
    libc.openAt(-100, ${JSON.stringify(dir)}, 0, 0);
    const blob = (...items) => Buffer.concat(items.map((s) => Buffer.from(s + '\\0')));
    // A missing program answers its error and the process goes on.
    const missing = libc.execProgram(${JSON.stringify(path.join(dir, 'none'))}, blob('x'), blob());
    process.stdout.write('missing ' + missing + '\\n', () => {
      libc.execProgram(${JSON.stringify(script)}, blob('name', '', 'two'), blob('A=value'));
    });
  `);
  assert.equal(status, 0);
  const [first, second, ...fds] = stdout.trim().split('\n');
  assert.equal(first, `missing ${-E.ENOENT}`);
  // $0 is the script path for a shell script; an empty item is an argument.
  assert.equal(second, `${script}|2||two|value|unset|`);
  // Only the standard descriptors, and the one ls opens to list them.
  assert.deepEqual(fds, ['0', '1', '2', '3']);
});

test('zoneName answers the abbreviation in force at the time', async () => {
  assert.equal(libc.zoneName('0'), -E.EINVAL);
  assert.equal(libc.zoneName(NaN), -E.EINVAL);
  assert.equal(libc.zoneName(Infinity), -E.EINVAL);
  const july = Date.UTC(2024, 6, 1) / 1000 + 0.75;
  const january = Date.UTC(2024, 0, 1) / 1000;
  const { stdout } = await runChild(
    `console.log(JSON.stringify([libc.zoneName(${july}), libc.zoneName(${january})]))`,
    { env: { TZ: 'Europe/Berlin' } });
  assert.deepEqual(JSON.parse(stdout), ['CEST', 'CET']);
});

test('processInfo answers parent, executable and arguments', async () => {
  for (const pid of [0, -1, 2 ** 31 - 1]) assert.equal(libc.processInfo(pid), null);
  let child;
  const run = runChild('process.stdin.on("data", () => process.exit(0));', {
    stdio: ['pipe', 'pipe', 'pipe'],
    onSpawn: (c) => { child = c; },
  });
  await waitFor(() => child && fs.existsSync(`/proc/${child.pid}`));
  const [parent, exe, args] = libc.processInfo(child.pid);
  child.stdin.end('x');
  await run;
  assert.equal(parent, process.pid);
  assert.ok(Buffer.isBuffer(exe) && Buffer.isBuffer(args));
  assert.equal(exe.toString(), fs.realpathSync(process.execPath));
  const items = args.toString().split('\0');
  assert.equal(items[0], process.execPath);
  assert.equal(items[1], '-e');
  assert.equal(items.at(-1), '', 'each item ends with a zero byte');
});

test('accountHome answers the home folder, or null', () => {
  const me = os.userInfo();
  assert.deepEqual(libc.accountHome(me.username), Buffer.from(me.homedir));
  assert.deepEqual(libc.accountHome(Buffer.from(me.username)), Buffer.from(me.homedir));
  for (const user of ['', 'x'.repeat(1024), 'no-such-user-velto']) {
    assert.equal(libc.accountHome(user), null);
  }
  assert.equal(libc.accountHome('a\0b'), -E.EINVAL);
});

test('footprint answers a positive size for a live process', () => {
  const size = libc.footprint(process.pid);
  assert.ok(Number.isInteger(size) && size > 1 << 20, `footprint ${size}`);
  assert.equal(libc.footprint(0), -E.EINVAL);
  assert.equal(libc.footprint(2 ** 31 - 1), -E.ESRCH);
});

// Thread ids share the numbers of process ids, and the kernel answers for them
// under /proc too; a thread of this process is no process of its own.
test('the id of a thread that leads no process names no process', () => {
  const threads = fs.readdirSync('/proc/self/task').map(Number).filter((tid) => tid !== process.pid);
  assert.ok(threads.length > 0, 'the runtime has threads beside the main one');
  const cases = [
    ['processInfo', (id) => libc.processInfo(id), null],
    ['footprint', (id) => libc.footprint(id), -E.ESRCH],
  ];
  for (const [label, call, none] of cases) {
    assert.notEqual(call(process.pid), none, `${label} of the process itself`);
    for (const tid of threads) assert.equal(call(tid), none, `${label} of thread ${tid}`);
  }
});
