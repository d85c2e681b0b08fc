// WebKit tabs on loopback HTTPS and HTTP servers with certificates the tests make: each fault's
// certificate error page, proceeding only by the user's own click, hosts that require HTTPS,
// sign-in prompts, strict block pages, popups by the site's rule, printing and saving pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/strings.h"

#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"
#include "platform/security/trust_testing.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_page_testing.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/web_view_configuration.h"
#include "webkit/webkit_site_rules.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using security::testing::CertificateRequest;
using security::testing::makeCertificate;
using security::testing::TestIdentity;
using velto::Value;

// Records every delegate event with its payload in arrival order. last() scans from the newest
// entry, so a repeated event yields its latest payload, or nullptr if it never came. The pointer
// it returns lives inside seen and stays valid only until seen grows again.
class Events : public WebKitTabDelegate {
 public:
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override { seen.emplace_back(event, payload); }
  const Value* last(const std::string& name) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }
  std::vector<std::pair<std::string, Value>> seen;
};

// Each test drives real tabs in one shared window on loopback servers. SetUp makes a certificate
// authority and points certificate evaluation at it. tab() builds and registers each tab so
// TearDown can close it.
class WebKitTabSecurityTest : public ::testing::Test {
 protected:
  // Tall enough for the internal pages' buttons.
  static constexpr double kWidth = 700, kHeight = 800;
  // startPageTest fills folder_ and returns an error text on failure. The authority has no
  // alternative names and is marked as an authority, so leaf() can sign with it.
  void SetUp() override {
    if (auto error = webkit_stores::testing::startPageTest("velto-tab-security", folder_)) GTEST_FAIL() << *error;
    CertificateRequest ca;
    ca.commonName = "Loopback Test Authority";
    ca.alternativeNames = {};
    ca.authority = true;
    authority_ = makeCertificate(ca);
    // The evaluation trusts the test's authority as the system store would; WebKit doesn't.
    std::ofstream(folder_ / "authority.pem") << authority_.certificatePEM;
    ::setenv("SSL_CERT_FILE", (folder_ / "authority.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (folder_ / "none").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);  // the site rules' compiled lists
  }
  void TearDown() override {
    for (auto& t : tabs_) t->close();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    WebKitContentBlocker::shared().userFilters.strictHosts.clear();
    fs::remove_all(folder_);
  }
  // Spins the main run loop until done returns true or the limit passes, and returns whether it
  // finished. Tests pass a predicate that is always false to simply wait a fixed time, for example
  // 1800 ms.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // The delegate, profile and initial URL are set before startPage so the first load already
  // reports to Events under the right profile. The window is made once and sized kWidth by
  // kHeight. Every tab gets the same full frame in it. Each tab and its Events are kept in the
  // fixture's vectors.
  std::shared_ptr<WebKitTab> tab(const std::string& url, const std::string& profile = "") {
    auto made = std::make_shared<WebKitTab>();
    auto events = std::make_shared<Events>();
    events_.push_back(events);
    made->delegate = events;
    made->setProfile(profile);
    made->setInitialURL(url);
    if (!window_) {
      window_ = appkit::NSWindow::make({{100, 100}, {kWidth, kHeight}}, appkit::NSWindowStyleMask::titled);
      window_->makeKeyAndOrderFront(nullptr);
    }
    made->setFrame({{0, 0}, {kWidth, kHeight}});
    window_->contentView()->addSubview(made);
    made->startPage();
    tabs_.push_back(made);
    return made;
  }
  // The delegate is read through lock(), so the Events object stays alive only because events_
  // holds it. The static cast assumes the tab came from tab().
  Events& events(const WebKitTab& t) { return *std::static_pointer_cast<Events>(t.delegate.lock()); }
  // Waits up to the default 20 s for a web view whose title matches and whose load has finished.
  bool shows(const WebKitTab& t, const std::string& title) {
    return runUntil([&] { return t.webView && t.webView->title() == title && !t.webView->isLoading(); });
  }
  // The completion stores either the value or the error as an "error: …" string, so callers
  // compare Values either way. If no answer comes within 20 s the result is the string "no
  // answer".
  Value evaluate(WebKitTab& t, const std::string& script) {
    std::optional<Value> result;
    t.webView->evaluateJavaScript(script, nullptr, [&](Value v, std::optional<std::string> error) {
      result = error ? Value("error: " + *error) : v;
    });
    runUntil([&] { return result.has_value(); });
    return result.value_or(Value("no answer"));
  }
  // The user's own click on the element, through the window.
  void clickOn(WebKitTab& t, const std::string& id) {
    // Takes the centre of the element's bounding rectangle in viewport coordinates, measured from
    // the top left.
    Value box = evaluate(t, "(() => { const r = document.getElementById('" + id +
                                "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    ASSERT_TRUE(box.isArray()) << velto::JSONText(box);
    double x = box.asArray()[0].asDouble(), y = box.asArray()[1].asDouble();
    // Window coordinates count up from the bottom, so the page's y is flipped against kHeight. A
    // centre 100 pixels from the top is clicked at y 700. This holds because the tab fills the
    // window from its origin.
    appkit::testing::click(window_, {x, kHeight - y});
  }
  // A navigation to the action link as a page's script or the user would make it.
  static webkit::WKNavigationAction action(const std::string& url, bool gesture) {
    // A link activation whose gesture flag tells a user's click from a script's navigation. It
    // targets the main frame unless a caller clears targetsMainFrame.
    webkit::WKNavigationAction a;
    a.request.url = url;
    a.navigationType = webkit::WKNavigationType::linkActivated;
    a.isUserGesture = gesture;
    return a;
  }
  // With signedByAuthority false no issuer is passed, which the first test uses as its self-signed
  // case.
  TestIdentity leaf(CertificateRequest request, bool signedByAuthority = true) {
    return makeCertificate(request, signedByAuthority ? &authority_ : nullptr);
  }
  // The serialized whole document, searched for the error pages' texts.
  std::string body(WebKitTab& t) { return evaluate(t, "document.documentElement.outerHTML").asString(); }

  fs::path folder_;
  TestIdentity authority_;
  appkit::WindowRef window_;
  std::vector<std::shared_ptr<WebKitTab>> tabs_;
  std::vector<std::shared_ptr<Events>> events_;
};

// One server and tab per fault. Each must show the error page while the address bar keeps the
// site's URL, carry the fault's code and sentence, and report the fault in securityInfo and the
// "security" event.
TEST_F(WebKitTabSecurityTest, EachCertificateFaultShowsItsOwnErrorPageUnderTheSitesAddress) {
  CertificateRequest expired;
  // Valid from ten days ago until 50 hours ago, which the page words as "expired 2 days ago".
  expired.validFromSeconds = -10 * 86400;
  expired.validUntilSeconds = -50 * 3600;
  CertificateRequest early;
  // Becomes valid 30 hours from now and lasts 90 days.
  early.validFromSeconds = 30 * 3600;
  early.validUntilSeconds = 90 * 86400;
  CertificateRequest elsewhere;
  elsewhere.commonName = "other.test";
  elsewhere.alternativeNames = {"DNS:other.test"};
  struct Case {
    const char* what;
    TestIdentity identity;
    std::vector<std::string> errors;
    std::string code;
    std::string sentence;
  } cases[] = {
      {"self-signed", leaf({}, false), {"authorityInvalid"}, "NET::ERR_CERT_AUTHORITY_INVALID",
       "its security certificate is not trusted by your computer's operating system."},
      {"expired", leaf(expired), {"dateInvalid"}, "NET::ERR_CERT_DATE_INVALID",
       "its security certificate expired 2 days ago."},
      {"not yet valid", leaf(early), {"dateInvalid"}, "NET::ERR_CERT_DATE_INVALID",
       "its security certificate is supposedly from 2 days in the future."},
      {"wrong host", leaf(elsewhere), {"nameMismatch"}, "ERR_CERT_COMMON_NAME_INVALID",
       "its security certificate is from <strong>other.test</strong>."},
  };
  // The server is passed the authority's PEM along with each case's identity.
  for (Case& c : cases) {
    webkit::testing::LoopbackServer server(c.identity, {authority_.certificatePEM});
    server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>secure</title>"});
    auto t = tab(server.url("/"));
    ASSERT_TRUE(shows(*t, "Privacy error")) << c.what;
    EXPECT_EQ(t->webView->URL(), server.url("/")) << c.what;
    std::string page = body(*t);
    EXPECT_NE(page.find(c.code), std::string::npos) << c.what;
    EXPECT_NE(page.find(c.sentence), std::string::npos) << c.what << page;
    EXPECT_NE(page.find("Proceed to 127.0.0.1 (unsafe)"), std::string::npos) << c.what;
    // Only the expired case carries the clock hint. The other three must lack it.
    EXPECT_EQ(page.find("Your computer's clock") != std::string::npos, std::string(c.what) == "expired") << c.what;
    Value info(t->securityInfo());
    EXPECT_EQ(info["level"], Value("certificateError")) << c.what;
    Value::Array errors;
    for (const auto& e : c.errors) errors.push_back(e);
    EXPECT_EQ(info["certificateErrors"], Value(errors)) << c.what;
    // Only the length of the fingerprint string is checked, not its value.
    EXPECT_EQ(info["certificate"]["sha256"].asString().size(), 95u) << c.what;
    ASSERT_TRUE(events(*t).last("security")) << c.what;
    EXPECT_EQ((*events(*t).last("security"))["level"], Value("certificateError"));
    // The blocked connection never reaches the HTTP handler.
    EXPECT_FALSE(server.wasRequested("/")) << c.what;
    t->close();
  }
}

// Only a real click on the page's proceed control passes. The exception it makes lets a second tab
// open the same certificate's site directly.
TEST_F(WebKitTabSecurityTest, ProceedingTakesTheUsersOwnClickWithTheCurrentTokenAndLastsForThatCertificate) {
  webkit::testing::LoopbackServer server(leaf({}, false));
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>secure</title><p>inside</p>"});
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "Privacy error"));
  // The proceed link embeds the token of the interstitial now showing.
  std::string link = "velto-page://page/proceed/" + t->safety.pageToken;
  // A script's navigation, another page's token and a subframe's never act.
  webkit::WKNavigationAction subframe = action(link, true);
  subframe.targetsMainFrame = false;
  for (const auto& forged : {action(link, false), action("velto-page://page/proceed/stale", true), subframe}) {
    EXPECT_TRUE(t->handlePageAction(forged));
    EXPECT_TRUE(t->safety.interstitial);
  }
  // Nor does the page's own script following the link.
  evaluate(*t, "setTimeout(() => { location.href = document.getElementById('proceed').href; }, 1200); 1");
  runUntil([] { return false; }, 1800ms);
  EXPECT_EQ(t->webView->title(), "Privacy error");
  EXPECT_FALSE(server.wasRequested("/"));

  // The proceed control sits in the details section, so the test waits for it to open before
  // clicking it by its coordinates.
  clickOn(*t, "advanced");
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.getElementById('details').className") == Value("open"); }));
  clickOn(*t, "proceed");
  ASSERT_TRUE(shows(*t, "secure"));
  // Having proceeded, the tab still reports the certificate error and its fault, and no EV status.
  EXPECT_FALSE(t->showingError);
  Value info(t->securityInfo());
  EXPECT_EQ(info["level"], Value("certificateError"));
  EXPECT_EQ(info["certificateErrors"], Value(Value::Array{"authorityInvalid"}));
  EXPECT_EQ(info["isEV"], Value(false));

  // The exception covers this certificate: the site opens again without the page.
  auto again = tab(server.url("/"));
  ASSERT_TRUE(shows(*again, "secure"));
}

TEST_F(WebKitTabSecurityTest, AHostThatRequiresHTTPSNeverOffersProceedAndACraftedProceedDoesNothing) {
  webkit::testing::LoopbackServer server(leaf({}, false));
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>secure</title>"});
  WebKitCertificatePolicy& policy = WebKitHub::shared().certificates.policy(WebKitStores::ProfileStore{"strict"});
  // The policy belongs to the shared hub, so this entry outlives the test unless cleared at its
  // end.
  policy.transportSecurity["127.0.0.1"] = WebKitTransportSecurity{4e9, false, std::nullopt};
  auto t = tab(server.url("/"), "strict");
  ASSERT_TRUE(shows(*t, "Privacy error"));
  std::string page = body(*t);
  EXPECT_EQ(page.find("id=\"proceed\""), std::string::npos);
  EXPECT_NE(page.find("right now because the website uses HSTS."), std::string::npos);
  ASSERT_TRUE(t->safety.interstitial);
  EXPECT_FALSE(t->safety.interstitial->overridable);
  EXPECT_TRUE(t->handlePageAction(action("velto-page://page/proceed/" + t->safety.pageToken, true)));
  runUntil([] { return false; }, 500ms);
  EXPECT_FALSE(server.wasRequested("/"));
  EXPECT_TRUE(policy.exceptions.empty());
  policy.transportSecurity.clear();
}

// A page that raises a dialog a moment after being asked and shows its answer as its title.
constexpr const char* kDialogsPage = R"(<title>dialogs</title><script>
function ask(kind, text, fallback) {
  setTimeout(() => {
    const r = kind == 'alert' ? (alert(text), 'done') : kind == 'confirm' ? confirm(text) : prompt(text, fallback);
    window.answer = r;
    document.title = kind + ':' + JSON.stringify(r);
  }, 0);
  return 1;
}</script>)";

