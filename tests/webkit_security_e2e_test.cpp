// The WebKit tab's security and site UI end to end: a bundle run by the browser program mounts the
// VeltoWebKit view on pages of loopback servers (the page-menu bundle runs on the program with
// the test-only modules of ui_probe.cpp, for its right clicks and the dump's size).
// Certificates: the program runs with a private authority added to the system's certificate
// store (bubblewrap binds the bundle over the system's file for this run alone): a certificate it
// signed shows its security info; a self-signed and an expired one show their error pages, and
// "Proceed" opens the site for a click with the user's gesture (the app's own, here), never for
// the page's own script. (Real clicks through the window: webkit_tab_security_test.cpp.) Sign-in: a
// Basic page prompts and loads with the answer (a test instance answers prompts from a file).
// A page prints to a PDF (rendered with pdftoppm), is saved and opens again, and a popup the page
// opens by itself is blocked until the site's rule allows popups. The page context menu of a test
// instance: a right-click on a link performs the item the pick file names ("New Window" in a
// submenu), and one on empty page space leaves the page's menu in the dump. A page's app badge,
// hovered link (with the status bubble's distance from the tab's bottom) and selection reach the UI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/json.h"
#include "platform/security/trust_testing.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using security::testing::CertificateRequest;
using security::testing::makeCertificate;
using ::testing::HasSubstr;

// Shared by the bundles: a page view on the whole window, its events logged and awaited.
const char* kPrelude = R"(
  const PAGE = 2;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const waiters = [];
  const next = (pred) => new Promise((resolve) => waiters.push({ pred, resolve }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const command = (name, args) => UIManager.dispatchViewManagerCommand(PAGE, name, args || []);
  const evaluate = (script) => command('evaluate', [script]);
  const loaded = (title) => next((name, data) => name === 'navigation' && data.title === title && !data.isLoading);
  const mount = (url, events) => new Promise((resolve) => {
    AppRegistry.registerRunnable('main', ({ rootTag }) => {
      UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
        url, profile: '', tabId: 'wk-security', pageEvents: events,
        style: { left: 0, top: 0, width: 800, height: 700 },
        onPageEvent: (event) => {
          const { name, data } = event.nativeEvent;
          for (const w of [...waiters]) if (w.pred(name, data)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(data); }
        },
      });
      UIManager.setChildren(rootTag, [PAGE]);
      resolve();
    });
  });
  // The browser window the bundle runs in, opened as the UI opens one; answers its number.
  const openWindow = async (id) => {
    NativeModules.VeltoAppWindows.openWindow(id, { kind: 'browser', focus: true });
    for (let i = 0; i < 400; ++i) {
      const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
      if (listed.length > 0) return listed[0].window;
      await sleep(25);
    }
    fail('no window opened');
  };
  const fileExists = (path) => NativeModules.VeltoSystem.fileExists(path);
  const pageText = () => evaluate(`post('result', document.title + ' | ' + document.querySelector('.code').textContent + ' | ' + document.getElementById('details').textContent)`);
  setTimeout(() => fail('timed out'), 90000);
)";

