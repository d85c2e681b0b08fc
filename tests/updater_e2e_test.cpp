// A UI bundle run by the real program (an isolated test instance on a copy of the app) checks a
// loopback HTTPS feed through VeltoUpdater. It sees the update of its own channel offered (not
// the nightly one), has it downloaded, checked against the bundle's key and staged, and chooses
// to install and relaunch: the app quits, its folder is swapped for the staged one and the new
// version starts. Another run is offered an archive whose signature isn't the key's: it is
// refused and nothing is staged; then, with a good stable update staged, it switches to nightly:
// nothing staged is off that channel, so the switch settles at once and checks the new channel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "platform/updates/signing_key_testing.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using webkit::testing::LoopbackServer;

void put(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  fs::remove(path);  // never write through a hard link into the build's own copy
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Key = updates::testing::SigningKey;

std::string plistOf(const std::map<std::string, std::string>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (const auto& [k, v] : entries) out += "<key>" + k + "</key><string>" + v + "</string>\n";
  return out + "</dict></plist>\n";
}

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(40)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class UpdaterE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = velto_tests::MakeProgramScratch("velto-updater-e2e");
    ASSERT_FALSE(scratch.empty());
    // The installed copy: the build's own app, linked file by file (copied where links can't
    // reach), with its own property list.
    fs::path built = fs::path(VELTO_PROGRAM).parent_path().parent_path().parent_path();
    app = scratch / "Apps/Velto.app";
    fs::create_directories(app.parent_path());
    std::string from = "'" + built.string() + "' '" + app.string() + "'";
    ASSERT_EQ(std::system(("cp -al " + from + " 2>/dev/null || cp -a " + from).c_str()), 0);
    put(app / "Contents/Info.plist", plistOf({{"CFBundleIdentifier", "com.velto.browser"},
                                              {"CFBundleName", "Velto"},
                                              {"CFBundleExecutable", "Velto"},
                                              {"CFBundleShortVersionString", "0.1.0"},
                                              {"CFBundleVersion", "0.1.0"},
                                              {"VUPublicEDKey", key.publicKey()}}));
    put(scratch / "ca.pem", server.certificatePEM());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  // A signed (or not) archive of a small next version whose program, once relaunched, leaves a mark.
  std::string offer(const std::string& version, const std::string& channel, const Key& signer) {
    fs::path made = scratch / ("made-" + version) / "Velto.app";
    std::map<std::string, std::string> info{{"CFBundleIdentifier", "com.velto.browser"},
                                            {"CFBundleExecutable", "Velto"},
                                            {"CFBundleShortVersionString", version},
                                            {"CFBundleVersion", version}};
    if (!channel.empty()) info["VCUpdateChannel"] = channel;
    put(made / "Contents/Info.plist", plistOf(info));
    put(made / "Contents/MacOS/Velto",
        "#!/bin/sh\n[ -n \"$VELTO_PREWARM\" ] && exit 0\necho \"" + version + "\" > \"$VELTO_DATA_DIR/relaunched.txt\"\n",
        fs::perms(0755));
    fs::path archive = made.parent_path() / "update.tar.gz";
    EXPECT_EQ(std::system(("tar -czf '" + archive.string() + "' -C '" + made.parent_path().string() + "' Velto.app").c_str()), 0);
    std::string bytes = readAll(archive);
    server.serve("/" + version + ".tar.gz", {200, {}, bytes});
    std::string item = "<item><velto:version>" + version + "</velto:version><velto:shortVersionString>" + version +
                       "</velto:shortVersionString>";
    if (!channel.empty()) item += "<velto:channel>" + channel + "</velto:channel>";
    return item + "<enclosure url=\"" + server.url("/" + version + ".tar.gz") + "\" length=\"" +
           std::to_string(bytes.size()) + "\" velto:edSignature=\"" + signer.sign(bytes) + "\"/></item>";
  }
  void feed(const std::string& items) {
    server.serve("/appcast.xml",
                 {200, {{"Content-Type", "application/xml"}},
                  "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:velto=\"https://velto.app/xml-namespaces/updates\">"
                  "<channel><title>Velto</title>" + items + "</channel></rss>"});
  }
  std::future<velto_tests::Outcome> run(const std::string& bundle) {
    std::ofstream(scratch / "bundle.js") << bundle;
    std::map<std::string, std::string> env{{"HOME", (scratch / "home").string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"XDG_CACHE_HOME", (scratch / "caches").string()},
                                           {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
                                           {"VELTO_DATA_DIR", data.string()},
                                           {"VELTO_BACKGROUND", "1"},
                                           {"VELTO_INSTANCE", "updateFeed=" + server.url("/appcast.xml")},
                                           {"VELTO_TEST", "appDialog,updateCA=" + (scratch / "ca.pem").string()},
                                           {"VELTO_SYSTEM_LOG", (scratch / "system.log").string()},
                                           {"UI_BUNDLE", (scratch / "bundle.js").string()}};
    std::string program = (app / "Contents/MacOS/Velto").string();
    return std::async(std::launch::async, [this, env, program] {
      return velto_tests::runProgram(program, {}, env, scratch, std::chrono::seconds(90));
    });
  }
  bool anyStagedApp() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(scratch / "caches/com.velto.browser/VeltoUpdates/Installation", ec))
      if (e.path().extension() == ".app") return true;
    return false;
  }

  LoopbackServer server{LoopbackServer::Transport::tls};
  Key key;
  fs::path scratch, app, data = fs::path("/nonexistent");
};

