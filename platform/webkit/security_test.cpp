// The page's connection beyond loading, against loopback servers: HTTP authentication answered by
// the delegate, certificate failures answered later, and the page as an archive and a PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/security/trust_testing.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "platform/webkit/web_view.h"

namespace webkit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test runs on the real main thread and clock with an open display, and gets a private
// temporary folder that is removed afterwards.
class WebKitSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    if (auto error = Display::open()) GTEST_FAIL() << *error;
    // The process id keeps test runs in parallel processes from sharing or deleting each other's
    // folder.
    folder_ = fs::temp_directory_path() / ("velto-wks-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Turns the main run loop until `done` holds or `limit` passes, and returns whether `done` was
  // reached; the delegate's later answers only arrive while the loop turns.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  std::shared_ptr<WKWebView> makeView() {
    auto config = std::make_shared<WKWebViewConfiguration>();
    // A non-persistent store keeps the cookies and credentials of one view out of the next.
    config->websiteDataStore = WKWebsiteDataStore::nonPersistent();
    return WKWebView::make({{0, 0}, {320, 240}}, config);
  }
  fs::path folder_;
};

// A navigation delegate that records every challenge, trust failure, error and finished load, and
// answers challenges and trust questions on a later main-queue turn from its `credential` and
// `allowTrust` fields.
class Answerer : public WKNavigationDelegate {
 public:
  void didReceiveAuthenticationChallenge(WKWebView&, const WKAuthenticationChallenge& challenge,
                                         std::function<void(WKAuthenticationAnswer)> answer) override {
    challenges.push_back(challenge);
    // Answered on a later turn, as a prompt would be.
    auto give = credential;
    dispatch::Queue::main().async([answer, give] {
      if (give) answer({WKAuthChallengeDisposition::useCredential, give});
      else answer({});
    });
  }
  void answerServerTrust(WKWebView&, const WKServerTrustFailure& failure, std::function<void(bool)> answer) override {
    trusts.push_back(failure);
    bool yes = allowTrust;
    // `yes` is copied now, so a later change of allowTrust doesn't alter this answer.
    dispatch::Queue::main().async([answer, yes] { answer(yes); });
  }
  void didFailProvisionalNavigation(WKWebView&, const NSError& error) override { errors.push_back(error); }
  void didFinishNavigation(WKWebView&) override { ++finished; }
  std::optional<URLCredential> credential;
  bool allowTrust = false;
  std::vector<WKAuthenticationChallenge> challenges;
  std::vector<WKServerTrustFailure> trusts;
  std::vector<NSError> errors;
  int finished = 0;
};

// One page behind Basic authentication in realm Staff is loaded twice: with a credential the page
// titled inside loads; without one the page shows the server's refusal, titled Unauthorized.
TEST_F(WebKitSecurityTest, ABasicChallengeCarriesItsSpaceAndTheAnswerDecidesWhatThePageGets) {
  testing::LoopbackServer server;
  server.serve("/private", {200, {{"Content-Type", "text/html"}}, "<title>inside</title>"});
  // The accepted credential is user ann with password pa:ss, so the password itself holds a colon.
  server.requireBasic("/private", "Staff", "ann:pa:ss");
  struct Case {
    std::optional<URLCredential> credential;
    const char* title;
  } cases[] = {{URLCredential{"ann", "pa:ss"}, "inside"}, {std::nullopt, "Unauthorized"}};
  for (const Case& c : cases) {
    auto view = makeView();
    auto delegate = std::make_shared<Answerer>();
    delegate->credential = c.credential;
    view->setNavigationDelegate(delegate);
    view->loadRequest({server.url("/private")});
    // Waiting for the title as well as a finish matters, since the refusal page also finishes a
    // navigation.
    ASSERT_TRUE(runUntil([&] { return delegate->finished > 0 && view->title() == c.title; })) << view->title();
    ASSERT_EQ(delegate->challenges.size(), 1u);
    const URLProtectionSpace& space = delegate->challenges[0].protectionSpace;
    EXPECT_EQ(space.authenticationMethod, NSURLAuthenticationMethodHTTPBasic);
    EXPECT_EQ(space.protocol, "http");
    EXPECT_EQ(space.host, "127.0.0.1");
    EXPECT_EQ(space.port, server.port());
    EXPECT_EQ(space.realm, "Staff");
    EXPECT_FALSE(space.isProxy);
    // The first challenge of a fresh view is not a retry.
    EXPECT_EQ(delegate->challenges[0].previousFailureCount, 0);
    view->close();
  }
}

