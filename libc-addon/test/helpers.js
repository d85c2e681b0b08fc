'use strict';
// Shared by the addon's tests: loads the built addon and runs small scripts
// in child processes for calls that change or end the process.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addonPath = process.env.VELTO_LIBC_ADDON;
if (!addonPath) throw new Error('VELTO_LIBC_ADDON must name the built velto-libc.node');

const libc = require(addonPath);
const E = os.constants.errno;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velto-libc-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function openDir(dir) {
  const fd = libc.openAt(-100 /* the working directory */, dir,
    fs.constants.O_RDONLY | fs.constants.O_DIRECTORY, 0);
  if (fd < 0) throw new Error(`cannot open ${dir}: ${fd}`);
  return fd;
}

// Runs `source` in a new node process that has `libc` loaded; resolves with
// its exit status, signal and output. Bounded so a hang fails the test.
function runChild(source, { env = {}, timeoutMs = 20000, stdio, onSpawn } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e',
      `const libc = require(${JSON.stringify(addonPath)});\n${source}`], {
      env: { ...process.env, ...env },
      stdio: stdio || ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`child timed out; stderr: ${stderr}`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
    if (onSpawn) onSpawn(child);
  });
}

// Resolves when `check` answers true, polling every 10 ms, for at most `ms`.
async function waitFor(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}

module.exports = { libc, E, tempDir, openDir, runChild, waitFor, addonPath };