// The first pending alert among the window's modals, or nullptr when none is up.
std::shared_ptr<appkit::NSAlert> pendingAlert() {
  for (auto& modal : appkit::testing::pendingModals())
    if (auto alert = std::dynamic_pointer_cast<appkit::NSAlert>(modal)) return alert;
  return nullptr;
}

// Dialogs appear as alerts titled by the site's host. From the second dialog on they offer a box
// to stop further dialogs, which lasts until a reload.
TEST_F(WebKitTabSecurityTest, ScriptDialogsComeAsAlertsTheUserMayStopUntilTheNextPage) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, kDialogsPage});
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "dialogs"));
  // Runs the page's ask() and waits up to 5 s for an alert. It returns nullptr on timeout, hence
  // the ASSERTs after each call.
  auto raise = [&](const std::string& call) {
    evaluate(*t, call);
    std::shared_ptr<appkit::NSAlert> alert;
    runUntil([&] { return (alert = pendingAlert()) != nullptr; }, 5s);
    return alert;
  };
  // The page's first dialog offers no way to stop the page's dialogs.
  auto first = raise("ask('confirm', 'Go on?')");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->messageText, "127.0.0.1 says");
  EXPECT_EQ(first->informativeText, "Go on?");
  EXPECT_EQ(first->buttons(), (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_FALSE(first->showsSuppressionButton);
  // The first button is OK, so confirm resolves true and the page titles itself "confirm:true".
  first->answer(appkit::NSAlertFirstButtonReturn);
  ASSERT_TRUE(shows(*t, "confirm:true"));

  // The second does; a long default text is cut and OK answers the field's text.
  auto second = raise("ask('prompt', 'Name?', 'x'.repeat(3000))");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->showsSuppressionButton);
  EXPECT_EQ(second->suppressionButtonTitle, "Prevent this page from creating additional dialogs");
  ASSERT_TRUE(second->accessoryTextField);
  EXPECT_EQ(second->accessoryTextField->stringValue, std::string(1999, 'x') + "…");
  second->answer(appkit::NSAlertFirstButtonReturn);
  ASSERT_TRUE(runUntil([&] { return t->webView->title().rfind("prompt:", 0) == 0; }));
  EXPECT_EQ(evaluate(*t, "window.answer.length"), Value(2000.0));

  // Cancel answers nothing whatever was typed; the ticked box stops the page's later dialogs.
  auto third = raise("ask('prompt', 'Again?', '')");
  ASSERT_TRUE(third);
  // Typed text and the ticked box are set before answering Cancel. The prompt still returns null.
  third->accessoryTextField->stringValue = "typed";
  third->suppressed = true;
  third->answer(appkit::NSAlertSecondButtonReturn);
  ASSERT_TRUE(shows(*t, "prompt:null"));
  // With dialogs stopped, the next confirm resolves false at once and no alert is raised.
  evaluate(*t, "ask('confirm', 'More?')");
  ASSERT_TRUE(shows(*t, "confirm:false"));
  EXPECT_FALSE(pendingAlert());

  // A new page may ask again, from a first dialog; closing the tab ends the sheet on screen.
  t->webView->reload();
  ASSERT_TRUE(shows(*t, "dialogs"));
  auto fresh = raise("ask('confirm', 'Fresh?')");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->showsSuppressionButton);
  t->close();
  EXPECT_FALSE(fresh->isShowing());
  EXPECT_FALSE(pendingAlert());
}

