// A UI bundle run by the real program lists plug-ins from a scratch configuration folder, reads a
// file of a user plug-in it approved, and installs an official plug-in from a loopback HTTPS
// server (pin list, download, digest, unpacking, a sealed verified copy, promotion); then a
// tampered archive for the next pinned version is refused and the installed copy stays in use.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Hex-encoded SHA-256, used both for artifact digests and for approvals.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// Builds a gzip tar holding tool/plugin.json and tool/main.js. The main.js text ("good", "next",
// "evil") is what makes each archive's digest differ.
std::string archive(const std::string& version, const std::string& main) {
  return plugins::testing::gzip(
      plugins::testing::tarEntry("tool/plugin.json", R"({"name":"tool","version":")" + version + R"("})") +
      plugins::testing::tarEntry("tool/main.js", main) + plugins::testing::tarEnd());
}

// Key naming this machine's artifact in the pin; an empty key makes the test skip, since no
// artifact could match.
std::string platformKey() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "";
#endif
}

// Writes the pin list to a .new file, then renames it over the old one, so the program reads
// either the old list or the new one whole. trusted is spliced in raw as the contents of a JSON
// array, so callers pass quoted digests or an empty string.
void writePin(const fs::path& path, const std::string& release, const std::string& version, const std::string& sha,
              const std::string& trusted) {
  std::ofstream(path.string() + ".new") << R"({"version":1,"plugins":[{"name":"tool","version":")" << version
                                        << R"(","release":")" << release << R"(","artifacts":{")" << platformKey()
                                        << R"(":{"file":"tool-)" << version << R"(.tar.gz","sha256":")" << sha
                                        << R"("}},"trusted":{"artifacts":[)" << trusted << "]}}]}";
  fs::rename(path.string() + ".new", path);
}

