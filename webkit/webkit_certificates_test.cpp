/*
 * Tests WebKitCertificates against real files and the real clock. Each test points the saved-list
 * folder at its own temporary directory through the testing seam, drives saves and forgets through
 * the main run loop, and reads results back through fresh instances that share one WebKitStores.
 * The tests cover HSTS persistence and its delayed save, the handling of an unreadable list, how
 * failed trust checks map to error names and the headline error, and which certificate exceptions
 * are refused.
 */
#include "webkit/webkit_certificates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "webkit/webkit_certificates_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real clock matters here: the save waits 2 real seconds, so the tests wait on the run
    // loop rather than on a simulated clock.
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    // The process id and test name keep parallel runs and separate tests from sharing a folder;
    // removing it first drops leftovers from a crashed run.
    folder_ = fs::temp_directory_path() / ("velto-certs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    webkit_certificates::testing::folder() = folder_.string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The save queue doesn't wake the main loop, so the loop looks again every 20 ms.
  bool runUntil(const std::function<bool()>& done) {
    // There are at most 500 rounds of 20 ms, so a condition that never holds fails after about 10
    // seconds instead of hanging.
    for (int i = 0; i < 500 && !done(); ++i) foundation::RunLoop::main().runUntil(done, 20ms);
    return done();
  }
  fs::path folder_;
  WebKitStores stores_;
};