// While hidden, confirm answers false and prompt answers null without asking. An alert returns at
// once, so the page isn't held, and shows once the tab is visible again.
TEST_F(WebKitTabSecurityTest, AHiddenTabAnswersConfirmationsNoAtOnceAndShowsItsAlertWhenSeen) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, kDialogsPage});
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "dialogs"));
  t->setVisible(false);
  evaluate(*t, "ask('confirm', 'Hidden?')");
  ASSERT_TRUE(shows(*t, "confirm:false"));
  evaluate(*t, "ask('prompt', 'Hidden?', 'a')");
  ASSERT_TRUE(shows(*t, "prompt:null"));
  // The page isn't held by the alert; it comes up once the tab is seen.
  evaluate(*t, "ask('alert', 'Later')");
  ASSERT_TRUE(shows(*t, "alert:\"done\""));
  EXPECT_FALSE(pendingAlert());
  t->setVisible(true);
  ASSERT_TRUE(runUntil([&] { return pendingAlert() != nullptr; }));
  EXPECT_EQ(pendingAlert()->informativeText, "Later");
  EXPECT_EQ(pendingAlert()->buttons(), std::vector<std::string>{"OK"});
  pendingAlert()->answer(appkit::NSAlertFirstButtonReturn);
}

// The accept list's types become the panel's allowed types, with other types still permitted.
// multiple enables multi-selection. The chosen URLs reach the input's change handler.
TEST_F(WebKitTabSecurityTest, AFileInputsPanelIsFilteredToTheTypesItAcceptsAndAnswersTheChosenFiles) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, R"(<title>upload</title><body style="margin:0">
<input id="typed" type="file" multiple accept="image/*,application/pdf,.pdf" style="width:300px;height:60px">
<input id="any" type="file" style="width:300px;height:60px"><script>
for (const id of ['typed', 'any'])
  document.getElementById(id).onchange = (e) =>
      document.title = id + ':' + [...e.target.files].map(f => f.name).join(',');
