// WebKit autofill and saved logins in the program as a user runs it: a bundle run by the browser
// program itself (no probe module) opens a browser window, mounts a WebKit page view on a loopback
// login page and plays the user through the test instance's window actions. A login typed and
// submitted raises the save offer, whose answer saves it in the page engine; the page opened again
// offers that login in the suggestion panel under the pressed field, whose rows the bundle reads
// through the panel's accessibility tree, and a click on the row fills it. A saved address then
// fills an address form in a frame of the page's own origin by its field rules, while a frame of
// another origin is never served and keeps its fields empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"
#include "webkit/webkit_autofill_testing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using webkit_autofill::testing::kAddressPage;
using webkit_autofill::testing::kLoginPage;

// "@LOGIN@" and "@FRAMES@" are the pages' addresses. Each step logs a line the test reads.
constexpr const char* kBundle = R"JS(
const PAGE = 2;
let step = 0;
let window = 0;
const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const dev = async (number, action) =>
  JSON.parse(await NativeModules.VeltoWindows.call('dev', '', JSON.stringify({ action, window: number })));
const until = async (what, test) => {
  for (let i = 0; i < 100; i++) {
    const value = await test();
    if (value) return value;
    await wait(100);
  }
  fail('waited for ' + what);
};
const evaluate = (script) => UIManager.dispatchViewManagerCommand(PAGE, 'evaluate', [script]);
const load = (url) => UIManager.dispatchViewManagerCommand(PAGE, 'loadUrl', [url, true]);
// The middle of an element of the page, in the root's coordinates (the page fills the root).
const centre = (expression) => evaluate('const r = (' + expression + ').getBoundingClientRect(); ' +
    'post("result", JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]))').then((t) => JSON.parse(t));
const clickOn = async (expression, dx = 0, dy = 0) => {
  const [x, y] = await centre(expression);
  return dev(window, 'click:' + Math.round(x + dx) + ',' + Math.round(y + dy));
};
const value = (expression) => evaluate('post("result", String(' + expression + '))');
// Types into the focused field and waits for the page to take every key: the page handles keys
// in turn, and a press elsewhere could overtake the last of them.
const typeInto = async (id, text) => {
  await dev(window, 'type:' + text);
  await until('the keys in ' + id, async () => (await value('document.getElementById("' + id + '").value')) === text);
};
// The suggestion panel: the browser window's visible child window. `list` names only browser
// windows and `children` gives no numbers, so its number is that of the app's window (numbered
// from 1) whose frame is the child's.
const shownPanel = async () => {
  const children = JSON.parse(await dev(window, 'children')).filter((c) => c.visible);
  return children.length ? children[0] : null;
};
const panelNumber = async (panel) => {
  for (let n = 1; n < 100; n++) {
    const info = await dev(n, 'winfo');
    if (info && JSON.parse(info).frame === panel.frame) return n;
  }
  return 0;
};
const axRows = (tree) => tree.split('\n').filter((l) => /AXMenuItem|AXStaticText/.test(l)).map((l) => l.trim());

