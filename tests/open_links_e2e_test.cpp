// A link another program opens by starting the browser with it on the command line, before the UI
// has started, reaches a UI bundle that listens to the shell module's "onOpenURLs" as one batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

class OpenLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-links-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    fs::create_directories(scratch_ / "home");
    fs::create_directories(scratch_ / "runtime", error_);
    fs::permissions(scratch_ / "runtime", fs::perms::owner_all, error_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Runs the browser as the desktop would for a link (its URL among the arguments), on a scratch
  // home, data folder and runtime folder, and waits at most 60 s for it to end.
  velto_tests::Outcome runVelto(const std::vector<std::string>& arguments, const std::string& bundleSource) {
    fs::path bundle = scratch_ / "bundle.js";
    std::ofstream(bundle) << bundleSource;
    return velto_tests::runProgram(VELTO_PROGRAM, arguments,
                                   {{"HOME", (scratch_ / "home").string()},
                                    {"PATH", "/usr/bin:/bin"},
                                    {"XDG_RUNTIME_DIR", (scratch_ / "runtime").string()},
                                    {"VELTO_DATA_DIR", (scratch_ / "data").string()},
                                    {"VELTO_BACKGROUND", "1"},
                                    {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                                    {"UI_BUNDLE", bundle.string()}},
                                   scratch_);
  }

  fs::path scratch_;
  std::error_code error_;
};

TEST_F(OpenLinks, ALinkOnTheCommandLineReachesTheUIAsOneBatch) {
  // The bundle starts listening only after a while, well after the link arrived.
  const std::string bundle = R"(
    const batches = [];
    setTimeout(() => {
      new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', batch => {
        batches.push(batch);
        setTimeout(() => {
          for (const b of batches) console.log('batch ' + JSON.stringify(b));
          __platform.exit(0);
        }, 200);
      });
    }, 300);
    setTimeout(() => { console.log('no batch'); __platform.exit(3); }, 20000);
  )";
  velto_tests::Outcome run =
      runVelto({"--velto-unknown-switch", "https://example.com/from-another-program", "mailto:x@y.test"}, bundle);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Both links in one batch, in order, at the pointer; no sender is known, so no source and no
  // app to return to.
  EXPECT_EQ(run.out, "batch {\"urls\":[\"https://example.com/from-another-program\",\"mailto:x@y.test\"],"
                 "\"pointer\":[0,0]}\n")
      << run.err;
}

}  // namespace
