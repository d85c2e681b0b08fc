// WebKit site data as the running program reaches it: a bundle opens a loopback page in a
// WebKit page of a profile (a test-instance page, owned as a WebKit tab owns its page), answers
// the notification permission prompt the page raises, hands the notification the page then shows
// to the desktop (the private notification daemon of scripts/with-notification-service), and
// reads the page's cookies and local storage through VeltoWebKit. A second run on the same data
// folder still finds them; a private session's cookies and storage are gone once it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/notifications/notifications_test_support.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using notifications::testing::daemonControl;
using ::testing::HasSubstr;

// Shared by both runs: helpers, and the answers to the page's prompts and notifications.
const char* kPrelude = R"(
  const wk = NativeModules.VeltoWebKit, perms = NativeModules.VeltoPermissions, notes = NativeModules.VeltoNotifications;
  const call = async (module, name, profile, args) => {
    const text = await module.call(name, profile, JSON.stringify(args || {}));
    return text === undefined || text === '' ? null : JSON.parse(text);
  };
  const out = [];
  const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
  const waiting = {};
  const next = (tabId, event) => new Promise(resolve => { waiting[tabId + ' ' + event] = resolve; });
  new NativeEventEmitter(wk).addListener('webKit', async (e) => {
    if (e.name !== 'webKit.devPage') return;
    const { tabId, event, payload } = e.data;
    if (event === 'notification') {
      const posted = await notes.postNotification({ id: payload.id, title: payload.title, body: payload.body, tabId });
      out.push('notification ' + payload.title + ' from ' + (payload.origin === ORIGIN) + ', ' + payload.id.slice(0, 4) +
               ' posted ' + (posted.id === payload.id));
    }
    const resolve = waiting[tabId + ' ' + event];
    if (resolve) { delete waiting[tabId + ' ' + event]; resolve(payload); }
  });
  new NativeEventEmitter(perms).addListener('permissions', async (e) => {
    if (e.name !== 'permissions.requested') return;
    out.push('asked ' + e.data.permissions.join(',') + ' for ' + (e.data.origin === ORIGIN));
    await call(perms, 'resolve', '', { id: e.data.id, result: 'accept', remember: true });
  });
  const open = async (profile, path) => {
    const id = await call(wk, 'devOpenPage', profile, { url: ORIGIN + path });
    return { id, loaded: next(id, 'loaded'), notified: next(id, 'notification') };
  };
  const siteData = async () => {
    const read = await call(wk, 'readSiteData', '', { domains: ['127.0.0.1'], origins: [ORIGIN] });
    const cookies = read.cookies.map(c => c.name + '=' + c.value).sort().join(',');
    return 'cookies ' + cookies + ', storage ' + JSON.stringify(read.storage[ORIGIN]);
  };
  setTimeout(() => { out.push('timed out'); finish(3); }, 40000);
)";

// The plain page sets a server cookie, a script cookie and a local storage item. The ask page
// notifies only after the prelude's permission listener accepts the prompt, so awaiting
// ask.notified covers both the prompt and the notification. Each private page's title reports what
// the session held before the page wrote its own cookie and item. The first page sees nothing, the
// second sees p=1 and yes, and a page opened after endPrivateSession sees nothing again.
const char* kFirstRun = R"(
  (async () => {
    const page = await open('', '/page');
    await page.loaded;
    const ask = await open('', '/ask');
    await ask.notified;
    out.push('read ' + await siteData());

    // One private session: a second page sees what the first left; after the session ends a
    // new page of it finds nothing.
    const first = await open('incognito', '/private');
    out.push('private first ' + (await first.loaded).title);
    const second = await open('incognito', '/private');
    out.push('private second ' + (await second.loaded).title);
    for (const p of [first, second]) await call(wk, 'devClosePage', 'incognito', { id: p.id });
    await call(wk, 'endPrivateSession', 'incognito', { session: '' });
    const after = await open('incognito', '/private');
    out.push('private after ' + (await after.loaded).title);
    // WebKit's network process writes a page's local storage to disk a moment after the page set
    // it, and a program that ends at once loses what it hadn't written yet.
    await new Promise(r => setTimeout(r, 1500));
    finish(0);
  })().catch((e) => { out.push('failed ' + e.message); finish(2); });
)";

// No page is opened in this run, so the cookies and storage it reads must come from the data the
// first run left on disk. The settings reflect the 'accept' that the first run remembered.
const char* kSecondRun = R"(
  (async () => {
    out.push('again ' + await siteData());
    // The remembered answer is the profile's site setting, as the UI's site settings show it.
    const settings = await call(NativeModules.VeltoSites, 'settings', '', { engine: 'webkit', origin: ORIGIN });
    out.push('notifications ' + settings.notifications.value + ', camera ' + settings.camera.value +
             ', popups ' + (settings.popups ? settings.popups.value : 'left to the engine'));
    finish(0);
  })().catch((e) => { out.push('failed ' + e.message); finish(2); });
)";

