/*
 * Tests host routing on real bundles built in a temporary folder. `SetUp` makes the running app,
 * and `makeApp` writes an Info.plist with an executable name and identifier, plus an optional
 * runnable script. The tests cover the order of candidates, skipping the running app, the kinds of
 * host that are refused, the text of a `Stay`, and adding the shell flag once.
 */
#include "host/web_ui_shell_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace WebUIShellHost;

class WebUIShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-webui-XXXXXX";
    // `mkdtemp` fills in the X's in place, giving each test its own folder, which `TearDown`
    // removes.
    root_ = mkdtemp(pattern);
    running_ = (root_ / "Velto.app").string();
    makeApp(running_, "Velto", "com.velto.browser");
  }
  void TearDown() override { fs::remove_all(root_); }

  // An app folder whose Info.plist names `executable` (made as a runnable file when `make`).
  void makeApp(const fs::path& app, const std::string& executable, const std::string& identifier, bool make = true) {
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" << executable
        << "</string><key>CFBundleIdentifier</key><string>" << identifier << "</string></dict></plist>";
    if (make) {
      fs::path program = app / "Contents" / "MacOS" / executable;
      // A shell script made owner-executable is enough to pass the regular-file and executable
      // checks.
      std::ofstream(program) << "#!/bin/sh\n";
      fs::permissions(program, fs::perms::owner_all);
    }
  }
  // The fixed-name spot beside the running app, where `route` looks for the dev host.
  std::string sibling() const { return (root_ / devHostAppName).string(); }
  // An empty string for a `Stay` makes a wrong route show up as a mismatched path.
  static std::string handOffOf(const Route& r) {
    auto* h = std::get_if<HandOff>(&r);
    return h ? h->executable : "";
  }

  fs::path root_;
  std::string running_;
};

TEST_F(WebUIShellHostTest, HandedOffWinsAndTheNamedHostComesFirst) {
  fs::path named = root_ / "elsewhere" / "Any.app";
  makeApp(named, "Any", "some.other.id");
  makeApp(sibling(), "Dev", devHostBundleIdentifier);
  // The named host carries an unrelated identifier, yet it wins once `handedOff` is false, because
  // a named host needs no particular identifier.
  Request request{"/data", false, named.string(), true};
  EXPECT_EQ(route(request, running_),
            Route(Stay{"the WebUI host handed back to this app; staying on the React Native shell"}));
  request.handedOff = false;
  EXPECT_EQ(handOffOf(route(request, running_)), fs::canonical(named / "Contents/MacOS/Any").string());
  // An empty named host falls through to the dev host beside the app.
  request.hostApp = "";
  EXPECT_EQ(handOffOf(route(request, running_)), fs::canonical(sibling() + "/Contents/MacOS/Dev").string());
}

TEST_F(WebUIShellHostTest, TheRunningAppItselfIsSkipped) {
  makeApp(sibling(), "Dev", devHostBundleIdentifier);
  fs::create_directory_symlink(running_, root_ / "Link.app");
  // The running app given as itself, through a symlink, or with a trailing slash is skipped each
  // time, and the sibling is chosen instead.
  for (std::string self : {running_, (root_ / "Link.app").string(), running_ + "/"}) {
    Request request{"/data", false, self, false};
    EXPECT_EQ(handOffOf(route(request, running_)), fs::canonical(sibling() + "/Contents/MacOS/Dev").string()) << self;
  }
}

TEST_F(WebUIShellHostTest, HostsThatAreRefused) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"another identifier beside the app", [&](const fs::path& a) { makeApp(a, "Dev", "com.someone.else"); }},
      {"executable outside Contents/MacOS",
       [&](const fs::path& a) {
         makeApp(a, "Dev", devHostBundleIdentifier, false);
         std::ofstream(root_ / "outside") << "x";
         fs::permissions(root_ / "outside", fs::perms::owner_all);
         fs::create_symlink(root_ / "outside", a / "Contents/MacOS/Dev");
       }},
      {"not executable",
       [&](const fs::path& a) {
         makeApp(a, "Dev", devHostBundleIdentifier);
         fs::permissions(a / "Contents/MacOS/Dev", fs::perms::owner_read);
       }},
      {"a path as executable name", [&](const fs::path& a) { makeApp(a, "../Dev", devHostBundleIdentifier, false); }},
      {"a folder as executable",
       [&](const fs::path& a) {
         makeApp(a, "Dev", devHostBundleIdentifier, false);
         fs::create_directory(a / "Contents/MacOS/Dev");
       }},
  };
  for (const auto& c : cases) {
    // Removing the sibling first keeps each case from inheriting files left by the one before.
    fs::remove_all(sibling());
    c.make(sibling());
    if (geteuid() == 0 && std::string(c.why) == "not executable") continue;  // root may run anything
    EXPECT_TRUE(std::holds_alternative<Stay>(route(Request{}, running_))) << c.why;
  }
  // A folder without the ".app" suffix is refused before its Info.plist is read.
  EXPECT_FALSE(hostExecutable((root_ / "NotAnApp").string(), std::nullopt));
}

TEST_F(WebUIShellHostTest, StayNamesEveryCandidate) {
  // With no named host, only the sibling is listed in the reason.
  auto only = std::get<Stay>(route(Request{}, running_)).reason;
  EXPECT_EQ(only, "no usable WebUI host at " + sibling() +
                      " (a host's executable must sit inside its own Contents/MacOS, and the one beside the app must "
                      "be com.velto.browser.webui-dev); build one with scripts/mac/webui-engine and set "
                      "VELTO_WEBUI_APP, or see scripts/mac/run-webui-dev.sh --help. Staying on the React Native shell");
  // With a named host, the paths are joined by " or " in the order they were tried, named host
  // first.
  auto both = std::get<Stay>(route(Request{"", false, "/nope/X.app", false}, running_)).reason;
  EXPECT_NE(both.find("at /nope/X.app or " + sibling() + " ("), std::string::npos) << both;
}

// The flag is added when it is missing and left alone when present in any letter case.
TEST(WebUIShellHostArguments, AddedOnceInAnyCase) {
  EXPECT_EQ(handOffArguments({"Velto"}), (std::vector<std::string>{"Velto", "--velto-shell=webui"}));
  EXPECT_EQ(handOffArguments({"Velto", "--VELTO-Shell=WebUI"}), (std::vector<std::string>{"Velto", "--VELTO-Shell=WebUI"}));
}

}  // namespace
