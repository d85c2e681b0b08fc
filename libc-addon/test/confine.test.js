'use strict';
// Confinement can't be undone, so it is tried in a child process.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { E, runChild } = require('./helpers');

test('confineProcess shuts files, programs, forks, sockets and signals on every thread', async (t) => {
  // A file of the user's own, outside the readable system tree.
  const home = fs.mkdtempSync(path.join(os.homedir(), '.velto-libc-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const secret = path.join(home, 'secret');
  fs.writeFileSync(secret, 'secret');
  const written = path.join(home, 'written');
  const { status, stdout, stderr } = await runChild(`
    const fs = require('fs');
    const { spawnSync } = require('child_process');
    const { Worker } = require('worker_threads');
    const net = require('net');
    const secret = ${JSON.stringify(secret)};
    const outcome = (f) => { try { f(); return 'ok'; } catch (e) { return e.code; } };
    // A worker thread and the runtime's file threads exist before confinement.
    const worker = new Worker(\`
      const { parentPort } = require('worker_threads');
      parentPort.on('message', () => {
        try { require('fs').readFileSync(\${JSON.stringify(secret)}); parentPort.postMessage('ok'); }
        catch (e) { parentPort.postMessage(e.code); }
      });\`, { eval: true });
    worker.once('online', () => fs.readFile(secret, () => {
      const r = {};
      r.confine = libc.confineProcess();
      r.readHome = outcome(() => fs.readFileSync(secret));
      r.readUsr = outcome(() => fs.readFileSync('/usr/lib/os-release'));
      r.readDevNull = outcome(() => fs.readFileSync('/dev/null'));
      r.write = outcome(() => fs.writeFileSync(${JSON.stringify(written)}, 'x'));
      r.writeTmp = outcome(() => fs.mkdtempSync('/tmp/velto-libc-'));
      r.chmod = outcome(() => fs.chmodSync('/usr/lib/os-release', 0o644));
      r.spawn = spawnSync('/bin/true').error?.code ?? 'ok';
      r.exec = libc.execProgram('/bin/true', Buffer.from('true\\0'), Buffer.alloc(0));
      r.signalParent = outcome(() => process.kill(process.ppid, 0));
      r.signalSelf = outcome(() => process.kill(process.pid, 0));
      fs.readFile(secret, (e) => {
        r.readHomeAsync = e ? e.code : 'ok';
        worker.once('message', (m) => {
          r.readHomeWorker = m;
          worker.terminate();
          const s = net.connect('/tmp/velto-libc-none.sock');
          s.on('error', (e) => { r.socket = e.code; console.log(JSON.stringify(r)); });
        });
        worker.postMessage('read');
      });
    }));
  `);
  assert.equal(status, 0, stderr);
  assert.deepEqual(JSON.parse(stdout), {
    confine: 1,
    readHome: 'EACCES',
    readUsr: 'ok',
    readDevNull: 'ok',
    write: 'EACCES',
    writeTmp: 'EACCES',
    chmod: 'EPERM',
    spawn: 'EPERM',
    exec: -E.EPERM,
    signalParent: 'EPERM',
    signalSelf: 'ok',
    readHomeAsync: 'EACCES',
    readHomeWorker: 'EACCES',
    socket: 'EPERM',
  });
  assert.ok(!fs.existsSync(written));
});
