'use strict';
// The watchdog can be armed once per process and ends it, so every case runs
// in a child process of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { E, tempDir, runChild, waitFor } = require('./helpers');

function gone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

test('armWatchdog checks its arguments and arms once per process', async (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'file'), '');
  const { status, stdout, stderr } = await runChild(`
    const fs = require('fs');
    const dir = fs.openSync(${JSON.stringify(dir)}, 'r');
    const file = fs.openSync(${JSON.stringify(path.join(dir, 'file'))}, 'r');
    const arm = (...args) => libc.armWatchdog(...args);
    const answers = {
      'ms 0': arm(dir, 'sock', 1n, 2n, 0, 0),
      'ms over a day': arm(dir, 'sock', 1n, 2n, 86400001, 0),
      'status 256': arm(dir, 'sock', 1n, 2n, 1000, 256),
      'status -1': arm(dir, 'sock', 1n, 2n, 1000, -1),
      'grace 10001': arm(dir, 'sock', 1n, 2n, 1000, 0, 10001),
      'grace -1': arm(dir, 'sock', 1n, 2n, 1000, 0, -1),
      'device as a number': arm(dir, 'sock', 1, 2n, 1000, 0),
      'negative inode': arm(dir, 'sock', 1n, -2n, 1000, 0),
      'inode over 64 bits': arm(dir, 'sock', 1n, 2n ** 64n, 1000, 0),
      'a path': arm(dir, 'a/sock', 1n, 2n, 1000, 0),
      'an empty name': arm(dir, '', 1n, 2n, 1000, 0),
      'a negative folder': arm(-1, 'sock', 1n, 2n, 1000, 0),
      'a file as folder': arm(file, 'sock', 1n, 2n, 1000, 0),
      'disarm while idle': libc.disarmWatchdog(),
      'arm': arm(dir, 'sock', 1n, 2n, 86400000, 0, 10000),
      'arm again': arm(dir, 'sock', 1n, 2n, 1000, 0),
      'disarm': libc.disarmWatchdog(),
      'disarm again': libc.disarmWatchdog(),
      'arm after disarm': arm(dir, 'sock', 1n, 2n, 1000, 0),
    };
    console.log(JSON.stringify(answers));
  `);
  assert.equal(status, 0, stderr);
  assert.deepEqual(JSON.parse(stdout), {
    'ms 0': -E.EINVAL,
    'ms over a day': -E.EINVAL,
    'status 256': -E.EINVAL,
    'status -1': -E.EINVAL,
    'grace 10001': -E.EINVAL,
    'grace -1': -E.EINVAL,
    'device as a number': -E.EINVAL,
    'negative inode': -E.EINVAL,
    'inode over 64 bits': -E.EINVAL,
    'a path': -E.EINVAL,
    'an empty name': -E.ENOENT,
    'a negative folder': -E.EBADF,
    'a file as folder': -E.ENOTDIR,
    'disarm while idle': -E.EINVAL,
    'arm': 0,
    'arm again': -E.EBUSY,
    'disarm': 0,
    'disarm again': -E.EINVAL,
    'arm after disarm': -E.EBUSY,
  });
});

test('a disarmed watchdog never fires', async (t) => {
  const dir = tempDir(t);
  const { status, stderr } = await runChild(`
    const dir = require('fs').openSync(${JSON.stringify(dir)}, 'r');
    if (libc.armWatchdog(dir, 'sock', 1n, 2n, 20, 9) !== 0) process.exit(3);
    if (libc.disarmWatchdog() !== 0) process.exit(4);
    setTimeout(() => process.exit(0), 300);
  `);
  assert.equal(status, 0, stderr);
});

// The child listens on a socket, registers the process group of a grandchild
// and arms the watchdog; in the "replaced" case another socket has taken the
// name by the time it fires.
for (const replaced of [false, true]) {
  test(`the watchdog ends the process with its status${replaced ? ', sparing a replaced socket' : ''}`,
    async (t) => {
      const dir = tempDir(t);
      const { status, signal, stdout, stderr } = await runChild(`
        const { spawn } = require('child_process');
        const fs = require('fs');
        const net = require('net');
        const dirPath = ${JSON.stringify(dir)};
        const dir = fs.openSync(dirPath, 'r');
        const grandchild = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],
          { detached: true, stdio: 'ignore' });
        const listen = (name) => new Promise((resolve) =>
          net.createServer().listen(dirPath + '/' + name, resolve));
        (async () => {
          await listen('sock');
          const [, , device, inode] = libc.statAt(dir, 'sock');
          if (${replaced}) {
            await listen('other');
            if (libc.renameAt(dir, 'other', 'sock') !== 0) process.exit(3);
          }
          if (libc.registerGroup(grandchild.pid) !== 0) process.exit(4);
          process.stdout.write(grandchild.pid + '\\n', () => {
            if (libc.armWatchdog(dir, 'sock', device, inode, 1, 42, 0) !== 0) process.exit(5);
          });
          setInterval(() => {}, 1000);
        })();
      `);
      assert.equal(signal, null, stderr);
      assert.equal(status, 42, stderr);
      assert.equal(fs.existsSync(path.join(dir, 'sock')), replaced);
      const grandchild = Number(stdout.trim());
      assert.ok(grandchild > 0);
      await waitFor(() => gone(grandchild));
    });
}
