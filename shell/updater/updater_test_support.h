// A scratch home for updater tests: its own caches, user defaults and main bundle, app bundles
// written with the keys the updater reads, an Ed25519 key pair and signed archives of app
// bundles (tar, made with the system's tar).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "platform/updates/signing_key_testing.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"

namespace updater::testing {

namespace fs = std::filesystem;

inline std::string plist(const std::map<std::string, std::string>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (const auto& [key, value] : entries) out += "<key>" + key + "</key><string>" + value + "</string>\n";
  return out + "</dict></plist>\n";
}

inline void put(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// An app bundle at `app` ("X.app") whose program is a shell script exiting with `exitCode`.
inline void makeApp(const fs::path& app, std::map<std::string, std::string> info, int exitCode = 0) {
  info.emplace("CFBundleExecutable", "Velto");
  put(app / "Contents/Info.plist", plist(info));
  put(app / "Contents/MacOS/Velto", "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n", fs::perms(0755));
}

using KeyPair = updates::testing::SigningKey;

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A gzipped tar of the app bundle `app`, as its bytes.
inline std::string archiveOf(const fs::path& app) {
  fs::path out = app.parent_path() / (app.filename().string() + ".tar.gz");
  std::string command = "tar -czf '" + out.string() + "' -C '" + app.parent_path().string() + "' '" +
                        app.filename().string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return readAll(out);
}

// One appcast item.
struct FeedItem {
  std::string version, shortVersion, channel, url, signature;
};
inline std::string appcast(const std::vector<FeedItem>& items) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:velto=\"https://velto.app/xml-namespaces/updates\">"
      "<channel><title>Velto</title>\n";
  for (const auto& i : items) {
    out += "<item><title>" + i.shortVersion + "</title><velto:version>" + i.version +
           "</velto:version><velto:shortVersionString>" + i.shortVersion + "</velto:shortVersionString>";
    if (!i.channel.empty()) out += "<velto:channel>" + i.channel + "</velto:channel>";
    out += "<enclosure url=\"" + i.url + "\" length=\"1\" type=\"application/octet-stream\" velto:edSignature=\"" +
           i.signature + "\"/></item>\n";
  }
  return out + "</channel></rss>\n";
}

// HOME, XDG_CACHE_HOME, the standard user defaults and the main bundle, all in a scratch folder.
class ScratchHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    caches = root / "caches";
    fs::create_directories(caches);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    foundation::UserDefaults::setStandardSuitePath((root / "defaults.json").string());
  }
  void TearDown() override {
    foundation::Bundle::setMainBundlePathForTesting("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The main bundle: "Velto.app" in the scratch folder with these entries (and id, build).
  fs::path useMainBundle(std::map<std::string, std::string> info) {
    info.emplace("CFBundleIdentifier", "com.velto.test");
    info.emplace("CFBundleVersion", "100");
    info.emplace("CFBundleShortVersionString", "1.0.0");
    fs::path app = root / "Installed/Velto.app";
    fs::remove_all(app);
    makeApp(app, info);
    foundation::Bundle::setMainBundlePathForTesting(app.string());
    return app;
  }
  fs::path staging() const { return caches / "com.velto.test/VeltoUpdates/Installation"; }
  static foundation::RunLoop& loop() { return foundation::RunLoop::main(); }

  fs::path root, caches;
};

}  // namespace updater::testing
