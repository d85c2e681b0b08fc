/*
 * Runs the host sync against a throwaway root. SetUp makes a per-process folder holding the system
 * host folder and points VELTO_NATIVE_MESSAGING_ROOT at it, so every system path the code reads
 * lands there, with data_ as the engine data folder. Helpers place an executable program or an
 * installed manifest, or read an engine file back. Each test then calls SyncHosts, ProbeHosts or
 * InstalledHosts and checks files, marker and counts.
 */
#include "host/native_messaging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"

namespace velto_native_messaging {
namespace {

namespace fs = std::filesystem;
using velto::Value;

class NativeMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("native-messaging-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc/opt/chrome/native-messaging-hosts");
    // Root() reads this on each lookup and accepts only an absolute path, which root_ is.
    setenv("VELTO_NATIVE_MESSAGING_ROOT", root_.c_str(), 1);
    data_ = (root_ / "data").string();
  }
  void TearDown() override {
    unsetenv("VELTO_NATIVE_MESSAGING_ROOT");
    fs::remove_all(root_);
  }
  // Takes an absolute system path; substr(1) drops the leading slash so it joins below root_
  // instead of replacing it.
  void program(const std::string& path) {
    fs::create_directories((root_ / path.substr(1)).parent_path());
    std::ofstream(root_ / path.substr(1)) << "#!/bin/sh\n";
    chmod((root_ / path.substr(1)).c_str(), 0755);
  }
  void installed(const std::string& host, const Value& manifest) {
    std::ofstream(root_ / "etc/opt/chrome/native-messaging-hosts" / (host + ".json")) << velto::JSONText(manifest);
  }
  std::string engineFile(const std::string& name) const {
    std::ifstream in(fs::path(data_) / "NativeMessagingHosts" / name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  Value probe() const { return Value(ProbeHosts(data_)); }

  fs::path root_;
  std::string data_;
};

TEST_F(NativeMessagingTest, InstalledAndKnownHostsAreCopiedAndOnlyOurCopiesRemoved) {
  // KeePassXC installed its own manifest; 1Password's program is there without one.
  program("/usr/bin/keepassxc-proxy");
  // The path already includes root_, since installed manifests are used as written, unlike built
  // ones that get Root() prefixed.
  Value keepass = Value::object({{"name", "org.keepassxc.keepassxc_browser"},
                                 {"path", (root_ / "usr/bin/keepassxc-proxy").string()},
                                 {"type", "stdio"},
                                 {"allowed_origins", Value::array({Value("chrome-extension://x/")})}});
  installed("org.keepassxc.keepassxc_browser", keepass);
  program("/opt/1Password/1Password-BrowserSupport");
  // Bitwarden is installed but its proxy is missing.
  fs::create_directories(root_ / "opt/Bitwarden");
  // After the sync, the installed manifest should be copied byte for byte, a manifest built for
  // the app whose program exists, and the app folder without its program counted as unusable.
  SyncHosts(data_);

  EXPECT_EQ(engineFile("org.keepassxc.keepassxc_browser.json"), velto::JSONText(keepass));  // bytes unchanged
  auto written = velto::parseJSON(engineFile("com.1password.1password.json"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ((*written)["path"], Value((root_ / "opt/1Password/1Password-BrowserSupport").string()));
  EXPECT_EQ((*written)["allowed_origins"].asArray().size(), 5u);
  // Compact and sorted, since the marker is written from a std::set.
  EXPECT_EQ(engineFile(".velto-managed.json"), R"(["com.1password.1password","org.keepassxc.keepassxc_browser"])");
  EXPECT_EQ(probe(), Value::object({{"found", 2}, {"registered", 2}, {"keptTheirs", 0}, {"missing", 0}, {"unusable", 1}}));

  // Someone else's file for a host is never touched; an uninstalled app's copy goes.
  program("/usr/lib/proton-pass/resources/assets/proton_pass_nm_host");
  // An unlisted file for a host that now becomes usable. found stays 2, one app's program gone and
  // this one added, and the file counts as keptTheirs.
  std::ofstream(fs::path(data_) / "NativeMessagingHosts/me.proton.pass.nm.json") << "theirs";
  fs::remove_all(root_ / "opt/1Password");
  auto markerTime = fs::last_write_time(fs::path(data_) / "NativeMessagingHosts/org.keepassxc.keepassxc_browser.json");
  SyncHosts(data_);
  EXPECT_EQ(engineFile("me.proton.pass.nm.json"), "theirs");
  EXPECT_FALSE(fs::exists(fs::path(data_) / "NativeMessagingHosts/com.1password.1password.json"));
  EXPECT_EQ(engineFile(".velto-managed.json"), R"(["org.keepassxc.keepassxc_browser"])");
  // Equal bytes skip atomicReplace, so the write time taken before the second sync still matches.
  EXPECT_EQ(fs::last_write_time(fs::path(data_) / "NativeMessagingHosts/org.keepassxc.keepassxc_browser.json"),
            markerTime);  // unchanged bytes aren't rewritten
  EXPECT_EQ(probe(), Value::object({{"found", 2}, {"registered", 1}, {"keptTheirs", 1}, {"missing", 0}, {"unusable", 1}}));
}

TEST_F(NativeMessagingTest, ManifestsThatCantStartTheirHostAreNotCopied) {
  program("/usr/bin/keepassxc-proxy");
  std::string proxy = (root_ / "usr/bin/keepassxc-proxy").string();
  auto manifest = [&](const char* name, const std::string& path, const char* type) {
    return Value::object({{"name", name}, {"path", path}, {"type", type}, {"allowed_origins", Value::array()}});
  };
  // Each case fails one IsUsable condition; the last points at a directory, which exists but is
  // not a regular file.
  struct Case {
    const char* what;
    Value manifest;
  } cases[] = {
      {"relative path", manifest("org.keepassxc.keepassxc_browser", "usr/bin/keepassxc-proxy", "stdio")},
      {"other type", manifest("org.keepassxc.keepassxc_browser", proxy, "socket")},
      {"other name", manifest("org.other", proxy, "stdio")},
      {"not executable", manifest("org.keepassxc.keepassxc_browser", (root_ / "etc").string(), "stdio")},
  };
  for (const auto& c : cases) {
    installed("org.keepassxc.keepassxc_browser", c.manifest);
    EXPECT_FALSE(IsUsable(c.manifest, "org.keepassxc.keepassxc_browser")) << c.what;
    int unusable = 0;
    auto hosts = InstalledHosts(unusable);
    // The known manifest takes its place, since the program is there.
    ASSERT_TRUE(hosts.count("org.keepassxc.keepassxc_browser")) << c.what;
    // The program exists, so InstalledHosts falls back to the built manifest, whose bytes differ
    // from the rejected one.
    EXPECT_NE(hosts["org.keepassxc.keepassxc_browser"], velto::JSONText(c.manifest)) << c.what;
  }
  // Not installed at all: not counted as unusable either.
  fs::remove_all(root_ / "usr");
  int unusable = -1;
  EXPECT_TRUE(InstalledHosts(unusable).empty());
  EXPECT_EQ(unusable, 0);
}

TEST_F(NativeMessagingTest, MarkerEntriesAreSingleHostNamesNeverPaths) {
  fs::path hosts = fs::path(data_) / "NativeMessagingHosts";
  fs::create_directories(hosts / "sub");
  std::ofstream(fs::path(data_) / "victim.json") << "keep";
  std::ofstream(hosts / "sub" / "inner.json") << "keep";
  std::ofstream(hosts / ".hidden.json") << "keep";
  std::ofstream(hosts / "old.host.json") << "ours";
  // Every entry but "old.host" fails IsHostName and is dropped when read, so those files survive.
  // old.host is listed as ours but is not a usable host, so it goes and the marker becomes empty.
  std::ofstream(hosts / ".velto-managed.json")
      << R"(["../victim","sub/inner",".hidden","..","a..b","Upper","old.host"])";
  SyncHosts(data_);
  EXPECT_TRUE(fs::exists(fs::path(data_) / "victim.json"));
  EXPECT_TRUE(fs::exists(hosts / "sub" / "inner.json"));
  EXPECT_TRUE(fs::exists(hosts / ".hidden.json"));
  EXPECT_FALSE(fs::exists(hosts / "old.host.json"));  // a real name of ours still goes
  EXPECT_EQ(engineFile(".velto-managed.json"), "[]");
}

}  // namespace
}  // namespace velto_native_messaging
