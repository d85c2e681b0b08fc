/*
 * Tests the fatal record against a fresh temporary folder per test, installed in SetUp, and tests
 * the exception runner. record() reads the whole file, so each check sees only what the last write
 * left.
 */
#include "host/native_shims.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/jshost/js_host.h"

namespace {

class FatalRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-fatal-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/hermes-fatal.txt";
    VeltoHermesFatalInstall(path_.c_str());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string record() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder_, path_;
};

TEST_F(FatalRecord, KeepsTheFirstLineBoundedAndPrintable) {
  struct Case {
    std::string reason;
    std::string kept;
  };
  // 300 x's keep 200, a tab and each of the two non-ASCII bytes become "?", and an empty reason
  // still leaves an empty file.
  const Case cases[] = {
      {std::string(300, 'x'), std::string(200, 'x')},
      {"a\nmore text", "a"},
      {"b\rmore", "b"},
      {"tab\there \xc3\xa9", "tab?here ??"},
      {"", ""},
  };
  for (const Case& c : cases) {
    velto_host::WriteFatalReason(c.reason.c_str());
    EXPECT_EQ(record(), c.kept) << c.reason;
  }
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The 0600 given to open applies when the file is created, and the umask can only clear bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FatalRecord, ASecondReasonReplacesTheFirst) {
  velto_host::WriteFatalReason("a long first reason");
  velto_host::WriteFatalReason("short");
  EXPECT_EQ(record(), "short");
}

TEST_F(FatalRecord, AFatalUIErrorLeavesItsReason) {
  auto fatal = jshost::JSHost::fatalHandler();
  ASSERT_NE(fatal, nullptr) << "installing the record hands the writer to the JavaScript host";
  // Calling the handler the host holds shows that install handed it WriteFatalReason; only the
  // first line arrives.
  fatal("can't read the bundle /nowhere/main.jsbundle (missing)\nsecond line");
  EXPECT_EQ(record(), "can't read the bundle /nowhere/main.jsbundle (missing)");
}

TEST_F(FatalRecord, AnOverlongPathKeepsTheEarlierOne) {
  // 1024 bytes exceed the 1023 limit, so the path from SetUp stays.
  VeltoHermesFatalInstall(std::string(1024, 'p').c_str());
  EXPECT_EQ(velto_host::FatalRecordPath(), path_);
}

struct Unnamed : std::exception {
  const char* what() const noexcept override { return ""; }
};

TEST(TryCatch, TurnsExceptionsIntoMessages) {
  EXPECT_EQ(VeltoTryCatch([] {}), std::nullopt);
  EXPECT_EQ(VeltoTryCatch([] { throw std::runtime_error("it broke"); }), "it broke");
  auto named = VeltoTryCatch([] { throw Unnamed(); });
  ASSERT_TRUE(named);
  EXPECT_NE(named->find("Unnamed"), std::string::npos) << *named;
  // Only std::exception is caught, so an int escapes to the caller.
  EXPECT_THROW(VeltoTryCatch([] { throw 42; }), int);
}

}  // namespace
