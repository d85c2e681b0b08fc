// The official chain on a scratch data folder: pin list, archive, verified read-only copy,
// promotion and listing; tampered or hostile archives leave the installed copy as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/encoding.h"
#include "plugins/official/archive_testing.h"
#include "plugins/official/official_installer.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"

namespace fs = std::filesystem;
using namespace plugins;

namespace {

// Runs the official plug-in chain against a scratch folder made under /tmp for each test. SetUp
// installs a PluginsHost whose config folder, data folder and pin-list location all point into
// that folder. pin() writes the pin list, download() places archive bytes where the pin names
// them, and install() passes both to OfficialInstaller::verifyAndPublish with the current folders'
// store and program registry. The tests check read-only publishing, promotion gated by the
// approval hash, refusal of tampered and hostile archives, stamp checks on a changed copy, sweeps
// skipped under a held lock, and approval and removal of the user's own folders. hex() gives the
// lowercase SHA-256 hex of its bytes, the form the pin list and folder ids use.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// A gzipped tar holding tool/plugin.json with the given version and tool/main.js. A non-empty
// `extra` changes main.js but not the version, so archive("1.0.1", "-tampered") claims the pinned
// version while hashing differently.
std::string archive(const std::string& version, const std::string& extra = "") {
  return plugins::testing::gzip(plugins::testing::tarEntry("tool/plugin.json", R"({"name":"tool","version":")" + version + R"("})") +
                       plugins::testing::tarEntry("tool/main.js", "main" + extra) + plugins::testing::tarEnd());
}

class OfficialChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/velto-official-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/config/plugins");
    fs::create_directories(root + "/data");
    PluginsHost host;
    host.configDirectory = [this] { return root + "/config"; };
    host.dataDirectory = [this] { return std::optional<std::string>(root + "/data"); };
    host.appDataFolder = [this] { return std::optional<std::string>(root + "/data"); };
    host.testInstance = [] { return true; };
    // Only the key "officialPin" gets an answer: root/pin.json, the file pin() writes. Every other
    // key gives nothing.
    host.testValue = [this](const std::string& key) {
      return key == "officialPin" ? std::optional<std::string>(root + "/pin.json") : std::nullopt;
    };
    PluginsHost::install(std::move(host));
  }
  // The published copy is left 0555/0444, so every entry is first made 0700. Otherwise remove_all
  // could not unlink files inside read-only folders. The error_code overloads keep a failed
  // cleanup from throwing.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) ::chmod(e.path().c_str(), 0700);
    fs::remove_all(root, ec);
  }
  // Writes one entry, "tool", for this platform's artifact key with the given archive sha. A
  // non-empty `trusted` puts that single sha in the trusted artifacts list; an empty one leaves
  // the list empty.
  void pin(const std::string& version, const std::string& sha, const std::string& trusted = "") {
    std::ofstream(root + "/pin.json")
        << R"({"version":1,"plugins":[{"name":"tool","version":")" << version
        << R"(","release":"https://example.test/r","artifacts":{")" << OfficialPin::platformKey()
        << R"(":{"file":"tool.tar.gz","sha256":")" << sha << R"("}},"trusted":{"artifacts":[)"
        << (trusted.empty() ? "" : "\"" + trusted + "\"") << "]}}]}";
  }
  // The file name matches the "tool.tar.gz" that pin() lists.
  std::string download(const std::string& bytes) {
    fs::create_directories(root + "/dl");
    std::ofstream(root + "/dl/tool.tar.gz", std::ios::binary) << bytes;
    return root + "/dl/tool.tar.gz";
  }
  // The folders and pin list are read again on every call, so a pin.json rewritten by an earlier
  // step is the one that counts. The pin list is assumed to have a "tool" entry.
  std::variant<OfficialInstaller::Published, OfficialInstaller::Failure> install(const std::string& bytes) {
    auto folders = *PluginFolders::current();
    auto p = PluginFolders::officialPin();
    return OfficialInstaller::verifyAndPublish(*p->entry("tool"), download(bytes), root + "/dl", folders.store(),
                                               folders.programRegistry(p));
  }
  std::string root;
};

