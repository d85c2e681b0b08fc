// A UI bundle run by the real program starts a JavaScript plug-in from a scratch plug-ins folder
// under bwrap, calls it, serves its fetch of a loopback HTTPS server through hostFetch and the
// fetch policy, and stores a value that the next run of the program reads back. A plug-in without
// network gets its fetch refused, and a program plug-in without network can't open a socket of
// its own nor read the scratch home or the browser's data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using webkit::testing::LoopbackServer;

// Hex-encoded SHA-256 of the given bytes; the approvals below are built from it.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// Holds what a start call must present for one plug-in folder: the folder's id and the approval
// derived from it.
struct Approved {
  std::string folderId;
  std::string approved;
};

// Lays out a plug-in in the scratch configuration folder: a minimal manifest naming it, plus one
// entry file with the given text. It then derives the folder id from the folder's device and
// inode, formatted exactly as the program expects. The approval is the SHA-256 hex of the manifest
// text, a NUL byte, then that id. Any change to plugin.json, or a folder with another inode,
// therefore yields a value the program no longer accepts.
Approved plugin(const fs::path& scratch, const std::string& name, const std::string& file, const std::string& text) {
  fs::path folder = scratch / "data/config/plugins" / name;
  fs::create_directories(folder);
  std::string manifest = R"({"name":")" + name + R"("})";
  std::ofstream(folder / "plugin.json") << manifest;
  std::ofstream(folder / file) << text;
  struct stat st {};
  ::stat(folder.c_str(), &st);
  // The device number goes through int32_t before formatting, so a large device number prints as
  // the same signed value the program forms.
  std::string id = std::to_string(static_cast<int32_t>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  return {id, hex(manifest + std::string(1, '\0') + id)};
}

// The JavaScript plug-in answers each "ping" with n + 1; for n = 41 that is pong 42. On "fetch" it
// reports either the status and body or the error message, so a refused fetch still produces a
// line the bundle can wait on.
const char* kPluginScript = R"(
__veltoBridge.onLine(async (l) => {
  const m = JSON.parse(l);
  if (m.call === 'ping') __veltoBridge.send(JSON.stringify({pong: m.n + 1}));
  if (m.call === 'fetch') {
    try {
      const r = await fetch(m.url);
      __veltoBridge.send(JSON.stringify({fetched: r.status, body: await r.text()}));
    } catch (e) {
      __veltoBridge.send(JSON.stringify({fetchFailed: e.message}));
    }
  }
});
__veltoBridge.send(JSON.stringify({ready: true}));
)";