// "@GOOD@", "@SELF@", "@EXPIRED@": the three sites' pages.
const char* kCertificates = R"(
  (async () => {
    const shown = mount('@GOOD@', ['navigation', 'security']);
    await openWindow('webkit-window');
    await shown;
    await loaded('good');
    const info = await command('getSecurityInfo');
    console.log('good: ' + info.level + ', errors ' + JSON.stringify(info.certificateErrors) + ', subject ' +
                info.certificate.subject.commonName + ', issuer ' + info.certificate.issuer.commonName);
    for (const [what, url] of [['self-signed', '@SELF@'], ['expired', '@EXPIRED@']]) {
      command('loadUrl', [url, true]);
      const security = await next((name, data) => name === 'security' && data.level === 'certificateError' && data.url === url);
      await loaded('Privacy error');
      console.log(what + ': ' + security.level + ' ' + JSON.stringify(security.certificateErrors));
      console.log(what + ' page: ' + await pageText());
    }
    // The page's own script following "Proceed" stays on the error page.
    await evaluate(`setTimeout(() => { location.href = document.getElementById('proceed').href; }, 1500); post('result', 'set')`);
    await sleep(2500);
    console.log('after the script: ' + await evaluate(`post('result', document.title)`));
    // The app's own click on "Proceed" (WebKit counts the app's scripts as the user's gesture).
    const arrived = loaded('expired site');
    await evaluate(`document.getElementById('proceed').click(); post('result', 'clicked')`);
    await arrived;
    const after = await command('getSecurityInfo');
    console.log('after the click: ' + after.level + ' ' + JSON.stringify(after.certificateErrors));
    __platform.exit(0);
  })().catch((e) => fail(e.message));
)";

// "@AUTH@", "@PRINT@", "@POPUP@", "@PDF@", "@SAVED@", "@ORIGIN@".
const char* kSiteUI = R"(
  (async () => {
    const shown = mount('@AUTH@', ['navigation', 'openWindow', 'popupBlocked']);
    await openWindow('webkit-window');
    await shown;
    await loaded('members');
    console.log('signed in');

    command('loadUrl', ['@PRINT@', true]);
    await loaded('Printable');
    command('print');
    for (let i = 0; i < 100 && !(await fileExists('@PDF@')); i++) await sleep(100);
    console.log('printed ' + (await fileExists('@PDF@')));
    await sleep(1000);  // the test names the next panel's answer
    command('runPageCommand', ['savePage']);
    for (let i = 0; i < 100 && !(await fileExists('@SAVED@')); i++) await sleep(100);
    command('loadUrl', ['file://@SAVED@', true]);
    await loaded('Printable');
    console.log('reopened: ' + await evaluate(`post('result', document.body.textContent)`));

    command('loadUrl', ['@POPUP@', true]);
    const blocked = await next((name) => name === 'popupBlocked');
    console.log('popup blocked: ' + blocked.id + ' ' + blocked.url + ' from ' + blocked.origin);
    await NativeModules.VeltoSites.call('setSetting', '',
        JSON.stringify({ engine: 'webkit', origin: '@ORIGIN@', type: 'popups', value: 'allow' }));
    command('reload');
    const opened = await next((name, data) => name === 'openWindow' && data.adoptId);
    console.log('popup opened: ' + opened.url + ' gesture ' + opened.userGesture);
    __platform.exit(0);
  })().catch((e) => fail(e.message));
)";

// "@PAGE@", "@DUMP@".
const char* kContextMenu = R"(
  (async () => {
    const shown = mount('@PAGE@', ['navigation', 'openWindow']);
    const win = await openWindow('webkit-window');
    await shown;
    await loaded('menu page');
    const opened = next((name) => name === 'openWindow');
    await NativeModules.VeltoProbe.rightClick(win, 40, 40);
    const o = await opened;
    console.log('picked: ' + o.url + ' ' + o.disposition + ' gesture ' + o.userGesture);
    const before = await NativeModules.VeltoProbe.fileSize('@DUMP@');
    await NativeModules.VeltoProbe.rightClick(win, 400, 400);
    for (let i = 0; i < 100 && (await NativeModules.VeltoProbe.fileSize('@DUMP@')) === before; i++) await sleep(100);
    console.log('dumped again ' + ((await NativeModules.VeltoProbe.fileSize('@DUMP@')) !== before));
    __platform.exit(0);
  })().catch((e) => fail(e.message));
)";