const char* kPrelude = R"(
  const U = NativeModules.VeltoUpdater, D = NativeModules.VeltoDocuments;
  const events = [];
  new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
    if (e.type !== 'updateStep' && e.type !== 'updateFailed') return;
    const line = e.type + ' ' + (e.step || (e.stage + '/' + e.reason)) + ' epoch=' + (typeof e.epoch === 'string');
    events.push(line);
    console.log('event ' + line);
  });
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
  const until = async (test) => { for (let i = 0; i < 1500 && !(await test()); i++) await sleep(20); };
  const finish = (status) => __platform.exit(status);
  setTimeout(() => { console.log('timeout'); finish(3); }, 80000);
)";

TEST_F(UpdaterE2E, AnUpdateOnItsChannelIsStagedAndReplacesTheAppAtQuit) {
  data = scratch / "data";
  feed(offer("0.2.0", "", key) + offer("0.3.0", "nightly", key));
  auto program = run(std::string(kPrelude) + R"(
    (async () => {
      try {
        const s = await U.updaterState();
        console.log('state ' + s.configured + ' ' + s.channel + ' ' + s.buildChannel + ' ' + s.version);
        await D.saveDocument('dialog.json.pick', 'Install Update\nInstall and Relaunch');
        await U.checkForUpdates();
        await until(() => events.includes('updateStep installing epoch=true'));
      } catch (e) { console.log('error ' + e.code + ' ' + e.message); finish(2); }
    })();
  )");
  velto_tests::Outcome outcome = program.get();
  std::string log = velto_tests::readFile(scratch / "system.log");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err << log;
  EXPECT_NE(outcome.out.find("state true stable stable 0.1.0"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("event updateStep downloadStarted epoch=true"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("event updateStep downloadFinished epoch=true"), std::string::npos) << outcome.out;
  // Only the stable item was offered; the app quit, its folder now holds the staged 0.2.0, and the
  // new version was started.
  EXPECT_NE(log.find("update found: 0.2.0 (build 0.2.0) on the stable channel"), std::string::npos) << log;
  EXPECT_NE(log.find("prewarmed update 0.2.0"), std::string::npos) << log;
  EXPECT_NE(readAll(app / "Contents/Info.plist").find("<string>0.2.0</string>"), std::string::npos);
  EXPECT_FALSE(anyStagedApp());
  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "relaunched.txt"); })) << log;
  EXPECT_EQ(readAll(data / "relaunched.txt"), "0.2.0\n");
  // The build's own copy, linked into the installed one, is untouched.
  EXPECT_NE(readAll(fs::path(VELTO_PROGRAM).parent_path().parent_path() / "Info.plist").find("0.1.0"), std::string::npos);
}

TEST_F(UpdaterE2E, ABadSignatureIsRefusedAndASwitchToNightlyChecksTheNewChannel) {
  data = scratch / "data";
  Key stranger;
  feed(offer("0.2.0", "", stranger));
  auto program = run(std::string(kPrelude) + R"(
    (async () => {
      try {
        await D.saveDocument('dialog.json.pick', 'Install Update');
        await U.checkForUpdates();
        await until(() => events.some(e => e.startsWith('updateFailed')));
        await until(async () => (await U.updaterState()).canCheck);
        await D.saveDocument('refused.txt', 'yes');
        await until(() => D.readDocument('go.txt') != null);
        // A good stable update, staged to install at quit.
        await D.saveDocument('dialog.json.pick', 'Install Update\nInstall on Quit');
        await U.checkForUpdates();
        await until(() => events.includes('updateStep downloadFinished epoch=true'));
        await until(async () => (await U.updaterState()).canCheck);
        await D.saveDocument('dialog.json.pick', 'Remind Me Later');
        await U.setUpdateChannel('nightly');
        let s;
        await until(async () => { s = await U.updaterState(); return s.switchCheck && s.switchCheck.phase !== 'waiting' && s.switchCheck.phase !== 'checking'; });
        console.log('switch ' + JSON.stringify(s.switchCheck) + ' ' + s.channel + ' ' + s.buildChannel);
        finish(0);
      } catch (e) { console.log('error ' + e.code + ' ' + e.message); finish(2); }
    })();
  )");
  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "refused.txt"); })) << velto_tests::readFile(scratch / "system.log");
  // Refused before anything was unpacked: nothing staged, nothing prewarmed.
  EXPECT_FALSE(anyStagedApp());
  std::string before = velto_tests::readFile(scratch / "system.log");
  EXPECT_EQ(before.find("prewarmed update"), std::string::npos) << before;
  feed(offer("0.2.0", "", key) + offer("0.3.0", "nightly", key));
  put(data / "go.txt", "yes");
  velto_tests::Outcome outcome = program.get();
  std::string log = velto_tests::readFile(scratch / "system.log");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err << log;
  EXPECT_NE(outcome.out.find("event updateFailed install/signature epoch=true"), std::string::npos) << outcome.out;
  // The framework resumes the update it has staged before it asks the feed, so the check on the
  // new channel finds that one.
  EXPECT_NE(outcome.out.find(R"(switch {"phase":"found","channel":"nightly","version":"0.2.0"} nightly stable)"),
            std::string::npos)
      << outcome.out << log;
  // The staged stable build is one of the nightly channel's too: it stays, and nothing was installed.
  EXPECT_TRUE(anyStagedApp());
  EXPECT_NE(readAll(app / "Contents/Info.plist").find("<string>0.1.0</string>"), std::string::npos);
}

}  // namespace