</script>)"});
  // Three small files named by their own names, passed to panels as file URLs.
  std::vector<std::string> urls;
  for (const char* name : {"a.png", "b.pdf", "c.png"}) {
    std::ofstream(folder_ / name) << name;
    urls.push_back(velto::strings::fileURL((folder_ / name).string()));
  }
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "upload"));
  // The user's click opens the input's panel; the test answers it as the user would.
  auto open = [&](const std::string& id) {
    clickOn(*t, id);
    std::shared_ptr<appkit::NSOpenPanel> panel;
    runUntil([&] {
      for (auto& modal : appkit::testing::pendingModals())
        if (auto p = std::dynamic_pointer_cast<appkit::NSOpenPanel>(modal)) panel = p;
      return panel != nullptr;
    }, 5s);
    return panel;
  };
  auto typed = open("typed");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->allowedContentTypes, (std::vector<std::string>{"image/*", "application/pdf"}));
  EXPECT_TRUE(typed->allowsOtherFileTypes);
  EXPECT_TRUE(typed->allowsMultipleSelection);
  typed->URLs = urls;
  typed->answer(appkit::NSModalResponseOK);
  ASSERT_TRUE(shows(*t, "typed:a.png,b.pdf,c.png"));

  // An input without accept shows every file; cancelling chooses nothing.
  auto any = open("any");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->allowedContentTypes.empty());
  EXPECT_FALSE(any->allowsMultipleSelection);
  any->URLs = {urls[1]};
  any->answer(appkit::NSModalResponseOK);
  ASSERT_TRUE(shows(*t, "any:b.pdf"));
  auto cancelled = open("typed");
  ASSERT_TRUE(cancelled);
  cancelled->URLs = urls;
  // Cancel fires no change event, so the title keeps the last choice.
  cancelled->answer(appkit::NSModalResponseCancel);
  runUntil([] { return false; }, 500ms);
  EXPECT_EQ(t->webView->title(), "any:b.pdf");
}

