// A UI bundle run by the real program installs an official plug-in from a loopback HTTPS server
// and links its programs; the program's after-update step then runs under the launcher's
// confinement: it writes to its own home beside the data folder but can't read a file in the
// scratch home nor in the browser's data folder, has no network, and its exit status 0 marks the
// version done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/webkit/http_server_testing.h"
#include "plugins/official/archive_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using webkit::testing::LoopbackServer;

// Hex text of the SHA-256 of the bytes; it gives the pin's artifact checksum and, from that, the
// official folder id and the approval.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// The key under which the pin lists the archive; any other architecture gets an empty key and the
// test skips.
std::string platformKey() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "";
#endif
}

TEST(PluginAfterUpdateE2E, AStepRunsConfinedAndItsStatusMarksTheVersion) {
  if (platformKey().empty()) GTEST_SKIP() << "no official artifacts are pinned for this platform";
  // The launcher's confinement needs bwrap at /usr/bin; without it the test skips rather than
  // fails.
  if (::access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bwrap isn't installed";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-plugin-after-update-e2e");
  ASSERT_FALSE(scratch.empty());
  // The TLS server uses its own certificate, which the program trusts only through the PEM written
  // below and passed as officialPluginsCA.
  LoopbackServer server(LoopbackServer::Transport::tls);
  std::string der = server.certificateDER();
  std::string b64 =
      velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  {
    std::ofstream ca(scratch / "ca.pem");
    ca << "-----BEGIN CERTIFICATE-----\n";
    // PEM wraps the base64 at 64 characters a line: a 1000-character encoding becomes 15 full
    // lines and one of 40.
    for (size_t i = 0; i < b64.size(); i += 64) ca << b64.substr(i, 64) << "\n";
    ca << "-----END CERTIFICATE-----\n";
  }
  fs::create_directories(scratch / "home");
  // Two files the step must not be able to read, one in the scratch home and one in the browser's
  // data folder.
  std::ofstream(scratch / "home/secret.txt") << "home secret";
  std::ofstream(scratch / "data/browser-secret.txt") << "browser secret";

  // The step writes one line per check to $HOME/probe.txt: whether cat could read each secret, and
  // whether Python could open a TCP connection to the server's port within 2 s. It exits 0
  // whatever it finds, so the mark depends only on the step running.
  std::string probe =
      "#!/bin/sh\n"
      "out=\"$HOME/probe.txt\"\n"
      "cat " + (scratch / "home/secret.txt").string() + " >/dev/null 2>&1 && echo home-read >> \"$out\" || echo home-hidden >> \"$out\"\n"
      "cat " + (scratch / "data/browser-secret.txt").string() + " >/dev/null 2>&1 && echo data-read >> \"$out\" || echo data-hidden >> \"$out\"\n"
      "/usr/bin/python3 -c 'import socket\ntry:\n s=socket.create_connection((\"127.0.0.1\", " + std::to_string(server.port()) +
      "), 2); print(\"socket-open\")\nexcept OSError: print(\"socket-refused\")' >> \"$out\"\n"
      "exit 0\n";
  std::string manifest = R"({"name":"tool","version":"1.0.0"})";
  // The archive holds the manifest and two programs with mode 0755; '0' is the tar type flag of a
  // regular file.
  std::string archive = plugins::testing::gzip(
      plugins::testing::tarEntry("tool/plugin.json", manifest) +
      plugins::testing::tarEntry("tool/bin/tool", "#!/bin/sh\necho tool\n", '0', 0755) +
      plugins::testing::tarEntry("tool/bin/step", probe, '0', 0755) + plugins::testing::tarEnd());
  server.serve("/r/tool-1.0.0.tar.gz", {200, {}, archive});
  // The pin names the loopback release URL, this platform's key, the file name and its SHA-256, so
  // fetchOfficial downloads from the server and checks the digest.
  std::ofstream(scratch / "pin.json") << R"({"version":1,"plugins":[{"name":"tool","version":"1.0.0","release":")"
                                      << server.url("/r") << R"(","artifacts":{")" << platformKey()
                                      << R"(":{"file":"tool-1.0.0.tar.gz","sha256":")" << hex(archive) << R"("}}}]})";
  // The folder id is "official-" plus the archive digest, and the approval is the digest of the
  // manifest, a NUL byte and that id; the bundle passes both back to promoteOfficial and
  // linkPrograms.
  std::string officialId = "official-" + hex(archive);
  std::string approval = hex(manifest + std::string(1, '\0') + officialId);

  // Lines are held in out and printed only at finish, so stdout is exactly the expected lines.
  // After linking, the bundle polls for go.txt, which keeps the program running until the test has
  // seen the after-update mark.
  std::ofstream(scratch / "bundle.js") << R"(
    const P = NativeModules.VeltoPlugins, D = NativeModules.VeltoDocuments;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const waitFor = (name) => new Promise(resolve => {
      const poll = () => { if (D.readDocument(name) != null) resolve(); else setTimeout(poll, 50); };
      poll();
    });
    (async () => {
      try {
        const fetched = await P.fetchOfficial('tool');
        out.push('fetch ' + fetched.ok);
        out.push('promote ' + JSON.stringify(await P.promoteOfficial('tool', fetched.candidate.folderId, ')" << approval << R"(')));
        const linked = await P.linkPrograms({name: 'tool', folderId: ')" << officialId << R"(', approved: ')" << approval << R"(',
          version: '1.0.0', programs: [{name: 'tool', path: 'bin/tool'}, {path: 'bin/step', afterUpdate: [['probe']]}]});
        out.push('linked ' + linked.ok + ' ' + JSON.stringify(linked.linked || linked.reason));
        await waitFor('go.txt');
        finish(0);
      } catch (e) { out.push('error ' + e.code + ' ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 50000);
  )";
  // VELTO_TEST points the program at the test pin and CA; cliBinDir puts the linked programs under
  // the scratch home's .local/bin.
  auto env = velto_tests::BackgroundInstanceEnv(
      scratch, {{"VELTO_TEST", "officialPin=" + (scratch / "pin.json").string() +
                                   ",officialPluginsCA=" + (scratch / "ca.pem").string()},
                {"VELTO_INSTANCE", "cliBinDir=" + (scratch / "home/.local/bin").string()}});
  // The program runs on its own thread so the test can watch the disk while it runs and then
  // release it through go.txt.
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch, std::chrono::seconds(60));
  });
  fs::path current = scratch / "data/Programs/tool/current";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  // The loop ends when the mark appears, when 45 s have passed or as soon as the program exits;
  // each wait_for sleeps at most 20 ms.
  while (!fs::exists(current / ".after-update") && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  EXPECT_TRUE(fs::exists(current / ".after-update")) << "the step's exit status 0 marked the version";
  // This is the go.txt the bundle's readDocument polls for, which lets it exit with 0.
  std::ofstream(scratch / "data/go.txt") << "go";
  velto_tests::Outcome outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "fetch true\npromote {\"ok\":true}\nlinked true [\"tool\"]\n")
      << outcome.err << velto_tests::readFile(scratch / "system.log");
  // Inside the confinement all three checks failed: both reads were refused and no connection
  // opened, although the server was listening on loopback.
  EXPECT_EQ(velto_tests::readFile(scratch / "data/ProgramsHome/probe.txt"), "home-hidden\ndata-hidden\nsocket-refused\n");
  std::error_code ec;
  // Owner read, write and search are added to every entry first so remove_all can descend into and
  // delete everything; the error_code forms keep any failure from throwing.
  for (auto& e : fs::recursive_directory_iterator(scratch, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(scratch, ec);
}

}  // namespace