// "@SITE@": the page script's site messages, as the UI's events.
const char* kSiteMessages = R"(
  (async () => {
    const shown = mount('@SITE@', ['navigation', 'status', 'appBadge', 'selection']);
    await openWindow('webkit-window');
    await shown;
    const badge = next((name) => name === 'appBadge');
    await loaded('site messages');
    const b = await badge;
    console.log('badge: ' + JSON.stringify(b));
    // The pointer over the link a quarter down the page: the bubble's distance from the bottom.
    const status = next((name, data) => name === 'status' && data.text);
    await evaluate(`document.getElementById('link').dispatchEvent(new MouseEvent('mouseover', {bubbles: true, clientY: 175})); post('result', 'hovered')`);
    const s = await status;
    console.log('status: ' + s.text + ' from bottom ' + s.fromBottom);
    // Words selected with the mouse: the selection's text and box.
    const selection = next((name, data) => name === 'selection' && data.selection);
    await evaluate(`const range = document.createRange(); range.selectNodeContents(document.getElementById('words'));
      getSelection().removeAllRanges(); getSelection().addRange(range);
      for (const type of ['mousedown', 'mouseup']) document.body.dispatchEvent(new MouseEvent(type, {bubbles: true, button: 0}));
      post('result', 'selected')`);
    const picked = (await selection).selection;
    console.log('selection: ' + picked.text + ' boxed ' + (picked.rect.width > 0 && picked.rect.height > 0));
    __platform.exit(0);
  })().catch((e) => fail(e.message));
)";

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class WebKitSecurityE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-security");
    ASSERT_FALSE(scratch_.empty());
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
    env_ = {{"DISPLAY", display}, {"TMPDIR", scratch_.string()}};
    if (const char* auth = std::getenv("XAUTHORITY")) env_["XAUTHORITY"] = auth;
  }
  void TearDown() override { fs::remove_all(scratch_); }
  void writeBundle(const std::string& body, const std::map<std::string, std::string>& values) {
    std::ofstream(scratch_ / "bundle.js") << kPrelude << replaced(body, values);
  }
  fs::path scratch_;
  std::map<std::string, std::string> env_;
};

TEST_F(WebKitSecurityE2E, AGoodCertificateShowsItsInfoAndFaultyOnesTheirPagesWhichOnlyAGestureGetsPast) {
  CertificateRequest ca;
  ca.commonName = "Velto E2E Authority";
  ca.alternativeNames = {};
  ca.authority = true;
  auto authority = makeCertificate(ca);
  CertificateRequest expired;
  expired.validFromSeconds = -30 * 86400;
  expired.validUntilSeconds = -3 * 86400 - 3600;
  webkit::testing::LoopbackServer good(makeCertificate({}, &authority), {authority.certificatePEM});
  webkit::testing::LoopbackServer self(makeCertificate({}));
  webkit::testing::LoopbackServer old(makeCertificate(expired, &authority), {authority.certificatePEM});
  good.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>good</title>"});
  self.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>self site</title>"});
  old.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>expired site</title>"});
  // The system's store with the private authority added, for this run of the program alone.
  fs::path store = scratch_ / "ca-certificates.crt";
  std::ofstream(store) << velto_tests::readFile("/etc/ssl/certs/ca-certificates.crt") << authority.certificatePEM;
  writeBundle(kCertificates, {{"@GOOD@", good.url("/")}, {"@SELF@", self.url("/")}, {"@EXPIRED@", old.url("/")}});

  velto_tests::Outcome outcome = velto_tests::runProgram(
      "/usr/bin/bwrap",
      {"--dev-bind", "/", "/", "--ro-bind", store.string(), "/etc/ssl/certs/ca-certificates.crt", VELTO_PROGRAM},
      velto_tests::BackgroundInstanceEnv(scratch_, env_), scratch_, std::chrono::seconds(120));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("good: secure, errors [], subject 127.0.0.1, issuer Velto E2E Authority\n"));
  EXPECT_THAT(outcome.out, HasSubstr("self-signed: certificateError [\"authorityInvalid\"]\n"));
  EXPECT_THAT(outcome.out, HasSubstr("self-signed page: Privacy error | NET::ERR_CERT_AUTHORITY_INVALID | This server "
                                     "could not prove that it is 127.0.0.1; its security certificate is not trusted by "
                                     "your computer's operating system."));
  EXPECT_THAT(outcome.out, HasSubstr("expired: certificateError [\"dateInvalid\"]\n"));
  EXPECT_THAT(outcome.out, HasSubstr("expired page: Privacy error | NET::ERR_CERT_DATE_INVALID | This server could "
                                     "not prove that it is 127.0.0.1; its security certificate expired 3 days ago."));
  EXPECT_THAT(outcome.out, HasSubstr("Proceed to 127.0.0.1 (unsafe)"));
  EXPECT_THAT(outcome.out, HasSubstr("after the script: Privacy error\n"));
  EXPECT_THAT(outcome.out, HasSubstr("after the click: certificateError [\"dateInvalid\"]\n"));
  EXPECT_FALSE(self.wasRequested("/"));
  EXPECT_TRUE(old.wasRequested("/"));
}