// Basic authentication raises a "Sign in" alert naming the site's authority and warning about
// plain HTTP. The typed user name and password then load the page.
TEST_F(WebKitTabSecurityTest, ASignInPromptShowsTheSitesAuthorityAndTheAnswerLoadsThePage) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>members</title>"});
  // The credentials hold a colon inside the password. The alert's answer of "ann" and "se:cret"
  // must be accepted, so the split happens at the first colon.
  server.requireBasic("/", "Club", "ann:se:cret");
  auto t = tab(server.url("/"));
  std::shared_ptr<appkit::NSAlert> alert;
  ASSERT_TRUE(runUntil([&] {
    for (auto& modal : appkit::testing::pendingModals())
      if (auto a = std::dynamic_pointer_cast<appkit::NSAlert>(modal)) alert = a;
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->messageText, "Sign in");
  EXPECT_EQ(alert->informativeText, "http://127.0.0.1:" + std::to_string(server.port()) +
                                        " requires a username and password\nYour connection to this site is not private");
  alert->accessoryTextField->stringValue = "ann";
  alert->accessorySecureTextField->stringValue = "se:cret";
  alert->answer(appkit::NSAlertFirstButtonReturn);
  ASSERT_TRUE(shows(*t, "members"));
}

// sameAuthority compares scheme, host without regard to case, and effective port, taking 0 as the
// scheme's default. authority() omits default ports, while a proxy shows as host:port without a
// scheme.
TEST(WebKitAuthorityTest, TheOriginRuleAndTheShownAuthorityFollowDefaultPorts) {
  using webkit::URLProtectionSpace;
  struct Case {
    URLProtectionSpace space;
    std::string url;
    bool same;
    std::string shown;
  } cases[] = {
      {{"http", "site.test", 8080}, "http://site.test:8080/a", true, "http://site.test:8080"},
      {{"http", "Site.Test", 80}, "http://site.test/", true, "http://site.test"},
      {{"https", "site.test", 0}, "https://site.test/", true, "https://site.test"},
      {{"https", "site.test", 443}, "https://site.test:8443/", false, "https://site.test"},
      {{"https", "site.test", 443}, "http://site.test/", false, "https://site.test"},
      {{"http", "cdn.test", 80}, "http://site.test/", false, "http://cdn.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebKitTab::sameAuthority(c.space, c.url), c.same) << c.url;
    EXPECT_EQ(WebKitTab::authority(c.space), c.shown);
  }
  URLProtectionSpace proxy{"http", "proxy.test", 3128};
  proxy.isProxy = true;
  EXPECT_EQ(WebKitTab::authority(proxy), "proxy.test:3128");
}

// A host on the strict list gets a "Page blocked" page under its own URL. A script following its
// proceed link loads nothing, while the user's click loads the page and lets later tabs in the
// same store through.
TEST_F(WebKitTabSecurityTest, AStrictlyBlockedPageOpensOnlyByTheUsersClickOnProceed) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>tracker</title>"});
  // TearDown clears this shared list.
  WebKitContentBlocker::shared().userFilters.strictHosts = {"127.0.0.1"};
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "Page blocked"));
  EXPECT_EQ(t->webView->URL(), server.url("/"));
  EXPECT_NE(body(*t).find(server.url("/")), std::string::npos);
  // The page's own script following "Proceed" is no pass.
  evaluate(*t, "setTimeout(() => { location.href = document.getElementById('proceed').href; }, 1200); 1");
  runUntil([] { return false; }, 1800ms);
  EXPECT_EQ(t->webView->title(), "Page blocked");
  EXPECT_FALSE(server.wasRequested("/"));
  clickOn(*t, "proceed");
  ASSERT_TRUE(shows(*t, "tracker"));
  // The pass holds for the store.
  auto again = tab(server.url("/"));
  ASSERT_TRUE(shows(*again, "tracker"));
}