const onPageEvent = async (event) => {
  const { name, data } = event.nativeEvent;
  const loaded = (title) => name === 'navigation' && data.title === title && !data.isLoading;
  try {
    if (loaded('Login') && step === 0) {
      step = 1;
      const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
      window = listed.length ? listed[0].window : 0;
      console.log('window ' + (window > 0));
      // A background instance's window becomes key once the app counts as active and a click lands.
      await dev(window, 'fakeAppActive:1');
      await dev(window, 'click:380,300');
      await until('the key window', async () => JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'))[0].key);
      console.log('press on the field ' + (await clickOn('document.getElementById("user")')));
      await until('the focused field', async () => (await value('document.activeElement.id')) === 'user');
      await typeInto('user', 'grace');
      await clickOn('document.getElementById("pass")');
      await until('the focused password', async () => (await value('document.activeElement.id')) === 'pass');
      await typeInto('pass', 'n3w one');
      console.log('typed ' + (await value('document.getElementById("user").value + "/" + document.getElementById("pass").value.length')));
      await clickOn('document.getElementById("go")');
    } else if (name === 'passwordPrompt' && step === 1) {
      step = 2;
      console.log('password prompt ' + data.state + ' ' + data.username + ' ' + data.passwordLength +
                  ' has password ' + JSON.stringify(data).includes('n3w'));
      await UIManager.dispatchViewManagerCommand(PAGE, 'resolvePasswordPrompt', ['save', null, null]);
      const saved = await until('the saved login', async () => {
        const listed = JSON.parse(await NativeModules.VeltoPasswords.call('list', '', '{}'));
        return listed.passwords.find((p) => p.username === 'grace');
      });
      console.log('saved ' + saved.username + ' at ' + saved.origin);
      load('@LOGIN@');
    } else if (loaded('Login') && step === 2) {
      step = 3;
      await clickOn('document.getElementById("user")');
      const panel = await until('the logins panel', shownPanel);
      const number = await panelNumber(panel);
      console.log('logins panel ' + panel.class + ' ' + (number > 0));
      const rows = await until('the login rows', async () => { const r = axRows(await dev(number, 'ax')); return r.length && r; });
      console.log('login rows ' + rows.join(' ; '));
      // The first row's middle, in the panel's own coordinates (top left): 5 points of margin.
      await dev(number, 'click:60,23');
      const filled = await until('the filled login', async () => {
        const v = await value('document.getElementById("user").value + "/" + document.getElementById("pass").value');
        return v === 'grace/n3w one' && v;
      });
      console.log('login filled ' + filled + ' panel shown ' + ((await shownPanel()) !== null));
      await NativeModules.VeltoAutofill.call('saveAddress', '', JSON.stringify({ address: {
        name: 'Ada King Lovelace', street: '12 Baker Street\nFlat 3', city: 'New York', state: 'NY',
        postalCode: '10001', country: 'US', phone: '+1 (212) 555-0100' } }));
      load('@FRAMES@');
    } else if (loaded('Frames') && step === 3) {
      step = 4;
      const theirs = 'document.getElementById("theirs")';
      const mine = 'document.getElementById("mine").contentDocument.getElementById';
      await until('both frames', async () => (await value(theirs + '.contentWindow.length >= 0 && ' + mine + '("name") !== null')) === 'true');
      // A press on the other origin's name field (its frame is 400 by 200, the field 300 by 24 at
      // its top) focuses it; whatever it would be offered would show within the next moments.
      await clickOn(theirs, -50, -88);
      await until('the other frame focused', async () => (await value('document.activeElement.id')) === 'theirs');
      await wait(1500);
      console.log('other origin panel ' + ((await shownPanel()) !== null));
      await clickOn(mine + '("name")');
      const panel = await until('the address panel', shownPanel);
      const number = await panelNumber(panel);
      const rows = await until('the address rows', async () => { const r = axRows(await dev(number, 'ax')); return r.length && r; });
      console.log('address rows ' + rows.join(' ; '));
      await dev(number, 'click:60,23');
      const values = await until('the filled address', async () => {
        const v = await value('["name","street","line2","city","state","zip","tel"].map((id) => ' + mine + '(id).value).join("|")');
        return v.includes('New York') && v;
      });
      console.log('address filled ' + values);
      // The frame of another origin tells what its fields hold when asked.
      await evaluate('window.__seen = []; addEventListener("message", (e) => __seen.push(e.origin + " " + e.data)); ' +
                     theirs + '.contentWindow.postMessage("values", "*"); post("result", "asked")');
      const seen = await until('the other frame', () => value('__seen.length ? __seen[0] : ""'));
      console.log('other origin fields ' + seen);
      __platform.exit(0);
    }
  } catch (e) { fail(String(e && e.message || e)); }
};
AppRegistry.registerRunnable('main', ({ rootTag }) => {
  UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
    url: '@LOGIN@', profile: '', tabId: 'wk-autofill',
    pageEvents: ['ready', 'navigation', 'passwordPrompt', 'autofillPrompt'],
    style: { left: 0, top: 0, right: 0, bottom: 0 },
    onPageEvent,
  });
  UIManager.setChildren(rootTag, [PAGE]);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Autofill' });
setTimeout(() => fail('timed out at step ' + step), 50000);
)JS";