TEST_F(CertificatesTest, HSTSRecordsAreSavedPerProfileAndReadBackLater) {
  fs::path file = folder_ / WebKitCertificates::fileName("work");
  // fileName is "p" followed by the hex of the profile name, so "work" gives p776F726B.json and
  // the empty profile gives just p.json.
  EXPECT_EQ(file.filename(), "p776F726B.json");
  EXPECT_EQ(WebKitCertificates::fileName(""), "p.json");
  {
    WebKitCertificates certificates(stores_);
    WebKitStores::StoreID work = WebKitStores::ProfileStore{"work"};
    certificates.noteHeader(work, "max-age=600; includeSubDomains", "secure.test", std::nullopt);
    // A malformed max-age records nothing, which is why other.test does not require secure
    // transport later.
    certificates.noteHeader(work, "max-age=bad", "other.test", std::nullopt);
    certificates.noteHeader(work, "max-age=900", "third.test", std::nullopt);
    // The save waits 2 seconds and takes every change made meanwhile.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(runUntil([&] { return fs::exists(file); }));
    std::ifstream in(file);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("third.test"), std::string::npos) << saved;
    // A host that must use secure transport gets no certificate exception.
    certificates.allow(WebKitStores::ProfileStore{"work"}, "a.secure.test", "F", {"untrusted"});
    EXPECT_TRUE(certificates.policy(WebKitStores::ProfileStore{"work"}).exceptions.empty());
  }
  // This is a fresh instance, so these answers come from the file that was saved above.
  WebKitCertificates later(stores_);
  EXPECT_TRUE(later.requiresSecureTransport("a.secure.test", WebKitStores::ProfileStore{"work"}));
  EXPECT_FALSE(later.requiresSecureTransport("other.test", WebKitStores::ProfileStore{"work"}));
  std::optional<std::optional<std::string>> answer;
  // A `since` of none forgets everything, so the file itself is deleted, not rewritten empty.
  later.forgetTransportSecurity("work", std::nullopt, [&](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(later.requiresSecureTransport("secure.test", WebKitStores::ProfileStore{"work"}));
  // Certificates gone within the 2 seconds write their change as they go, and the save they had
  // scheduled does nothing when its time comes.
  {
    WebKitCertificates quitting(stores_);
    quitting.noteHeader(WebKitStores::ProfileStore{"work"}, "max-age=600", "late.test", std::nullopt);
  }
  // The wait runs past the 2 seconds the destroyed instance had scheduled; if its save ran against
  // the cleared alive flag, late.test would be lost or written twice.
  foundation::RunLoop::main().runUntil([] { return false; }, 2200ms);
  EXPECT_TRUE(WebKitCertificates(stores_).requiresSecureTransport("late.test", WebKitStores::ProfileStore{"work"}));
}

TEST_F(CertificatesTest, AnUnreadableListIsNeverOverwrittenAndIsReported) {
  // A directory at the file's path makes the list unreadable while still existing, so it must be
  // left untouched.
  fs::create_directories(folder_ / WebKitCertificates::fileName(""));  // a folder where the file should be
  WebKitCertificates certificates(stores_);
  WebKitCertificatePolicy& policy = certificates.policy(WebKitStores::ProfileStore{""});
  EXPECT_TRUE(policy.awaitingSavedList);
  certificates.noteHeader(WebKitStores::ProfileStore{""}, "max-age=600", "a.test", std::nullopt);
  // Because the saved list was never read, the header's host is noted as superseded instead of
  // being merged into it.
  EXPECT_TRUE(policy.supersededBeforeSavedList.count("a.test"));
  std::optional<std::optional<std::string>> answer;
  certificates.forgetTransportSecurity("", 1.0, [&](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->has_value());
  EXPECT_TRUE(fs::is_directory(folder_ / WebKitCertificates::fileName("")));
  // The fingerprint is SHA-256 written as uppercase hex pairs joined by colons.
  EXPECT_EQ(WebKitCertificates::fingerprint("abc").substr(0, 8), "BA:78:16");
}

TEST(CertificateNamesTest, FailedChecksBecomeErrorNamesInDisplayOrderAndTheHeadlineByPriority) {
  struct Case {
    std::set<std::string> failed;
    bool trusted;
    std::vector<std::string> names;
    std::string primary;
  } cases[] = {
      {{}, true, {}, "invalid"},
      {{"SSLHostname"}, false, {"nameMismatch"}, "nameMismatch"},
      {{"TemporalValidity", "SSLHostname"}, false, {"nameMismatch", "dateInvalid"}, "nameMismatch"},
      {{"NotYetValid", "AnchorTrusted"}, false, {"dateInvalid", "authorityInvalid"}, "authorityInvalid"},
      {{"Revocation", "AnchorTrusted"}, false, {"authorityInvalid", "revoked"}, "revoked"},
      {{"Other"}, false, {"invalid"}, "invalid"},
      {{"KeyUsage"}, false, {"invalid"}, "invalid"},
  };
  for (const Case& c : cases) {
    // An evaluation is built from the trusted flag and the set of failed check names. Unknown
    // checks such as "Other" and "KeyUsage" collapse to "invalid", while a trusted one with no
    // failures gives no names.
    auto names = WebKitCertificates::errorNames({c.trusted, c.failed});
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(WebKitCertificates::primaryError(names), c.primary);
  }
  // weakKey outranks dateInvalid, and the order of the list does not decide the headline.
  EXPECT_EQ(WebKitCertificates::primaryError({"weakKey", "dateInvalid"}), "weakKey");
}

TEST_F(CertificatesTest, ExceptionsAreRefusedForFatalErrorsAndHostsThatRequireHTTPS) {
  WebKitCertificates certificates(stores_);
  WebKitStores::StoreID store = WebKitStores::ProfileStore{"p"};
  struct Case {
    std::string host;
    std::vector<std::string> errors;
    bool recorded;
  } cases[] = {
      {"site.test", {"dateInvalid"}, true},
      {"revoked.test", {"revoked"}, false},
      {"invalid.test", {"invalid", "nameMismatch"}, false},
      {"empty.test", {}, false},
      {"a.site.dev.", {"authorityInvalid"}, false},  // an HTTPS-only top-level domain, after the dot
  };
  for (const Case& c : cases) {
    certificates.allow(store, c.host, "F1", c.errors);
    // Presence is checked at the current time in seconds, so a recorded exception must still be in
    // force.
    EXPECT_EQ(certificates.policy(store).hasException(c.host, foundation::Clock::wallMillis() / 1000.0), c.recorded) << c.host;
  }
  EXPECT_TRUE(WebKitCertificates::inHTTPSOnlyDomain("a.site.dev."));
  // Only the last label counts: "local" is the top-level domain here, not "dev".
  EXPECT_FALSE(WebKitCertificates::inHTTPSOnlyDomain("site.dev.local"));
  EXPECT_FALSE(certificates.requiresSecureTransport("site.test", store));
}

}  // namespace