TEST_F(OfficialChain, InstallsAReadOnlyVerifiedCopyAndPromotesItOnlyWithTheApproval) {
  std::string good = archive("1.0.0");
  pin("1.0.0", hex(good));
  auto result = install(good);
  ASSERT_TRUE(std::holds_alternative<OfficialInstaller::Published>(result))
      << std::get<OfficialInstaller::Failure>(result).reason;
  auto published = std::get<OfficialInstaller::Published>(result);
  // The copy's folder is 0555 and its files are 0444. The archive it came from sits beside it as
  // <sha>.tar.gz, also 0444.
  EXPECT_EQ(fs::status(published.copy.path).permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_EQ(fs::status(published.copy.path + "/main.js").permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(fs::status(root + "/data/OfficialPlugins/tool/" + hex(good) + ".tar.gz").permissions() & fs::perms::all,
            fs::perms(0444));

  auto folders = *PluginFolders::current();
  auto pinList = *PluginFolders::officialPin();
  // An official folder id is "official-" followed by the archive's SHA-256.
  std::string folderId = "official-" + hex(good);
  // Before promotion the list offers the copy as a candidate only.
  auto rows = folders.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["candidateOnly"].asBool());
  EXPECT_EQ(rows[0]["candidate"]["folderId"].asString(), folderId);

  // A wrong approval is refused with the user-facing message and sets no active link. The hash of
  // the published manifest with the folder id is accepted, and nullopt means success.
  EXPECT_EQ(OfficialInstaller::promote("tool", folderId, "not the approval", folders.store(), pinList),
            "It changed since you approved it. Try again.");
  EXPECT_FALSE(folders.store().active("tool"));
  EXPECT_EQ(OfficialInstaller::promote("tool", folderId, PluginFiles::approvalHash(published.manifest, folderId),
                                       folders.store(), pinList),
            std::nullopt);
  // After promotion the copy is listed as an ordinary row: status ok, set to install
  // automatically.
  rows = folders.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["folderId"].asString(), folderId);
  EXPECT_EQ(rows[0]["status"].asString(), "ok");
  EXPECT_EQ(rows[0]["autoInstall"].asBool(), true);
  // The opened folder carries a descriptor that the caller has to close.
  auto opened = folders.approvedFolder("tool", folderId, PluginFiles::approvalHash(published.manifest, folderId));
  ASSERT_TRUE(std::holds_alternative<OpenedFolder>(opened));
  ::close(std::get<OpenedFolder>(opened).fd);
}

TEST_F(OfficialChain, TamperedOrHostileDownloadsLeaveTheInstalledCopyAsItWas) {
  std::string good = archive("1.0.0");
  pin("1.0.0", hex(good));
  auto first = std::get<OfficialInstaller::Published>(install(good));
  auto folders = *PluginFolders::current();
  std::string folderId = "official-" + hex(good);
  ASSERT_EQ(OfficialInstaller::promote("tool", folderId, PluginFiles::approvalHash(first.manifest, folderId),
                                       folders.store(), *PluginFolders::officialPin()),
            std::nullopt);
  std::string next = archive("1.0.1");
  // The pin moves to 1.0.1 and trusts the 1.0.0 archive that is already installed.
  pin("1.0.1", hex(next), hex(good));
  std::string tampered = archive("1.0.1", "-tampered");
  auto refused = std::get<OfficialInstaller::Failure>(install(tampered));
  EXPECT_EQ(refused.code, "verify");
  // The reason quotes the first 12 hex digits of the download's hash and then of the pinned hash,
  // each followed by an ellipsis.
  EXPECT_EQ(refused.reason, "the download doesn't match the copy this Velto pins (SHA-256 " + hex(tampered).substr(0, 12) +
                                "\u2026, not " + hex(next).substr(0, 12) + "\u2026)");
  // A pinned archive whose tar is hostile is refused while unpacking and leaves no stage behind.
  std::string hostile = plugins::testing::gzip(plugins::testing::tarEntry("tool/plugin.json", "{}") +
                                      plugins::testing::tarEntry("tool/../../escape", "x") + plugins::testing::tarEnd());
  // The hostile archive is pinned, so it passes the hash check and is refused only when the tar is
  // unpacked.
  pin("1.0.1", hex(hostile), hex(good));
  auto unpackRefusal = std::get<OfficialInstaller::Failure>(install(hostile));
  EXPECT_EQ(unpackRefusal.reason, "tool/../../escape isn't inside tool/ or is more than 32 folders deep");
  // rfind(prefix, 0) == 0 is a starts-with test, so no entry named ".stage-…" may remain.
  for (auto& e : fs::directory_iterator(root + "/data/OfficialPlugins/tool"))
    EXPECT_NE(e.path().filename().string().rfind(".stage-", 0), 0u) << e.path();
  EXPECT_FALSE(fs::exists(root + "/data/escape"));
  // The earlier copy still verifies and is still the active one.
  auto copy = folders.store().copy("tool", hex(good), true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->payloadDigest, first.copy.payloadDigest);
  EXPECT_EQ(folders.store().active("tool"), hex(good));
  auto rows = folders.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["folderId"].asString(), folderId);
  // The pin now names 1.0.1 while the active copy is still 1.0.0's, and the row reports it as
  // legacy.
  EXPECT_TRUE(rows[0]["legacy"].asBool());
}