TEST_F(WebKitSecurityE2E, ASignInPromptIsAnsweredAPagePrintsAndIsSavedAndAPopupFollowsTheSitesRule) {
  webkit::testing::LoopbackServer server;
  server.serve("/members", {200, {{"Content-Type", "text/html"}}, "<title>members</title>"});
  server.requireBasic("/members", "Club", "ann:pa:ss");
  server.serve("/print", {200, {{"Content-Type", "text/html"}},
                          "<title>Printable</title><h1>Printed words</h1><p>stay on paper</p>"});
  server.serve("/popup", {200, {{"Content-Type", "text/html"}},
                          "<title>opener</title><script>setTimeout(() => window.open('/other'), 1200)</script>"});
  server.serve("/other", {200, {{"Content-Type", "text/html"}}, "<title>other</title>"});
  fs::path pdf = scratch_ / "page.pdf";
  fs::path saved = scratch_ / "page.mhtml";
  // The test instance's answers: the sign-in prompt's, then the print and save panels' (one-shot
  // files the program takes in turn).
  std::ofstream(scratch_ / "data" / "dialog.json.pick") << "ann:pa:ss\n";
  std::string origin = server.url("");
  writeBundle(kSiteUI, {{"@AUTH@", server.url("/members")}, {"@PRINT@", server.url("/print")},
                        {"@POPUP@", server.url("/popup")}, {"@PDF@", pdf.string()}, {"@SAVED@", saved.string()},
                        {"@ORIGIN@", origin}});
  std::map<std::string, std::string> env = env_;
  env["VELTO_TEST"] = "appDialog";
  pid_t pid = velto_tests::startProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, env), scratch_);
  // Each panel takes the answer file that is there when it asks: the PDF's first, then the page's.
  for (int i = 0; i < 600 && !fs::exists(pdf); ++i) {
    if (!fs::exists(scratch_ / "data" / "file-chooser.txt")) std::ofstream(scratch_ / "data" / "file-chooser.txt") << pdf.string() << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fs::remove(scratch_ / "data" / "file-chooser.txt");
  std::ofstream(scratch_ / "data" / "file-chooser.txt") << saved.string() << "\n";
  velto_tests::Outcome outcome = velto_tests::waitForProgram(pid, scratch_, "", std::chrono::seconds(120));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("signed in\n"));
  EXPECT_THAT(velto_tests::readFile(scratch_ / "data" / "dialog.json"), HasSubstr("\"kind\": \"auth\""));
  EXPECT_THAT(outcome.out, HasSubstr("printed true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("reopened: Printed wordsstay on paper"));
  EXPECT_THAT(outcome.out, HasSubstr("popup blocked: 1 " + server.url("/other") + " from " + origin + "\n"));
  EXPECT_THAT(outcome.out, HasSubstr("popup opened: " + server.url("/other") + " gesture false\n"));
  EXPECT_THAT(outcome.err + velto_tests::readFile(scratch_ / "system.log"),
              HasSubstr("[webkit] print panel (background mode, not shown)"));

  // The PDF renders: pdftoppm makes a picture of its first page.
  std::string command = "pdftoppm -png -r 30 -f 1 -l 1 '" + pdf.string() + "' '" + (scratch_ / "page").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  bool rendered = false;
  for (const auto& entry : fs::directory_iterator(scratch_))
    rendered = rendered || (entry.path().extension() == ".png" && fs::file_size(entry.path()) > 100);
  EXPECT_TRUE(rendered);
}

TEST_F(WebKitSecurityE2E, ATestInstancesPageMenuIsDumpedAndItsPickedItemActs) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}},
                     "<title>menu page</title><body style='margin:0'><a href='/next' style='display:block;width:300px;"
                     "height:100px;background:#ccd'>Next page</a></body>"});
  fs::path dump = scratch_ / "data" / "context-menu.json";
  std::ofstream(dump.string() + ".pick") << "  New Window\tignored\n";
  writeBundle(kContextMenu, {{"@PAGE@", server.url("/")}, {"@DUMP@", dump.string()}});
  std::map<std::string, std::string> env = env_;
  env["VELTO_TEST"] = "contextMenu";
  // The program with the probe's modules: its right clicks and the size of the dump it rewrites.
  velto_tests::Outcome outcome = velto_tests::runProgram(VELTO_UI_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch_, env),
                                                         scratch_, std::chrono::seconds(120));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("picked: " + server.url("/next") + " window gesture true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("dumped again true\n"));
  EXPECT_THAT(outcome.err + velto_tests::readFile(scratch_ / "system.log"), HasSubstr("[webkit] context menu pick: New Window"));
  EXPECT_FALSE(fs::exists(dump.string() + ".pick")) << "the pick is taken by the first menu";

  // The last menu, on empty page space: the page's items, none of them performed.
  auto parsed = velto::parseJSON(velto_tests::readFile(dump));
  ASSERT_TRUE(parsed.ok());
  const velto::Value& menu = parsed.value();
  EXPECT_EQ(menu["url"], velto::Value(server.url("/")));
  EXPECT_EQ(menu["link"], velto::Value(""));
  std::vector<std::string> labels;
  for (const auto& item : menu["items"].asArray()) labels.push_back(item["label"].asString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Back", "Forward", "Reload", "", "Save As\u2026", "Print\u2026", "Share\u2026", "",
                                              "View Page Source", "Inspect"}));
  EXPECT_EQ(menu["items"].asArray()[0], velto::Value(velto::Value::Object{{"id", 0}, {"label", "Back"}, {"enabled", false}, {"type", 1}, {"visible", true}}));
  EXPECT_EQ(menu["items"].asArray()[3]["type"], velto::Value(4));
}

TEST_F(WebKitSecurityE2E, ThePagesBadgeHoveredLinkAndSelectionReachTheUI) {
  webkit::testing::LoopbackServer server;
  server.serve("/", {200, {{"Content-Type", "text/html"}},
                     "<title>site messages</title><body style='margin:0'>"
                     "<a id='link' href='/next' style='display:block;height:100px'>Next page</a>"
                     "<p id='words'>Chosen words</p>"
                     "<script>setTimeout(() => navigator.setAppBadge(3.7), 300)</script></body>"});
  writeBundle(kSiteMessages, {{"@SITE@", server.url("/")}});
  velto_tests::Outcome outcome = velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, env_),
                                                         scratch_, std::chrono::seconds(120));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("badge: {\"origin\":\"" + server.url("") + "\",\"count\":3,\"flag\":false}\n"));
  // 175 of 700 points down: three quarters of the tab's height lie below.
  EXPECT_THAT(outcome.out, HasSubstr("status: " + server.url("/next") + " from bottom 525\n"));
  EXPECT_THAT(outcome.out, HasSubstr("selection: Chosen words boxed true\n"));
}

}  // namespace
