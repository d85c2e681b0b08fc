// The page engine modules end to end: a bundle run by the program calls a page engine module
// (the real VeltoHistory, and the test-only VeltoPagesProbe of pages_probe.cpp) through
// NativeModules and sees each rejection with its code and words, engine errors, a success reply
// passed through as the engine wrote it, and non-finite numbers as null.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a fresh folder under /tmp that holds the bundle, the home, the XDG folders, the
// system log and, for a test instance, the data folder. TearDown deletes the whole tree, so no two
// tests share state, though two runs inside one test do.
class PagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
    // rather than a string literal; the result is the folder it created.
    char pattern[] = "/tmp/velto-pages-XXXXXX";
    scratch_ = mkdtemp(pattern);
  }
  // remove_all takes everything the program wrote under scratch_, including the folders of both
  // runs when a test calls runBundle twice.
  void TearDown() override { fs::remove_all(scratch_); }

  // A test instance runs on its own data folder; without one the program is an installed
  // instance (its data under the scratch home).
  velto_tests::Outcome runBundle(const std::string& source, bool testInstance = true) {
    // The bundle is written to the same path on every call, so a second run in one test replaces
    // the first bundle while the data already under scratch_ stays.
    fs::path bundle = scratch_ / "bundle.js";
    std::ofstream(bundle) << source;
    // The environment is built whole rather than inherited: HOME and the XDG folders point into
    // scratch_, so the user's own files are neither read nor written, PATH is limited to the
    // system folders, the system log goes to scratch_/system.log, and UI_BUNDLE names the bundle
    // to run.
    std::map<std::string, std::string> env{{"HOME", (scratch_ / "home").string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"XDG_DATA_HOME", (scratch_ / "share").string()},
                                           {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
                                           {"VELTO_BACKGROUND", "1"},
                                           {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                                           {"UI_BUNDLE", bundle.string()}};
    // VELTO_DATA_DIR is what separates a test instance from an installed one; the test-only calls
    // devProbe and devClosePage answer ERR_UNKNOWN_CALL without it, as the tests below check.
    if (testInstance) env["VELTO_DATA_DIR"] = (scratch_ / "data").string();
    // The program is started with no arguments and the environment built above.
    return velto_tests::runProgram(VELTO_PAGES_PROBE, {}, env, scratch_);
  }

  // The per-test folder made in SetUp; every path the program is given lies under it.
  fs::path scratch_;
};

// The bundle awaits each call in turn, covering an unknown name on a real module and on the probe,
// arguments that aren't a JSON object (array, null, number, unparseable text, empty text), a
// missing or null key, a fractional or quoted count, and then the success, non-finite, engine
// error and pass-through replies.
TEST_F(PagesE2E, ABundleSeesEveryAnswerOfThePageEngineCallMachine) {
  // said logs "<label> ok <text>" on success and "<label> <code> <message>" on rejection, so each
  // expected line below carries both the error code and its words.
  velto_tests::Outcome outcome = runBundle(R"(
    const probe = NativeModules.VeltoPagesProbe;
    const said = (label, promise) => promise.then(
      (text) => console.log(label + ' ok ' + text),
      (e) => console.log(label + ' ' + e.code + ' ' + e.message));
    (async () => {
      await said('unknown', NativeModules.VeltoHistory.call('search', '', '{}'));
      await said('unknownProbe', probe.call('nope', '', '{}'));
      for (const args of ['[]', 'null', '3', 'not json', '']) await said('args ' + args, probe.call('read', '', args));
      await said('missing', probe.call('read', '', '{"count": 1}'));
      await said('nullKey', probe.call('read', '', '{"name": null, "count": 1}'));
      await said('wrongKind', probe.call('read', '', '{"name": "a", "count": 2.5}'));
      await said('textNumber', probe.call('read', '', '{"name": "a", "count": "3"}'));
      await said('read', probe.call('read', '', '{"name": "a", "count": 2.0}'));
      await said('infinite', probe.call('infinite', '', '{}'));
      await said('engineError', probe.call('engineError', '', '{}'));
      const raw = JSON.parse(await probe.call('raw', '', '{}'));
      const passed = await probe.call('engine', '', '{}');
      console.log('same bytes ' + (raw === passed) + ' ' + passed);
      __platform.exit(0);
    })().catch((e) => { console.log('failed ' + e); __platform.exit(2); });
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )");
  // The status is the one passed to __platform.exit: 0 after the last call, 2 if an await outside
  // said threw, 3 on the 20 s timeout.
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Worked values: count 2.0 is taken as the integer 2 and echoed as 2, while 2.5 and "3" are
  // refused; a null name counts as missing. In the infinite reply, +inf, NaN and -inf each become
  // null and c stays 1. "same bytes" parses the raw call's JSON string back to the engine's text
  // and compares it with what the engine call passed through.
  const char* lines[] = {
      "unknown ERR_UNKNOWN_CALL history.search isn't a call\n",
      "unknownProbe ERR_UNKNOWN_CALL pagesProbe.nope isn't a call\n",
      "args [] ERR_BAD_ARGS pagesProbe.read: the arguments aren't a JSON object\n",
      "args null ERR_BAD_ARGS pagesProbe.read: the arguments aren't a JSON object\n",
      "args 3 ERR_BAD_ARGS pagesProbe.read: the arguments aren't a JSON object\n",
      "args not json ERR_BAD_ARGS pagesProbe.read: the arguments aren't a JSON object\n",
      "args  ERR_BAD_ARGS pagesProbe.read: the arguments aren't a JSON object\n",
      "missing ERR_BAD_ARGS pagesProbe.read: name is missing\n",
      "nullKey ERR_BAD_ARGS pagesProbe.read: name is missing\n",
      "wrongKind ERR_BAD_ARGS pagesProbe.read: count isn't an integer\n",
      "textNumber ERR_BAD_ARGS pagesProbe.read: count isn't an integer\n",
      "read ok {\"name\":\"a\",\"count\":2}\n",
      "infinite ok {\"a\":[null,{\"b\":null},null],\"c\":1}\n",
      "engineError ERR_ENGINE bad arguments\n",
      "same bytes true {\"levels\":{}}\n",
  };
  // The trailing newline is part of each expected text, so a line that only begins with it doesn't
  // match; the order of the lines isn't checked.
  for (const char* line : lines) EXPECT_THAT(outcome.out, HasSubstr(line));
}

}  // namespace