// An expired leaf signed by a test authority fails the first load with a bad-date error carrying
// the two-certificate chain; once the delegate allows trust, the same URL loads.
TEST_F(WebKitSecurityTest, ARefusedCertificateFailsWithItsCodeAndChainAndAnAllowedOneLoads) {
  security::testing::CertificateRequest expired;
  // Valid from ten days ago until two days ago (86400 seconds a day), so the leaf is already
  // expired.
  expired.validFromSeconds = -10 * 86400;
  expired.validUntilSeconds = -2 * 86400;
  security::testing::CertificateRequest ca;
  ca.commonName = "Loopback Authority";
  ca.alternativeNames = {};
  ca.authority = true;
  auto authority = security::testing::makeCertificate(ca);
  auto leaf = security::testing::makeCertificate(expired, &authority);
  // The server presents the leaf followed by the authority, which is why the error's chain holds
  // two entries in that order.
  testing::LoopbackServer server(leaf, {authority.certificatePEM});
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>secure</title>"});

  auto view = makeView();
  auto delegate = std::make_shared<Answerer>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({server.url("/")});
  ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
  const NSError& error = delegate->errors[0];
  EXPECT_EQ(error.code, NSURLErrorServerCertificateHasBadDate);
  EXPECT_EQ(error.failingURL, server.url("/"));
  ASSERT_TRUE(error.peerTrust);
  ASSERT_EQ(error.peerTrust->chainDER.size(), 2u);
  EXPECT_EQ(error.peerTrust->chainDER[0], leaf.certificateDER);
  EXPECT_EQ(error.peerTrust->chainDER[1], authority.certificateDER);
  EXPECT_EQ(delegate->finished, 0);

  // The failed load must wind down before the second request, so the second starts on an idle
  // view.
  ASSERT_TRUE(runUntil([&] { return !view->isLoading(); }));
  delegate->allowTrust = true;
  view->loadRequest({server.url("/")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished > 0 && view->title() == "secure"; })) << view->title();
  // Still one error: the allowed load added none.
  EXPECT_EQ(delegate->errors.size(), 1u);
  view->close();
}

// Once a page finishes, its web archive holds the page as multipart content with its text, its
// main resource is exactly the served bytes, and printing writes a file that starts with the PDF
// header.
TEST_F(WebKitSecurityTest, APageBecomesAnArchiveItsSourceAndAPDF) {
  testing::LoopbackServer server;
  const std::string page = "<!doctype html><title>paper</title><p>printed words</p>";
  server.serve("/", {200, {{"Content-Type", "text/html"}}, page});
  auto view = makeView();
  auto delegate = std::make_shared<Answerer>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({server.url("/")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished > 0; }));

  std::optional<std::string> archive, source;
  bool archived = false, sourced = false;
  view->createWebArchiveData([&](std::optional<std::string> data) { archive = data, archived = true; });
  view->mainResourceData([&](std::optional<std::string> data) { source = data, sourced = true; });
  ASSERT_TRUE(runUntil([&] { return archived && sourced; }));
  ASSERT_TRUE(archive);
  EXPECT_NE(archive->find("multipart/related"), std::string::npos) << archive->substr(0, 200);
  EXPECT_NE(archive->find("printed words"), std::string::npos);
  EXPECT_EQ(source, page);

  fs::path pdf = folder_ / "page.pdf";
  // The outer optional says the print finished; the inner one holds an error text, empty on
  // success.
  std::optional<std::optional<std::string>> printed;
  view->printToPDF(pdf.string(), [&](std::optional<std::string> error) { printed = error; });
  // Printing gets a longer limit than the default 20 seconds.
  ASSERT_TRUE(runUntil([&] { return printed.has_value(); }, 30s));
  EXPECT_FALSE(*printed) << **printed;
  std::ifstream in(pdf, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  // Every PDF file begins with these five bytes.
  EXPECT_EQ(head, "%PDF-");
  view->close();
}

}  // namespace
}  // namespace webkit
