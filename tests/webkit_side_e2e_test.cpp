// The WebKit side as the running program reaches it: a bundle writes and reads a profile's WebKit
// cookies, uses a private profile's store, clears a site's and a profile's WebKit data and deletes
// a profile's store, on a display (the private Xvfb this test runs under) and without one. No
// page is ever shown, so every answer comes through GLib's main context as the run loop drives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The first readSiteData call is not timed, so WebKit's loading time stays out of the one-second
// check. Each later step logs one line, and these lines must match kExpected in order. Exit status
// 0 means every step ran, 2 means a call threw, and 3 means the 30-second timer fired first.
const char* kBundle = R"(
  const wk = NativeModules.VeltoWebKit, profiles = NativeModules.VeltoProfiles, sites = NativeModules.VeltoSites;
  const call = async (module, name, profile, args) => {
    const text = await module.call(name, profile, JSON.stringify(args || {}));
    return text === undefined || text === '' ? null : JSON.parse(text);
  };
  const cookie = (name, domain) =>
      ({name, value: 'v-' + name, domain, path: '/', expires: Date.now() / 1000 + 3600});
  const names = (read) => read && read.cookies ? read.cookies.map(c => c.name).sort().join(',') : String(read);
  (async () => {
    // The program loads WebKit on its first call into it, which a busy machine can take a while
    // to do; the answers that follow must come as soon as GLib's main context has them.
    await call(wk, 'readSiteData', '', {domains: ['a.test'], origins: []});
    const begun = Date.now();
    const wrote = await call(wk, 'writeSiteData', '',
        {set: [cookie('sid', 'a.test'), cookie('pref', '.a.test'), cookie('other', 'b.test')], remove: [], storage: {}});
    const read = await call(wk, 'readSiteData', '', {domains: ['a.test', 'b.test'], origins: []});
    const took = Date.now() - begun;
    console.log('wrote ' + wrote.cookies + ', read ' + names(read) + (took < 1000 ? ' within a second' : ' in ' + took + ' ms'));

    // A private profile's store lives in memory.
    const key = await call(wk, 'cookieStoreKey', 'incognito');
    console.log('private key ' + (typeof key === 'string' && key.length > 0));
    const set = await call(wk, 'importCookies', 'incognito', {cookies: [cookie('p', 'c.test')], storeKey: key});
    console.log('private set ' + set);
    console.log('private read ' + await call(wk, 'readSiteData', 'incognito', {domains: ['c.test'], origins: []}));

    const site = await call(sites, 'clearData', '', {engine: 'webkit', origin: 'https://b.test'});
    console.log('site cleared ' + JSON.stringify(site) + ', left ' +
                names(await call(wk, 'readSiteData', '', {domains: ['a.test', 'b.test'], origins: []})));
    console.log('cleared ' + await call(profiles, 'clearBrowsingData', '', {types: ['siteData'], since: 0}) + ', left ' +
                names(await call(wk, 'readSiteData', '', {domains: ['a.test'], origins: []})));

    await call(wk, 'writeSiteData', 'Work', {set: [cookie('w', 'w.test')], remove: [], storage: {}});
    console.log('work store ' + await call(wk, 'devStoreExists', 'Work'));
    const deleted = await call(profiles, 'deleteData', 'Work');
    console.log('work deleted, WebKit data left: ' + deleted.remaining.includes('WebKit data') +
                ', store ' + await call(wk, 'devStoreExists', 'Work'));
    // Local storage is read through a hidden page, which needs the display: twice, to see what
    // is said about it without one.
    for (let i = 0; i < 2; i++)
      console.log('storage read ' + typeof (await call(wk, 'readSiteData', '', {domains: [], origins: ['https://a.test']})).storage);
    __platform.exit(0);
  })().catch((e) => { console.log('failed ' + (e.code || '') + ' ' + e.message); __platform.exit(2); });
  setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)";

const char* kExpected =
    "wrote 3, read other,pref,sid within a second\n"
    "private key true\n"
    "private set 1\n"
    "private read null\n"
    "site cleared {\"cookies\":1,\"storage\":true}, left pref,sid\n"
    "cleared null, left \n"
    "work store true\n"
    "work deleted, WebKit data left: false, store false\n"
    "storage read object\n"
    "storage read object\n";

// Each test gets its own scratch folder holding bundle.js, and the folder is removed after the
// test.
class WebKitSideE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-side");
    // An empty path means no scratch folder was made, and the fatal assertion in SetUp keeps the
    // test body from running.
    ASSERT_FALSE(scratch_.empty());
    // The temporary stream is flushed and closed at the end of this statement, so bundle.js is
    // complete before run starts the program.
    std::ofstream(scratch_ / "bundle.js") << kBundle;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // display is the extra environment passed to BackgroundInstanceEnv along with the scratch
  // folder; the test without a display passes it empty.
  velto_tests::Outcome run(const std::map<std::string, std::string>& display) {
    return velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, display), scratch_);
  }

  fs::path scratch_;
};

TEST_F(WebKitSideE2E, OnADisplayCookiesAndClearingReachWebKit) {
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY fails here, so this test never falls back to the no-display path.
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  // XAUTHORITY is passed only when it is set, since the X server may need it to accept the
  // connection.
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  velto_tests::Outcome outcome = run(env);
  // A nonzero status is the bundle's 2 (a call failed) or 3 (timed out); out and err are printed
  // to show which.
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, kExpected) << outcome.err;
  // With a display present, the no-display notice must not be printed at all.
  EXPECT_THAT(outcome.err, Not(HasSubstr("no display")));
}

TEST_F(WebKitSideE2E, WithoutADisplayTheSameAnswersComeAndNothingAborts) {
  velto_tests::Outcome outcome = run({});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, kExpected) << outcome.err;
  // GTK prefixes its log messages with "Gtk-", so none of GTK's warnings may reach stderr without
  // a display.
  EXPECT_THAT(outcome.err, Not(HasSubstr("Gtk-")));
  // What can't be done without a display is said once, in one line.
  const std::string said = "[webkit] no display: WebKit pages can't be shown";
  size_t at = outcome.err.find(said);
  ASSERT_NE(at, std::string::npos) << outcome.err;
  // Searching again from one past the first match proves the notice appears exactly once.
  EXPECT_EQ(outcome.err.find(said, at + 1), std::string::npos) << outcome.err;
}

}  // namespace