TEST_F(OfficialChain, AChangedCopyNoLongerVerifies) {
  std::string good = archive("1.0.0");
  pin("1.0.0", hex(good));
  auto published = std::get<OfficialInstaller::Published>(install(good));
  auto store = PluginFolders::current()->store();
  // With `fresh` false the read relies on the recorded file-system stamps.
  ASSERT_TRUE(store.copy("tool", hex(good), false));
  ::chmod(published.copy.path.c_str(), 0755);
  // A permission change alone is enough to stop the copy from being handed out.
  EXPECT_FALSE(store.copy("tool", hex(good), false));  // writable again: not handed out
  ::chmod((published.copy.path + "/main.js").c_str(), 0644);
  std::ofstream(published.copy.path + "/main.js") << "changed";
  ::chmod((published.copy.path + "/main.js").c_str(), 0444);
  ::chmod(published.copy.path.c_str(), 0555);
  // Writing new content and then restoring the read-only modes still fails, because the stamps no
  // longer match.
  EXPECT_FALSE(store.copy("tool", hex(good), false));
}

TEST_F(OfficialChain, ListingSkipsTheSweepWhileAnotherHoldsTheLock) {
  std::string good = archive("1.0.0");
  pin("1.0.0", hex(good));
  // Leftover trash inside the plug-in's folder, which a listing removes only when it can take the
  // name's lock.
  fs::create_directories(root + "/data/OfficialPlugins/tool/.trash-1-2");
  int held = PluginFolders::current()->store().lock("tool");
  ASSERT_GE(held, 0);
  // Another open file description: the same as another process's lock.
  PluginFolders::current()->list();
  EXPECT_TRUE(fs::exists(root + "/data/OfficialPlugins/tool/.trash-1-2"));
  ::close(held);
  PluginFolders::current()->list();
  EXPECT_FALSE(fs::exists(root + "/data/OfficialPlugins/tool/.trash-1-2"));
}

TEST_F(OfficialChain, UserFoldersApprovalAndRemoval) {
  std::string text = R"({"name":"hello"})";
  fs::create_directories(root + "/config/plugins/hello");
  std::ofstream(root + "/config/plugins/hello/plugin.json") << text;
  // A folder whose name doesn't pass the plug-in name rules is not listed. A plain file is listed,
  // with status "missing" and no folderId.
  fs::create_directories(root + "/config/plugins/Bad_Name");
  std::ofstream(root + "/config/plugins/stray") << "a file";
  auto folders = *PluginFolders::current();
  auto rows = folders.list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"].asString(), "hello");
  EXPECT_EQ(rows[1]["name"].asString(), "stray");
  EXPECT_EQ(rows[1]["status"].asString(), "missing");
  EXPECT_FALSE(rows[1].find("folderId"));
  std::string id = rows[0]["folderId"].asString();
  std::string approved = PluginFiles::approvalHash(text, id);
  // Maps an approvedFolder result to "opened" or the refusal reason, closing the descriptor when
  // one was opened.
  auto reason = [&](const std::string& folderId, const std::string& digest) {
    auto r = folders.approvedFolder("hello", folderId, digest);
    if (auto* f = std::get_if<OpenedFolder>(&r)) {
      ::close(f->fd);
      return std::string("opened");
    }
    return std::get<FolderRefusal>(r).reason;
  };
  EXPECT_EQ(reason(id, approved), "opened");
  EXPECT_EQ(reason(id, PluginFiles::approvalHash(text + " ", id)), "its plugin.json changed since you approved it");
  // A well-formed official id with no copy behind it gives "it has no folder". A malformed id is
  // reported as replaced.
  EXPECT_EQ(reason("official-" + std::string(64, 'a'), approved), "it has no folder");
  EXPECT_EQ(reason("official-nope", approved), "its folder was replaced since you approved it");
  // The same content in a new folder is another folder.
  fs::rename(root + "/config/plugins/hello", root + "/config/plugins/old");
  fs::create_directories(root + "/config/plugins/hello");
  std::ofstream(root + "/config/plugins/hello/plugin.json") << text;
  EXPECT_EQ(reason(id, approved), "its folder was replaced since you approved it");
  // Removal with the stale id refuses and deletes nothing.
  EXPECT_EQ(folders.remove("hello", false, id),
            "Another folder took its place while it was being removed, so nothing was deleted. Try again.");
  EXPECT_TRUE(fs::exists(root + "/config/plugins/hello"));
  // dataFolder creates the plug-in's data folder, so the check at the end shows that removal takes
  // it too.
  ASSERT_TRUE(folders.dataFolder("hello"));
  EXPECT_EQ(folders.remove("hello", false, std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(root + "/config/plugins/hello"));
  EXPECT_FALSE(fs::exists(root + "/data/PluginData/hello"));
  // "Hello" fails the name rules. A valid name with nothing behind it (next line) removes nothing
  // and still gives no error.
  EXPECT_EQ(folders.remove("Hello", false, std::nullopt), "That isn't a plugin's name.");
  EXPECT_EQ(folders.remove("nothing", false, std::nullopt), std::nullopt);
}

}  // namespace