namespace {

// One bundle runs twice on the same scratch folder: first as a test instance, where devProbe
// answers, then as an installed one, where droppingOutsideTests has removed it and it is refused
// like any unknown name.
TEST_F(PagesE2E, TestOnlyCallsExistOnlyInATestInstance) {
  const std::string bundle = R"(
    NativeModules.VeltoPagesProbe.call('devProbe', '', '{}').then(
      (text) => console.log('devProbe ok ' + text),
      (e) => console.log('devProbe ' + e.code + ' ' + e.message)).then(() => __platform.exit(0));
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )";
  // true is already the default; it is written out to pair with the installed run below.
  velto_tests::Outcome test = runBundle(bundle, true);
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  // "ran" comes back with its quotes, since reply.ok of a string is sent as JSON text.
  EXPECT_THAT(test.out, HasSubstr("devProbe ok \"ran\"\n"));
  // Without VELTO_DATA_DIR this run keeps its data under the scratch home instead.
  velto_tests::Outcome installed = runBundle(bundle, false);
  EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("devProbe ERR_UNKNOWN_CALL pagesProbe.devProbe isn't a call\n"));
}

}  // namespace

namespace {

// Each real page engine module is reached only through NativeModules: engine info, passwords,
// history, bookmarks, site zoom and extensions, then the test-only tabs call, which is checked
// again in an installed instance.
TEST_F(PagesE2E, ABundleReachesTheEngineThroughThePageEngineModulesAlone) {
  // Most calls resolve with JSON text, which j parses; VeltoPasswords.save is a method of its own
  // rather than a call by name.
  velto_tests::Outcome outcome = runBundle(R"(
    const M = NativeModules;
    const j = async (promise) => JSON.parse(await promise);
    (async () => {
      const info = await j(M.VeltoEngine.call('info', '', '{}'));
      console.log('engine ' + info.engine + ' ' + (typeof info.pid));

      console.log('saved ' + await M.VeltoPasswords.save('', 'https://login.test/form', 'ann', 'pw-s3cret'));
      const list = await M.VeltoPasswords.call('list', '', '{}');
      console.log('list ' + list);
      await M.VeltoPasswords.call('unlock', '', '{}');
      const revealed = await M.VeltoPasswords.call('reveal', '', '{"origin":"https://login.test","username":"ann"}');
      console.log('revealed has password ' + revealed.includes('pw-s3cret'));

      await M.VeltoHistory.call('add', '', '{"url":"https://a.test/","title":"Alpha","time":1000}');
      await M.VeltoHistory.call('add', '', '{"url":"https://b.test/","title":"Beta","time":2000}');
      const history = await j(M.VeltoHistory.call('query', '', '{"text":"a.test"}'));
      console.log('history ' + history.entries.map((e) => e.url).join(','));

      const added = await j(M.VeltoBookmarks.call('apply', '', JSON.stringify({changes: [
        {op: 'add', parentId: '1', title: 'Reading'}]})));
      await M.VeltoBookmarks.call('apply', '', JSON.stringify({changes: [
        {op: 'add', parentId: added.ids[0], title: 'Docs', url: 'https://docs.test/'}]}));
      const tree = await j(M.VeltoBookmarks.call('tree', '', '{}'));
      const folder = tree.root.children[0].children[0];
      console.log('bookmarks ' + folder.title + ' > ' + folder.children[0].title + ' ' + folder.children[0].url);

      await M.VeltoSites.call('setZoom', '', '{"zoom":1.5,"host":"Zoom.Test"}');
      console.log('zoom ' + await M.VeltoSites.call('zoomLevels', '', '{}'));

      const extensions = await j(M.VeltoExtensions.call('list', '', '{}'));
      console.log('extensions ' + Array.isArray(extensions.extensions));

      await M.VeltoTabs.call('devClosePage', '', '{"tabId":"t-1"}').then(
        (text) => console.log('devClosePage ok ' + text),
        (e) => console.log('devClosePage ' + e.code + ' ' + e.message));
      __platform.exit(0);
    })().catch((e) => { console.log('failed ' + e + ' ' + (e && e.code) + ' ' + (e && e.message)); __platform.exit(2); });
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const char* lines[] = {
      "engine zozuvizir number\n",
      "list {\"passwords\":[{\"origin\":\"https://login.test\",\"username\":\"ann\",\"created\":0,\"modified\":0}]}\n",
      "revealed has password true\n",
      "history https://a.test/\n",
      "bookmarks Reading > Docs https://docs.test/\n",
      "zoom {\"zoom.test\":1.5}\n",
      "extensions true\n",
      "devClosePage ok false\n",
  };
  for (const char* line : lines) EXPECT_THAT(outcome.out, HasSubstr(line));
  // The text of save's reply isn't fixed, only that the promise resolved.
  EXPECT_THAT(outcome.out, HasSubstr("saved "));
  // The password reached the engine and came back only through "reveal".
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("list {\"passwords\":[{\"origin\":\"https://login.test\",\"username\":\"ann\",\"password")));

