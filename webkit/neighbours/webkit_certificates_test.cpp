/*
 * Runs WebKitCertificates against a temporary folder set through the testing hook, one folder per
 * test. It turns the main run loop until writes on the save queue show up on disk. One test saves
 * an HSTS header, reads it back with a fresh instance, then forgets everything and sees the file
 * gone. The other puts a directory where the file should be and checks that it stays untouched and
 * that the error is reported.
 */
#include "webkit/neighbours/webkit_certificates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "webkit/neighbours/webkit_certificates_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    // The pid and the test name in the folder name keep separate runs and tests off each other's
    // files; remove_all clears what an earlier run left.
    folder_ = fs::temp_directory_path() / ("velto-certs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    // Assigns through the reference the hook returns, so every `folder()` call in this test
    // answers this path.
    webkit_certificates::testing::folder() = folder_.string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The save queue doesn't wake the main loop, so the loop looks again every 20 ms.
  bool runUntil(const std::function<bool()>& done) {
    // At most 500 rounds of 20 ms, about 10 s, before giving up.
    for (int i = 0; i < 500 && !done(); ++i) foundation::RunLoop::main().runUntil(done, 20ms);
    return done();
  }
  fs::path folder_;
  WebKitStores stores_;
};

TEST_F(CertificatesTest, HSTSRecordsAreSavedPerProfileAndReadBackLater) {
  fs::path file = folder_ / WebKitCertificates::fileName("work");
  EXPECT_EQ(file.filename(), "p776f726b.json");
  {
    WebKitCertificates certificates(stores_);
    certificates.noteHeader("work", "max-age=600; includeSubDomains", "secure.test", std::nullopt);
    // An unparsable max-age records nothing for other.test, as checked further down.
    certificates.noteHeader("work", "max-age=bad", "other.test", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return fs::exists(file); }));
    // A host that must use secure transport gets no certificate exception.
    certificates.allow(WebKitStores::ProfileStore{"work"}, "a.secure.test", "F", {"untrusted"});
    EXPECT_TRUE(certificates.policy(WebKitStores::ProfileStore{"work"}).exceptions.empty());
  }
  // A new instance has no cached policy, so its first lookup reads the saved file;
  // includeSubDomains covers a.secure.test.
  WebKitCertificates later(stores_);
  EXPECT_TRUE(later.requiresSecureTransport("a.secure.test", WebKitStores::ProfileStore{"work"}));
  EXPECT_FALSE(later.requiresSecureTransport("other.test", WebKitStores::ProfileStore{"work"}));
  std::optional<std::optional<std::string>> answer;
  // A `since` of none forgets everything, and writing the empty snapshot leaves no file.
  later.forgetTransportSecurity("work", std::nullopt, [&](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(later.requiresSecureTransport("secure.test", WebKitStores::ProfileStore{"work"}));
}

TEST_F(CertificatesTest, AnUnreadableListIsNeverOverwrittenAndIsReported) {
  // The empty profile name maps to "p.json", made here as a directory, so the read fails without
  // being "missing".
  fs::create_directories(folder_ / WebKitCertificates::fileName(""));  // a folder where the file should be
  WebKitCertificates certificates(stores_);
  WebKitCertificatePolicy& policy = certificates.policy(WebKitStores::ProfileStore{""});
  EXPECT_TRUE(policy.awaitingSavedList);
  certificates.noteHeader("", "max-age=600", "a.test", std::nullopt);
  // A header noted while the saved list couldn't be read is tracked in
  // `supersededBeforeSavedList`.
  EXPECT_TRUE(policy.supersededBeforeSavedList.count("a.test"));
  std::optional<std::optional<std::string>> answer;
  // A `since` takes the path that forgets through `policy()`, yet the unreadable store still gets
  // an error.
  certificates.forgetTransportSecurity("", 1.0, [&](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->has_value());
  EXPECT_TRUE(fs::is_directory(folder_ / WebKitCertificates::fileName("")));
  EXPECT_EQ(WebKitCertificates::fingerprint("abc").substr(0, 8), "BA:78:16");
}

}  // namespace