// A script's window.open without a gesture is blocked and reported with an id, URL and origin.
// openBlocked opens it once with a gesture and lets the site open later popups itself.
TEST_F(WebKitTabSecurityTest, APopupWithoutTheUsersGestureFollowsTheSitesRule) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}},
                     "<title>opener</title><script>setTimeout(() => window.open('/popup'), 1200)</script>"});
  server.serve("/popup", {200, {{"Content-Type", "text/html"}}, "<title>popup</title>"});
  const std::string profile = "incognito-popups";
  // Sets up the session store for the profile's base before the tab is made.
  WebKitHub::shared().stores.session(VeltoHost::baseProfileOf(profile));
  auto t = tab(server.url("/"), profile);
  // The page's script opens the popup 1200 ms after loading, with no gesture.
  ASSERT_TRUE(runUntil([&] { return events(*t).last("popupBlocked") != nullptr; }));
  Value blocked = *events(*t).last("popupBlocked");
  EXPECT_EQ(blocked["id"], Value("1"));
  EXPECT_EQ(blocked["url"], Value(server.url("/popup")));
  EXPECT_EQ(blocked["origin"], Value("http://127.0.0.1:" + std::to_string(server.port())));
  EXPECT_FALSE(events(*t).last("openWindow"));

  // The UI opens it once, and allows the site from then on.
  t->openBlocked("1", true);
  ASSERT_TRUE(events(*t).last("openWindow"));
  EXPECT_EQ((*events(*t).last("openWindow"))["userGesture"], Value(true));
  EXPECT_FALSE((*events(*t).last("openWindow"))["adoptId"].isString());
  t->reload();
  // A later openWindow exists from the step before. The wait is for the reloaded page's own popup,
  // which comes with an adoptId, no gesture and a foreground disposition.
  ASSERT_TRUE(runUntil([&] { return (*events(*t).last("openWindow"))["adoptId"].isString(); }, 10s));
  const Value& opened = *events(*t).last("openWindow");
  EXPECT_EQ(opened["userGesture"], Value(false));
  EXPECT_EQ(opened["disposition"], Value("foreground"));
  size_t blockedCount = 0;
  // Exactly one popupBlocked across the whole test shows the reloaded page's popup was allowed
  // rather than blocked again.
  for (const auto& [name, payload] : events(*t).seen) blockedCount += name == "popupBlocked";
  EXPECT_EQ(blockedCount, 1u);
}