// Runs the browser program itself on the bundle. Every press reaches the page as a click at window
// coordinates through VeltoWindows 'dev', and the panels are read through their accessibility
// dump. The handlers advance `step` from 0 to 4 in order, and the run exits 0 only at the end of
// step 4. A thrown error, an `until` giving up after 100 tries 100 ms apart, or the 50 s timer
// makes it exit 4.
TEST(WebKitAutofillProgram, ATypedLoginIsOfferedForSavingThenOfferedAndFilledByAClickAndAnAddressFillsOnlyThePagesOwnFrame) {
  const char* display = std::getenv("DISPLAY");
  // DISPLAY must be set and non-empty. It and XAUTHORITY are the only variables this test hands on
  // to the program.
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-webkit-autofill-program");
  // An empty path means the scratch directory could not be made. It later receives bundle.js, and
  // system.log is read from it when the run fails.
  ASSERT_FALSE(scratch.empty());
  webkit::testing::LoopbackServer server;
  server.serve("/login", {200, {{"Content-Type", "text/html"}}, kLoginPage});
  // The path and query the login form's submission must match: the typed values, with the space of
  // "n3w one" sent as '+'. The reply is titled Welcome, which no step waits for.
  server.serve("/welcome?user=grace&pass=n3w+one", {200, {{"Content-Type", "text/html"}}, "<title>Welcome</title>"});
  server.serve("/form", {200, {{"Content-Type", "text/html"}}, kAddressPage});
  // The same server by another name is another origin.
  std::string other = "http://localhost:" + std::to_string(server.port());
  // With no margin, display:block and 400 by 200 frames, mine covers y 0 to 200 and theirs 200 to
  // 400. The bundle's press on theirs, 50 left and 88 up of its centre (200,300), lands at
  // 150,212. That is 12 points into the frame, the middle of a 24-point field at its top.
  server.serve("/frames", {200, {{"Content-Type", "text/html"}},
                           "<!doctype html><title>Frames</title><body style='margin:0'>"
                           "<iframe id=mine src='/form' style='border:0;width:400px;height:200px;display:block'></iframe>"
                           "<iframe id=theirs src='" + other + "/form' style='border:0;width:400px;height:200px;display:block'></iframe>"});
  // @LOGIN@ stands twice in the bundle, as the view's url and in the reload at step 2, and both
  // need the login page's address.
  std::string bundle = velto_tests::replaced(kBundle, "@LOGIN@", server.url("/login"));
  bundle = velto_tests::replaced(bundle, "@FRAMES@", server.url("/frames"));
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program runs.
  std::ofstream(scratch / "bundle.js") << bundle;
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  // The bundle uses only the modules it names: VeltoWindows, VeltoPasswords, VeltoAutofill and
  // VeltoAppWindows.
  velto_tests::Outcome outcome =
      velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch, env), scratch);
  // ASSERT stops the test on a failed run, so the line checks below only judge a complete run. The
  // remove_all at the end is then not reached, and scratch stays in place.
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << velto_tests::readFile(scratch / "system.log");
  const std::string& out = outcome.out;
  // Printed at step 1: VeltoWindows 'list' named a window numbered above 0, which every later
  // 'dev' call on the browser window uses.
  EXPECT_THAT(out, HasSubstr("window true\n"));
  // The user field's value, and the password field's length rather than its text: 7 for "n3w one".
  EXPECT_THAT(out, HasSubstr("typed grace/7\n"));
  // The offer names the login but carries only the password's length.
  EXPECT_THAT(out, HasSubstr("password prompt save grace 7 has password false\n"));
  EXPECT_THAT(out, HasSubstr("saved grace at " + server.url("") + "\n"));
  // The class of the browser window's first visible child. true means panelNumber found an app
  // window, numbered 1 to 99, whose frame equals that child's.
  EXPECT_THAT(out, HasSubstr("logins panel WebKitAutofillPanel true\n"));
  // axRows keeps the trimmed AXMenuItem and AXStaticText lines of the panel's dump. A single menu
  // item means the one saved login is offered alone.
  EXPECT_THAT(out, HasSubstr("login rows AXMenuItem: grace\n"));
  // After the click at 60,23 in the panel fills the login, shownPanel finds no visible child, so
  // the panel has closed.
  EXPECT_THAT(out, HasSubstr("login filled grace/n3w one panel shown false\n"));
  // Checked 1.5 s after the other origin's field took focus. No visible child window means nothing
  // was offered there.
  EXPECT_THAT(out, HasSubstr("other origin panel false\n"));
  // Two menu items and no static text: the saved address, shown as its name and first street line,
  // then the manage entry.
  EXPECT_THAT(out, HasSubstr("address rows AXMenuItem: Ada King Lovelace, 12 Baker Street ; AXMenuItem: Manage Addresses\u2026\n"));
  // The two-line street fills street and line2. The phone "+1 (212) 555-0100" fills tel as
  // 2125550100, without the country code or punctuation.
  EXPECT_THAT(out, HasSubstr("address filled Ada King Lovelace|12 Baker Street|Flat 3|New York|NY|10001|2125550100\n"));
  // The reply comes from `other`'s origin and holds only separators after "values:", so every
  // field the other frame reports is empty.
  EXPECT_THAT(out, HasSubstr("other origin fields " + other + " values:|||||\n"));
  // The password typed is never written to the program's logs; one login was offered, and one
  // address panel shown (the page's own frame's, none for the other origin's).
  EXPECT_THAT(outcome.err, Not(HasSubstr("n3w one")));
  // The login panel's line, counting one saved login.
  EXPECT_THAT(outcome.err, HasSubstr("[webkit] saved passwords dropdown: 1 logins\n"));
  // The first autofill dropdown line, which is expected from the page's own frame.
  size_t first = outcome.err.find("[webkit] autofill dropdown: ");
  EXPECT_NE(first, std::string::npos);
  // The search starts again just past the first match, so a second line would mean a second
  // address panel. When the first search found nothing, npos + 1 wraps to 0 and this search also
  // gives npos. Only the check above reports that case.
  EXPECT_EQ(outcome.err.find("[webkit] autofill dropdown: ", first + 1), std::string::npos) << outcome.err;
  // Not reached when the ASSERT above fails.
  fs::remove_all(scratch);
}

}  // namespace