// Both runs share one scratch folder and one loopback server, so the second run's ORIGIN is the
// same origin the first run stored data under.
class WebKitSiteDataE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-site-data");
    ASSERT_FALSE(scratch_.empty());
    // The charset meta makes each page's text decode as UTF-8.
    const char* headers = "<meta charset='utf-8'>";
    // The Set-Cookie header gives sid=s1, and the page script adds pref=dark and the 'kept'
    // storage item; each run reads all three back.
    server_.serve("/page", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "sid=s1; Path=/; Max-Age=86400"}},
                            std::string(headers) + "<title>page</title><script>"
                            "document.cookie = 'pref=dark; path=/; max-age=86400';"
                            "localStorage.setItem('kept', 'yes');</script>"});
    // The notification is constructed only when the permission answer is 'granted'.
    server_.serve("/ask", {200, {{"Content-Type", "text/html"}},
                           std::string(headers) + "<title>ask</title><script>"
                           "Notification.requestPermission().then(p => {"
                           "  if (p === 'granted') new Notification('Hello from the page', {body: 'through WebKit'});"
                           "});</script>"});
    // The script reads the cookie and storage into the title before writing them, so each load's
    // title shows what an earlier load of the same session left.
    server_.serve("/private", {200, {{"Content-Type", "text/html"}},
                               std::string(headers) + "<title>private</title><script>"
                               "document.title = 'cookie=' + document.cookie + ' storage=' + localStorage.getItem('p');"
                               "document.cookie = 'p=1; path=/; max-age=86400'; localStorage.setItem('p', 'yes');"
                               "</script>"});
  }
  void TearDown() override { fs::remove_all(scratch_); }

  velto_tests::Outcome run(const char* body) {
    // trunc replaces the previous run's bundle. ORIGIN is written first because both the prelude
    // and the run bodies use it.
    std::ofstream(scratch_ / "bundle.js", std::ios::trunc)
        << "const ORIGIN = '" << server_.url("") << "';\n" << kPrelude << body;
    // TMPDIR points into the scratch folder, so anything the program places there is removed by
    // TearDown.
    std::map<std::string, std::string> env{{"TMPDIR", scratch_.string()}};
    // Each variable is passed only if set: the pages need the display, and the notification daemon
    // is reached over the D-Bus session bus.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
      if (const char* value = std::getenv(name)) env[name] = value;
    return velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, env), scratch_);
  }

  fs::path scratch_;
  webkit::testing::LoopbackServer server_;
};

TEST_F(WebKitSiteDataE2E, APageAsksNotifiesAndKeepsItsDataAcrossARestartWhileAPrivateSessionLosesIt) {
  // The session bus comes from scripts/with-notification-service; without it no daemon would
  // receive the notification.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside scripts/with-notification-service";
  // Asks the daemon to close-all before the run, so the later check sees only this run's
  // notification.
  daemonControl("close-all");
  velto_tests::Outcome first = run(kFirstRun);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // The 'asked' line comes first because the page notifies only once permission is granted. 'wk-n'
  // is the first four characters of the notification id, and storage is shown as a list of
  // key/value pairs.
  EXPECT_EQ(first.out,
            "asked notifications for true\n"
            "notification Hello from the page from true, wk-n posted true\n"
            "read cookies pref=dark,sid=s1, storage [[\"kept\",\"yes\"]]\n"
            "private first cookie= storage=null\n"
            "private second cookie=p=1 storage=yes\n"
            "private after cookie= storage=null\n")
      << first.err;
  // The desktop got it: the daemon shows or keeps the page's title and body.
  std::string seen;
  // The daemon may record the notification some time after it is posted, so its history and
  // displayed count are polled every 50 ms for up to ten seconds. Polling stops as soon as the
  // title appears.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    seen = daemonControl("history") + daemonControl("count displayed");
    if (seen.find("Hello from the page") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_THAT(seen, HasSubstr("Hello from the page"));

  // The second run starts only after the first program has exited, on the same data folder.
  velto_tests::Outcome second = run(kSecondRun);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // Camera was never asked, so it stays 'ask'. settings.popups is absent, so the line reads 'left
  // to the engine'.
  EXPECT_EQ(second.out,
            "again cookies pref=dark,sid=s1, storage [[\"kept\",\"yes\"]]\n"
            "notifications allow, camera ask, popups left to the engine\n")
      << second.err;
}

}  // namespace