  // A second run on the same folder without VELTO_DATA_DIR: there the tabs table has dropped
  // devClosePage and answers ERR_UNKNOWN_CALL.
  velto_tests::Outcome installed = runBundle(R"(
    NativeModules.VeltoTabs.call('devClosePage', '', '{"tabId":"t-1"}').then(
      (text) => console.log('devClosePage ok ' + text),
      (e) => console.log('devClosePage ' + e.code + ' ' + e.message)).then(() => __platform.exit(0));
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )", false);
  EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("devClosePage ERR_UNKNOWN_CALL tabs.devClosePage isn't a call\n"));
}

// The synchronous functions answer on the UI's JavaScript thread, before anything else runs.
TEST_F(PagesE2E, SynchronousFunctionsAnswerOnTheJavaScriptThread) {
  // Calls that aren't awaited return at once: inputIdleSeconds gives a number and claimTabPress
  // gives 0 for t-1 at 1234.5. revealTab with -5, setTabsInSplits, setNativeTabSwitch and the
  // transfer pair are only required not to throw, since a throw would end the run with 2.
  // discardOffered and routeLinkTabs return promises.
  velto_tests::Outcome outcome = runBundle(R"(
    const M = NativeModules;
    (async () => {
      console.log('idle ' + typeof M.VeltoEngine.inputIdleSeconds());
      console.log('press ' + M.VeltoTabs.claimTabPress('t-1', 1234.5));
      M.VeltoTabs.revealTab('t-1', -5);
      M.VeltoTabs.setTabsInSplits(['t-1', 't-2']);
      M.VeltoTabs.setNativeTabSwitch(false);
      M.VeltoTabs.prepareTransfer('t-1');
      M.VeltoTabs.releaseTransfer('t-1');
      console.log('discarded ' + await M.VeltoTabs.discardOffered('zozuvizir:1'));
      console.log('routed ' + await M.VeltoTabs.call('routeLinkTabs', '', '{"urls":[]}'));
      __platform.exit(0);
    })().catch((e) => { console.log('failed ' + e + ' ' + (e && e.code) + ' ' + (e && e.message)); __platform.exit(2); });
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // An empty urls list routes to the empty JSON object {}.
  for (const char* line : {"idle number\n", "press 0\n", "discarded false\n", "routed {}\n"})
    EXPECT_THAT(outcome.out, HasSubstr(line)) << outcome.out << outcome.err;
}

}  // namespace