// Two servers on different ports are two origins, and only the second gets cookie and clipboard
// blocks. Its page keeps no cookie, cannot read the clipboard, and is the only one with an
// attached rule list.
TEST_F(WebKitTabSecurityTest, ASiteWhoseCookiesAndClipboardAreBlockedKeepsNoCookieAndCannotReadTheClipboard) {
  webkit::testing::LoopbackServer allowed, blocked;
  const char* page = R"(<title>site</title><script>
navigator.clipboard.readText().then(() => document.title = 'read', e => document.title = e.name + ': ' + e.message);
</script>)";
  allowed.serve("/", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "seen=1"}}, page});
  blocked.serve("/", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "kept=1"}}, page});
  const std::string profile = "incognito-rules";
  WebKitHub::shared().stores.session(VeltoHost::baseProfileOf(profile));
  std::string origin = "http://127.0.0.1:" + std::to_string(blocked.port());
  WebKitHub::shared().permissions().setSiteRule(profile, origin, "cookies", "block");
  WebKitHub::shared().permissions().setSiteRule(profile, origin, "clipboard", "block");

  auto t = tab(allowed.url("/"), profile);
  // Waits until the page's clipboard callback has retitled the page from "site".
  ASSERT_TRUE(runUntil([&] { return t->webView && t->webView->title() != "site" && !t->webView->title().empty(); }));
  EXPECT_NE(t->webView->title(), "NotAllowedError: Read permission denied.");
  EXPECT_EQ(evaluate(*t, "document.cookie"), Value("seen=1"));

  webkit::URLRequest request;
  request.url = blocked.url("/");
  t->webView->loadRequest(request);
  ASSERT_TRUE(shows(*t, "NotAllowedError: Read permission denied."));
  EXPECT_EQ(evaluate(*t, "document.cookie.includes('kept=1')"), Value(false));
  auto& controller = *t->webView->configuration()->userContentController;
  // One rule list is attached for the blocked origin. It is compiled under the XDG_CACHE_HOME
  // folder set in SetUp and named by the origin's identifier.
  ASSERT_EQ(WebKitSiteRules::shared().attached(controller).size(), 1u);
  EXPECT_EQ(WebKitSiteRules::folder(), (folder_ / "cache" / "VeltoSiteRules").string());
  EXPECT_FALSE(fs::is_empty(WebKitSiteRules::folder()));
  EXPECT_EQ(WebKitSiteRules::shared().attached(controller)[0]->identifier(), WebKitSiteRules::identifier(origin));

  // Back on the allowed site the block and the guard are gone, other scripts kept.
  request.url = allowed.url("/");
  t->webView->loadRequest(request);
  // Waits for the allowed page's clipboard callback to retitle it after loading.
  ASSERT_TRUE(runUntil([&] { return t->webView->title() != "NotAllowedError: Read permission denied." &&
                                    t->webView->title() != "site" && !t->webView->isLoading(); }));
  EXPECT_NE(t->webView->title(), "NotAllowedError: Read permission denied.");
  // Leaving the blocked origin detaches its rules and removes the clipboard guard script, while
  // the controller keeps its other user scripts.
  EXPECT_TRUE(WebKitSiteRules::shared().attached(controller).empty());
  EXPECT_FALSE(controller.userScripts().empty());
  for (const auto& script : controller.userScripts()) EXPECT_NE(script.source, WebKitSiteRules::clipboardGuardSource());
}