// One test covering two runs of the program on the same scratch home. The first run confines and
// drives the plug-ins. The second run only proves the stored value survived.
TEST(PluginRuntimeE2E, ConfinedRunsAnswerFetchThroughThePolicyAndKeepStorage) {
  // Confinement needs bwrap; without it the test is skipped, not failed.
  if (::access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bwrap isn't installed";
  ::signal(SIGPIPE, SIG_IGN);
  fs::path scratch = velto_tests::MakeProgramScratch("velto-plugin-runtime-e2e");
  ASSERT_FALSE(scratch.empty());
  // A TLS loopback server, so the plug-in's fetch goes over HTTPS through hostFetch rather than
  // plain HTTP.
  LoopbackServer server(LoopbackServer::Transport::tls);
  server.serve("/hello", {200, {{"Content-Type", "text/plain"}}, "hello from the server"});
  // The program learns to trust the server's self-signed certificate from a PEM file passed
  // through VELTO_TEST pluginFetchCA below.
  std::string der = server.certificateDER();
  std::string b64 =
      velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  {
    std::ofstream ca(scratch / "ca.pem");
    ca << "-----BEGIN CERTIFICATE-----\n";
    // PEM bodies are base64 wrapped at 64 characters per line between the BEGIN and END markers.
    for (size_t i = 0; i < b64.size(); i += 64) ca << b64.substr(i, 64) << "\n";
    ca << "-----END CERTIFICATE-----\n";
  }
  // Two files the probe tries to read; the expected output requires both to stay hidden from the
  // confined program.
  std::ofstream(scratch / "home/secret.txt") << "home secret";
  std::ofstream(scratch / "data/browser-secret.txt") << "browser secret";
  // netjs and offjs share one script and differ only in the network setting and allowed hosts
  // given in specs.
  Approved net = plugin(scratch, "netjs", "main.js", kPluginScript);
  Approved off = plugin(scratch, "offjs", "main.js", kPluginScript);
  int port = server.port();
  // A shell plug-in with no network. It reports on descriptor 3, whose lines reach the bundle's
  // onLine listener, whether it could read either secret file and whether Python could open a TCP
  // socket to the server's port within 2 seconds.
  Approved probe = plugin(
      scratch, "probe", "probe.sh",
      "#!/bin/sh\n"
      "cat " + (scratch / "home/secret.txt").string() + " >/dev/null 2>&1 && echo home-read >&3 || echo home-hidden >&3\n"
      "cat " + (scratch / "data/browser-secret.txt").string() + " >/dev/null 2>&1 && echo data-read >&3 || echo data-hidden >&3\n"
      "/usr/bin/python3 -c 'import socket\ntry:\n s=socket.create_connection((\"127.0.0.1\", " + std::to_string(port) +
      "), 2); print(\"socket-open\")\nexcept OSError: print(\"socket-refused\")' >&3\n");

  // Inlined into the bundle as a JavaScript object literal. hostFetch receives each plug-in's
  // hosts as allowedHosts, so only netjs may reach 127.0.0.1.
  std::string specs = "{netjs: {folderId: '" + net.folderId + "', approved: '" + net.approved +
                      "', network: true, hosts: ['127.0.0.1']}, offjs: {folderId: '" + off.folderId +
                      "', approved: '" + off.approved + "', network: false, hosts: []}}";
  // The bundle proxies each net.fetch request through hostFetch and acks every other line. If
  // storage already holds netjs's value, it prints it and exits. Otherwise it starts netjs, writes
  // pid.txt, waits for go.txt, then runs ping, fetch, store, the offjs fetch and the probe. Output
  // is buffered so the lines come out in a fixed order. Exit status is 2 on an error and 3 after
  // 50 seconds.
  std::ofstream(scratch / "bundle.js") << R"(
    const P = NativeModules.VeltoPlugins, D = NativeModules.VeltoDocuments;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const plugins = )" << specs << R"(;
    const runs = {};
    const waiters = [];
    const waitLine = (name, test) => new Promise(resolve => waiters.push({name, test, resolve}));
    new NativeEventEmitter(P).addListener('onLine', async (e) => {
      const m = JSON.parse(e.line);
      if (m.method === 'net.fetch') {
        const reply = await P.hostFetch(Object.assign({}, m.params, {allowedHosts: plugins[e.name].hosts}));
        P.reply(e.name, e.run, JSON.stringify({id: m.id, result: reply}));
        return;
      }
      P.reply(e.name, e.run, JSON.stringify({ack: true}));
      for (const w of waiters.slice()) if (w.name === e.name && w.test(m)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(m);
      }
    });
    const exits = {};
    new NativeEventEmitter(P).addListener('onExit', (e) => { exits[e.name] = e; });
    const startJS = (name) => {
      const ready = waitLine(name, m => m.ready);
      return P.start({name, runtime: 'js', entry: 'main.js', run: [], memoryMB: 128, network: plugins[name].network,
                      folderId: plugins[name].folderId, approved: plugins[name].approved, page: false, launch: 5})
        .then(answer => { runs[name] = answer.run; return ready.then(() => answer); });
    };
    const waitDoc = (name) => new Promise(resolve => {
      const poll = () => { if (D.readDocument(name) != null) resolve(); else setTimeout(poll, 50); };
      poll();
    });
    (async () => {
      try {
        if ((await P.storageRead('netjs')).status === 'ok') {
          out.push('restored ' + (await P.storageRead('netjs')).text);
          finish(0);
          return;
        }
        const started = await startJS('netjs');
        out.push('started ' + started.ok);
        await D.saveDocument('pid.txt', String(started.pid));
        await waitDoc('go.txt');
        const pong = waitLine('netjs', m => m.pong !== undefined);
        P.call('netjs', runs.netjs, JSON.stringify({call: 'ping', n: 41}));
        out.push('pong ' + (await pong).pong);
        const fetched = waitLine('netjs', m => m.fetched !== undefined || m.fetchFailed !== undefined);
        P.call('netjs', runs.netjs, JSON.stringify({call: 'fetch', url: ')" << server.url("/hello") << R"('}));
        const f = await fetched;
        out.push('fetched ' + f.fetched + ' ' + (f.body || f.fetchFailed));
        out.push('stored ' + JSON.stringify(await P.storageWrite('netjs', JSON.stringify({saved: f.body}))));
        await P.stop('netjs', 0, 1000);
        await startJS('offjs');
        const refused = waitLine('offjs', m => m.fetched !== undefined || m.fetchFailed !== undefined);
        P.call('offjs', runs.offjs, JSON.stringify({call: 'fetch', url: ')" << server.url("/hello") << R"('}));
        const r = await refused;
        out.push('offline ' + (r.fetchFailed || ('fetched ' + r.fetched)));
        await P.stop('offjs', 0, 1000);
        const lines = [];
        const done = new Promise(resolve => {
          const check = () => { if (exits.probe) resolve(); else setTimeout(check, 50); };
          check();
        });
        new NativeEventEmitter(P).addListener('onLine', (e) => { if (e.name === 'probe') lines.push(e.line); });
        const p = await P.start({name: 'probe', run: ['sh', 'probe.sh'], memoryMB: 64, network: false,
                                 folderId: ')" << probe.folderId << "', approved: '" << probe.approved << R"(',
                                 page: false, launch: 6});
        out.push('probe ' + p.ok);
        await done;
        out.push('probe says ' + lines.filter(l => !l.startsWith('{')).join(' ') + ' status ' + exits.probe.status);
        finish(0);
      } catch (e) { out.push('error ' + e.code + ' ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 50000);
  )";
  // VELTO_TEST carries the CA path; the other variables come from the shared background-instance
  // environment for this scratch folder.
  auto env = velto_tests::BackgroundInstanceEnv(
      scratch, {{"VELTO_TEST", "pluginFetchCA=" + (scratch / "ca.pem").string()}});
  // Run asynchronously so the test can inspect the plug-in's process while the bundle waits for
  // go.txt.
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch, std::chrono::seconds(60));
  });
  // Poll for pid.txt for up to 40 seconds, stopping early if the program has already exited.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!fs::exists(scratch / "data/pid.txt") && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  // The run's own process is the launcher, which started the plug-in host inside its namespaces.
  std::string pid = velto_tests::readFile(scratch / "data/pid.txt");
  // If pid.txt never appeared, the pid is empty and the symlink read fails into ec, so the
  // expectation fails instead of throwing.
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe", ec), fs::path("/usr/bin/bwrap")) << pid;
  // Releases the bundle's wait so it continues with ping and fetch.
  std::ofstream(scratch / "data/go.txt") << "go";
  velto_tests::Outcome first = run.get();
  EXPECT_EQ(first.status, 0) << first.err;
  // The offline line is the fetch policy's refusal of a loopback address for offjs, which has no
  // allowed hosts.
  EXPECT_EQ(first.out,
            "started true\n"
            "pong 42\n"
            "fetched 200 hello from the server\n"
            "stored {\"ok\":true}\n"
            "offline 127.0.0.1 is a private, loopback or link-local address\n"
            "probe true\n"
            "probe says home-hidden data-hidden socket-refused status 0\n")
      << first.err << velto_tests::readFile(scratch / "system.log");

  // A fresh run on the same scratch folder reads the value the first run stored, proving storage
  // persists across runs.
  velto_tests::Outcome second = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch, std::chrono::seconds(30));
  EXPECT_EQ(second.out, "restored {\"saved\":\"hello from the server\"}\n") << second.err;
  fs::remove_all(scratch, ec);
}

}  // namespace