// The program runs once, paused at installed.txt so the pin can move to the next version before
// the tampered fetch.
TEST(PluginsE2E, ListsApprovesInstallsAnOfficialPluginAndRefusesATamperedOne) {
  if (platformKey().empty()) GTEST_SKIP() << "no official artifacts are pinned for this platform";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-plugins-e2e");
  ASSERT_FALSE(scratch.empty());
  LoopbackServer server(LoopbackServer::Transport::tls);
  std::string der = server.certificateDER();
  std::string b64 = velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  std::ofstream ca(scratch / "ca.pem");
  ca << "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) ca << b64.substr(i, 64) << "\n";
  ca << "-----END CERTIFICATE-----\n";
  ca.close();

  // next is what 1.0.1 should be and gets pinned later, but the server hands out tampered under
  // that name. Its digest cannot match, so the fetch must fail verification.
  std::string good = archive("1.0.0", "good"), next = archive("1.0.1", "next"), tampered = archive("1.0.1", "evil");
  server.serve("/r/tool-1.0.0.tar.gz", {200, {}, good});
  server.serve("/r/tool-1.0.1.tar.gz", {200, {}, tampered});
  std::string release = server.url("/r");
  // First pin: 1.0.0 with the good archive's digest and nothing extra trusted.
  writePin(scratch / "pin.json", release, "1.0.0", hex(good), "");

  std::string manifest = R"({"name":"hello","version":"0.1.0"})";
  fs::create_directories(scratch / "data/config/plugins/hello");
  std::ofstream(scratch / "data/config/plugins/hello/plugin.json") << manifest;
  std::ofstream(scratch / "data/config/plugins/hello/notes.txt") << "hello notes";
  struct stat st {};
  ASSERT_EQ(::stat((scratch / "data/config/plugins/hello").c_str(), &st), 0);
  // Same device:inode id and manifest-NUL-id approval scheme as in the program; passing
  // "not-approved" instead must fail.
  std::string userId = std::to_string(static_cast<int32_t>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  std::string userApproval = hex(manifest + std::string(1, '\0') + userId);
  // An official copy's folder id is "official-" followed by its archive digest.
  std::string officialId = "official-" + hex(good);
  std::string officialText = R"({"name":"tool","version":"1.0.0"})";
  // officialText must equal byte for byte the plugin.json inside archive("1.0.0"), or promotion
  // would reject the approval.
  std::string officialApproval = hex(officialText + std::string(1, '\0') + officialId);

  // The bundle lists plug-ins, reads notes.txt with a correct and then a wrong approval, fetches
  // and promotes tool, and fetches again to show the copy is reused. It then signals installed.txt
  // and waits for go.txt before the tampered fetch. Last, it removes the user plug-in. Each row
  // joins name, status, official, folder id and two flag words with spaces.
  std::ofstream(scratch / "bundle.js") << R"(
    const P = NativeModules.VeltoPlugins, D = NativeModules.VeltoDocuments;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const rows = () => P.list().then(l => l.map(r => [r.name, r.status, r.official, r.folderId || '-',
        r.candidateOnly ? 'candidate-only' : '', r.legacy ? 'legacy' : ''].join(' ')).join('; '));
    const waitFor = (name) => new Promise(resolve => {
      const poll = () => { if (D.readDocument(name) != null) resolve(); else setTimeout(poll, 50); };
      poll();
    });
    (async () => {
      try {
        out.push('list ' + await rows());
        const file = await P.readPluginFile('hello', ')" + userId + R"(', ')" + userApproval + R"(', 'notes.txt');
        out.push('read ' + file.ok + ' ' + file.text);
        const refused = await P.readPluginFile('hello', ')" + userId + R"(', 'not-approved', 'notes.txt');
        out.push('unapproved ' + refused.ok + ' ' + refused.reason);
        const fetched = await P.fetchOfficial('tool');
        out.push('fetch ' + fetched.ok + ' ' + (fetched.ok ? fetched.candidate.folderId + ' ' + fetched.candidate.version : fetched.reason));
        out.push('promote ' + JSON.stringify(await P.promoteOfficial('tool', fetched.candidate.folderId, ')" + officialApproval + R"(')));
        out.push('list ' + await rows());
        const again = await P.fetchOfficial('tool');
        out.push('again ' + again.ok + ' ' + again.reused);
        await D.saveDocument('installed.txt', 'yes');
        await waitFor('go.txt');
        const tamperedFetch = await P.fetchOfficial('tool');
        out.push('tampered ' + tamperedFetch.ok + ' ' + tamperedFetch.code + ' ' + tamperedFetch.cause);
        out.push('list ' + await rows());
        out.push('remove ' + JSON.stringify(await P.remove('hello', false, ')" + userId + R"(')));
        out.push('removed ' + await rows());
        finish(0);
      } catch (e) { out.push('error ' + e.code + ' ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 50000);
  )";
  // Asynchronous so the pin can be rewritten while the bundle waits.
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(
        VELTO_PROGRAM, {},
        velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "officialPin=" + (scratch / "pin.json").string() +
                                                                        ",officialPluginsCA=" + (scratch / "ca.pem").string()}}),
        scratch, std::chrono::seconds(60));
  });
  // Poll up to 50 seconds for installed.txt, or stop once the program exits.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (!fs::exists(scratch / "data/installed.txt") && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  // The next version is pinned, the installed one stays trusted, and the server hands out a
  // tampered archive for it.
  writePin(scratch / "pin.json", release, "1.0.1", hex(next), "\"" + hex(good) + "\"");
  std::ofstream(scratch / "data/go.txt") << "go";
  velto_tests::Outcome outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Empty flag words leave two spaces before the end of a row, as in "hello ok false <id>  ".
  // After the refused fetch the tool row gains legacy, while the installed copy stays listed.
  EXPECT_EQ(outcome.out,
            "list hello ok false " + userId + "  \n"
            "read true hello notes\n"
            "unapproved false its plugin.json changed since you approved it\n"
            "fetch true " + officialId + " 1.0.0\n"
            "promote {\"ok\":true}\n"
            "list hello ok false " + userId + "  ; tool ok true " + officialId + "  \n"
            "again true true\n"
            "tampered false verify mismatch\n"
            "list hello ok false " + userId + "  ; tool ok true " + officialId + "  legacy\n"
            "remove {\"ok\":true}\n"
            "removed tool ok true " + officialId + "  legacy\n")
      << outcome.err << velto_tests::readFile(scratch / "system.log");
  // The installed copy is sealed read-only and unchanged.
  fs::path copy = scratch / "data/OfficialPlugins/tool" / hex(good);
  // Sealed copy: folder 0555 and file 0444, both masked to permission bits.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_EQ(fs::status(copy / "main.js").permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(velto_tests::readFile(copy / "main.js"), "good");
  EXPECT_FALSE(fs::exists(scratch / "data/config/plugins/hello"));
  // active still names the good digest, so the refused 1.0.1 was never promoted.
  EXPECT_EQ(fs::read_symlink(scratch / "data/OfficialPlugins/tool/active"), hex(good));
  EXPECT_NE(velto_tests::readFile(scratch / "system.log").find("[plugins] tool wasn't fetched (verify): the download doesn't match"),
            std::string::npos);
  std::error_code ec;
  // Sealed folders have no write bit, so their entries can't be deleted until owner permissions
  // are added back.
  for (auto& e : fs::recursive_directory_iterator(scratch, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(scratch, ec);
}

}  // namespace