// Script and image blocks set for one origin stop that origin's own script and image request. The
// app's evaluateJavaScript still runs there, and the other server's pages are unaffected.
TEST_F(WebKitTabSecurityTest, ASitesScriptAndImageBlocksHoldForItsOwnPagesAlone) {
  webkit::testing::LoopbackServer allowed, blocked;
  const char* page = "<title>static</title><img src='/pic.png'><script>document.title = 'scripted'</script>";
  for (auto* server : {&allowed, &blocked}) {
    server->serve("/", {200, {{"Content-Type", "text/html"}}, page});
    server->serve("/pic.png", {404, {{"Content-Type", "text/plain"}}, "none"});
  }
  const std::string profile = "incognito-scripts";
  WebKitHub::shared().stores.session(VeltoHost::baseProfileOf(profile));
  std::string origin = "http://127.0.0.1:" + std::to_string(blocked.port());
  WebKitHub::shared().permissions().setSiteRule(profile, origin, "javascript", "block");
  WebKitHub::shared().permissions().setSiteRule(profile, origin, "images", "block");

  auto t = tab(allowed.url("/"), profile);
  ASSERT_TRUE(shows(*t, "scripted"));
  // The allowed page fetches its image even though the server answers 404.
  EXPECT_TRUE(runUntil([&] { return allowed.wasRequested("/pic.png"); }, 5s));
  webkit::URLRequest request;
  request.url = blocked.url("/");
  t->webView->loadRequest(request);
  ASSERT_TRUE(shows(*t, "static")) << "the page's own script never ran: " << t->webView->title();
  EXPECT_EQ(evaluate(*t, "document.images.length"), Value(1)) << "the app's scripts still run";
  EXPECT_FALSE(blocked.wasRequested("/pic.png"));

  // The next site's navigation runs its scripts again.
  request.url = allowed.url("/");
  t->webView->loadRequest(request);
  EXPECT_TRUE(shows(*t, "scripted"));
}

// Printing writes a PDF to the path the panel answers. Saving replaces an existing file with an
// archive and leaves no ".velto-saving" file in the folder. The archive reopens from its file URL
// with the page's text.
TEST_F(WebKitTabSecurityTest, APagePrintsToAPDFAndSavesAsAnArchiveThatOpensAgain) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>Notes</title><p>kept words</p>"});
  auto t = tab(server.url("/"));
  ASSERT_TRUE(shows(*t, "Notes"));

  fs::path pdf = folder_ / "notes.pdf";
  // Queues the answer for the next modal panel: OK with the target file URL.
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"file://" + pdf.string()}});
  t->print();
  ASSERT_TRUE(runUntil([&] { return fs::exists(pdf) && fs::file_size(pdf) > 100; }, 30s));

  fs::path saved = folder_ / "notes.mhtml";
  // A short existing file, so the wait for more than 100 bytes shows it was replaced.
  std::ofstream(saved) << "older";
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"file://" + saved.string()}});
  t->runPageCommand("savePage");
  ASSERT_TRUE(runUntil([&] { return fs::file_size(saved) > 100; }));
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_NE(entry.path().extension(), ".velto-saving") << entry.path();
  auto reopened = tab("file://" + saved.string());
  ASSERT_TRUE(shows(*reopened, "Notes"));
  EXPECT_NE(body(*reopened).find("kept words"), std::string::npos);
}

// writeSavedPage fails both when a folder stands at the target and when there is no content.
// Neither failure leaves a stray file, and each call sends one counted event, failures and the
// success alike.
TEST(WebKitSavedPageTest, AFailedSaveLeavesNoHiddenFileAndCountsTheFailure) {
  // A plain TEST has no fixture, so it adopts the main thread itself.
  dispatch::adoptMainThread();
  // The process id keeps the folder apart from other test runs.
  fs::path folder = fs::temp_directory_path() / ("velto-saved-" + std::to_string(::getpid()));
  fs::create_directories(folder / "taken");
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  std::vector<std::string> counted;
  // Records only each event's name, in call order.
  VeltoEvents::setSender([&](const std::string&, const Value& data) { counted.push_back(data["name"].asString()); },
                         "webKit");
  // A folder stands where the page should go: the move fails.
  EXPECT_FALSE(WebKitTab::writeSavedPage(std::string("<p>x</p>"), (folder / "taken").string(), "", "", stamp));
  EXPECT_FALSE(WebKitTab::writeSavedPage(std::nullopt, (folder / "page.html").string(), "", "", stamp));
  EXPECT_TRUE(WebKitTab::writeSavedPage(std::string("<p>y</p>"), (folder / "page.html").string(), "", "", stamp));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the saved page and the blocking folder remain.
  EXPECT_EQ(names, (std::vector<std::string>{"page.html", "taken"}));
  EXPECT_EQ(counted, (std::vector<std::string>{"savePageFailure", "savePageFailure", "savePage"}));
  // Resets the sender so later tests send no events into this test's vector.
  VeltoEvents::setSender(nullptr, "webKit");
  fs::remove_all(folder);
}

}  // namespace
