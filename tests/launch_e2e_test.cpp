// The browser program started as a real process: prewarm exit, an unusable data folder, a
// background test instance running a UI bundle to the end, and settings that survive a quit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velto_tests::Outcome;
using velto_tests::readFile;

// Each test gets a fresh scratch folder. data_ is only a path, so each test decides whether it is
// a folder, a file, or missing.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-launch-XXXXXX";
    scratch_ = mkdtemp(pattern);
    data_ = scratch_ / "data";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  fs::path writeBundle(const std::string& source) {
    fs::path path = scratch_ / "bundle.js";
    std::ofstream(path) << source;
    return path;
  }

  // Starts `program` with the given variables over a clean environment (HOME inside the scratch
  // folder, so nothing of the user's is touched) and waits at most 60 s for it to end.
  Outcome run(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> env) {
    // emplace keeps any value the caller already passed, so these three are only defaults.
    env.emplace("HOME", (scratch_ / "home").string());
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("VELTO_SYSTEM_LOG", (scratch_ / "system.log").string());
    return velto_tests::runProgram(program, std::move(args), env, scratch_);
  }

  Outcome velto(std::map<std::string, std::string> env) { return run(VELTO_PROGRAM, {}, std::move(env)); }

  std::string systemLog() const { return readFile(scratch_ / "system.log"); }

  fs::path scratch_, data_;
};

TEST_F(Launch, PrewarmEndsAtOnceAndWritesNothing) {
  // The data folder exists but is empty, so is_empty after the run shows that prewarm wrote
  // nothing. Status 0 rather than 5 shows that the bundle never ran.
  fs::create_directories(data_);
  Outcome outcome = velto({{"VELTO_PREWARM", "1"}, {"VELTO_DATA_DIR", data_.string()},
                           {"UI_BUNDLE", writeBundle("__platform.exit(5);").string()}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_empty(data_));
  EXPECT_EQ(outcome.out, "");
}

TEST_F(Launch, AnUnusableDataFolderEndsWithStatusOne) {
  fs::create_directories(scratch_);
  // A plain file sits where the data folder should be, so creating data_/Chromium fails with "Not
  // a directory".
  std::ofstream(data_) << "a file where the data folder should be";
  Outcome outcome = velto({{"VELTO_DATA_DIR", data_.string()}, {"VELTO_BACKGROUND", "1"}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("[veltocore] can't use the data dir " + data_.string() +
                                     "/Chromium: Not a directory\n"));
}

TEST_F(Launch, ABackgroundTestInstanceRunsItsBundleToTheEnd) {
  // The 50 ms timer checks that the bundle keeps running until its own timer calls exit.
  fs::path bundle = writeBundle(R"(
    console.log('fetch module: ' + ('ModulesFetch' in NativeModules));
    setTimeout(() => { console.log('bye'); __platform.exit(0); }, 50);
  )");
  Outcome outcome = velto({{"VELTO_DATA_DIR", data_.string()}, {"VELTO_BACKGROUND", "1"}, {"UI_BUNDLE", bundle.string()}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_directory(data_ / "Chromium"));
  EXPECT_THAT(outcome.out, HasSubstr("fetch module: true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("bye\n"));
  EXPECT_THAT(systemLog(), HasSubstr("[veltocore] app delegate AppDelegate launched"));
  EXPECT_THAT(systemLog(), HasSubstr("[veltocore] launch tab started"));
}

TEST_F(Launch, TheBundleChoosesTheExitStatus) {
  fs::path bundle = writeBundle("console.log('leaving'); __platform.exit(7);");
  Outcome outcome = velto({{"VELTO_DATA_DIR", data_.string()}, {"VELTO_BACKGROUND", "1"}, {"UI_BUNDLE", bundle.string()}});
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("leaving\n"));
}

TEST_F(Launch, UnknownAreasAndKeysAreLoggedAndTestValuesRefusedOutsideATestInstance) {
  fs::path bundle = writeBundle("__platform.exit(0);");
  // Each variable has one known and one unknown entry, and only the unknown one is logged as
  // ignored.
  Outcome test = velto({{"VELTO_DATA_DIR", data_.string()}, {"VELTO_BACKGROUND", "1"}, {"UI_BUNDLE", bundle.string()},
                        {"VELTO_TRACE", "pip,nowhere"}, {"VELTO_INSTANCE", "allowAudio,bogus=1"}});
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_THAT(test.err, HasSubstr("[velto] VELTO_TRACE: unknown area nowhere ignored\n"));
  EXPECT_THAT(test.err, HasSubstr("[velto] VELTO_INSTANCE: unknown key bogus ignored\n"));

  // Without VELTO_DATA_DIR this is not a test instance, so VELTO_TEST is refused, and prewarm
  // makes the program end at once.
  Outcome installed = velto({{"VELTO_PREWARM", "1"}, {"VELTO_TEST", "keychain"}});
  EXPECT_EQ(installed.status, 0);
  EXPECT_THAT(installed.err,
              HasSubstr("[velto] VELTO_TEST and VELTO_TRACE ignored: not a test instance (no scratch VELTO_DATA_DIR)\n"));
}

TEST_F(Launch, ASettingWrittenJustBeforeQuitIsThereNextLaunch) {
  std::map<std::string, std::string> env{{"VELTO_DATA_DIR", data_.string()}};
  // The probe writes a setting and quits, then a second process reads it, so the value must reach
  // Preferences on disk before the first process ends.
  Outcome write = run(VELTO_QUIT_PROBE, {"write", "VeltoProbeSetting", "kept"}, env);
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_TRUE(fs::is_directory(data_ / "Preferences"));
  Outcome read = run(VELTO_QUIT_PROBE, {"read", "VeltoProbeSetting"}, env);
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "kept\n");
}

}  // namespace
