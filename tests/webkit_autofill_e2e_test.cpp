// WebKit autofill and saved logins end to end: a bundle run by the program (with the test-only
// module of autofill_probe.cpp, which plays the user's presses and reads the suggestion panels)
// mounts a WebKit page view on a loopback login page. A login typed and submitted raises the save
// offer, whose answer saves it in the page engine; the page opened again offers that login under
// its field and the pick fills it. A saved address then fills an address form in a frame of the
// page's own origin by its field rules, while a frame of another origin is never served and keeps
// its fields empty.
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
using webkit_autofill::testing::kAddressPage;
using webkit_autofill::testing::kLoginPage;

// "@LOGIN@" and "@FRAMES@" are the pages' addresses. Each step logs a line the test reads.
const char* kBundle = R"(
  const PAGE = 2;
  const probe = NativeModules.VeltoAutofillProbe;
  let step = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const evaluate = (script) => UIManager.dispatchViewManagerCommand(PAGE, 'evaluate', [script]);
  const centre = (expression) => evaluate('const r = (' + expression + ').getBoundingClientRect(); ' +
      'post("result", JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]))').then((t) => JSON.parse(t));
  const pressOn = async (expression, dx = 0, dy = 0) => {
    const [x, y] = await centre(expression);
    return probe.press(x + dx, y + dy);
  };
  const until = async (what, test) => {
    for (let i = 0; i < 100; i++) {
      const value = await test();
      if (value) return value;
      await wait(100);
    }
    fail('waited for ' + what);
  };
  const load = (url) => UIManager.dispatchViewManagerCommand(PAGE, 'loadUrl', [url, true]);
  const onPageEvent = async (event) => {
    const { name, data } = event.nativeEvent;
    try {
      if (name === 'navigation' && data.title === 'Login' && !data.isLoading && step === 0) {
        step = 1;
        await evaluate('document.getElementById("user").value = "grace"; ' +
                       'document.getElementById("pass").value = "n3w one"; post("result", "typed")');
        await pressOn('document.getElementById("go")');
      } else if (name === 'passwordPrompt' && step === 1) {
        step = 2;
        console.log('password prompt ' + data.state + ' ' + data.username + ' ' + data.passwordLength +
                    ' has password ' + JSON.stringify(data).includes('n3w'));
        await UIManager.dispatchViewManagerCommand(PAGE, 'resolvePasswordPrompt', ['save', null, null]);
        const list = await until('the saved login', async () => {
          const listed = JSON.parse(await NativeModules.VeltoPasswords.call('list', '', '{}'));
          return listed.passwords.find((p) => p.username === 'grace');
        });
        console.log('saved ' + list.username + ' at ' + list.origin);
        load('@LOGIN@');
      } else if (name === 'navigation' && data.title === 'Login' && !data.isLoading && step === 2) {
        step = 3;
        await pressOn('document.getElementById("user")');
        const rows = await until('the login rows', async () => { const r = await probe.rows('logins'); return r.length && r; });
        console.log('login rows ' + rows.map((r) => r.title).join(','));
        await probe.pick('logins', 0);
        const filled = await until('the filled login', async () => {
          const v = await evaluate('post("result", document.getElementById("user").value + "/" + document.getElementById("pass").value)');
          return v === 'grace/n3w one' && v;
        });
        console.log('login filled ' + filled);
        await NativeModules.VeltoAutofill.call('saveAddress', '', JSON.stringify({ address: {
          name: 'Ada King Lovelace', street: '12 Baker Street\nFlat 3', city: 'New York', state: 'NY',
          postalCode: '10001', country: 'US', phone: '+1 (212) 555-0100' } }));
        load('@FRAMES@');
      } else if (name === 'navigation' && data.title === 'Frames' && !data.isLoading && step === 3) {
        step = 4;
        await wait(500);
        const theirs = 'document.getElementById("theirs")';
        await pressOn(theirs, -120, -50);
        await wait(1500);
        console.log('other origin rows ' + (await probe.rows('autofill')).length);
        await pressOn('document.getElementById("mine").contentDocument.getElementById("name")');
        const rows = await until('the address rows', async () => { const r = await probe.rows('autofill'); return r.length && r; });
        console.log('address rows ' + rows.map((r) => r.title + ' | ' + r.detail).join(' ; '));
        await probe.pick('autofill', 0);
        const mine = 'document.getElementById("mine").contentDocument.getElementById';
        const values = await until('the filled address', async () => {
          const v = await evaluate('post("result", ["name","street","line2","city","state","zip","tel"].map((id) => ' +
                                   mine + '(id).value).join("|"))');
          return v.includes('New York') && v;
        });
        console.log('address filled ' + values);
        // The frame of another origin tells what its fields hold when asked.
        await evaluate('window.__seen = []; addEventListener("message", (e) => __seen.push(e.origin + " " + e.data)); ' +
                       theirs + '.contentWindow.postMessage("values", "*"); post("result", "asked")');
        const seen = await until('the other frame', () => evaluate('post("result", __seen.length ? __seen[0] : "")'));
        console.log('other origin fields ' + seen);
        __platform.exit(0);
      }
    } catch (e) { fail(String(e && e.message || e)); }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
      url: '@LOGIN@',
      profile: '',
      tabId: 'wk-autofill',
      pageEvents: ['ready', 'navigation', 'passwordPrompt', 'autofillPrompt'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  probe.openWindow('autofill-window');
  setTimeout(() => fail('timed out at step ' + step), 50000);
)";

// Runs the probe program on the bundle, whose page-event handler moves `step` from 0 to 4. Each
// branch checks the step it expects, so a repeated navigation or prompt event for a finished step
// does nothing. The bundle exits 0 only at the end of step 4. It exits 4 from `fail`, which a
// thrown error, an `until` giving up after 100 tries 100 ms apart, or the 50 s timer calls.
TEST(WebKitAutofillE2E, ALoginIsOfferedForSavingSavedOfferedAgainAndFilledAndAnAddressFillsOnlyThePagesOwnFrame) {
  // DISPLAY must be set and non-empty, as it is handed on to the program below.
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  // The scratch directory receives bundle.js and is passed to the run. system.log is read from it
  // when the run fails.
  fs::path scratch = velto_tests::MakeProgramScratch("velto-webkit-autofill");
  ASSERT_FALSE(scratch.empty());
  // One loopback server answers every path. `other` below reaches it on the same port under
  // another host name.
  webkit::testing::LoopbackServer server;
  server.serve("/login", {200, {{"Content-Type", "text/html"}}, kLoginPage});
  // The submission the login page must send: the query holds exactly the two values the bundle
  // typed, with the space of "n3w one" written as '+'. Its reply is titled Welcome, which no step
  // matches, so only the save offer moves the run on.
  server.serve("/welcome?user=grace&pass=n3w+one", {200, {{"Content-Type", "text/html"}}, "<title>Welcome</title>"});
  server.serve("/form", {200, {{"Content-Type", "text/html"}}, kAddressPage});
  // The host written as localhost. The expectations below treat a frame loaded through it as an
  // origin other than the page's.
  std::string other = "http://localhost:" + std::to_string(server.port());
  // `mine` loads /form relative to the page, so from the page's origin, and `theirs` loads it
  // through `other`. With no margin and display:block the frames stack: mine over y 0 to 200,
  // theirs over 200 to 400. The bundle's press 120 left and 50 up of theirs's centre (200,300)
  // lands at 80,250, which is 80,50 inside that frame.
  server.serve("/frames", {200, {{"Content-Type", "text/html"}},
                           "<!doctype html><title>Frames</title><body style='margin:0'>"
                           "<iframe id=mine src='/form' style='border:0;width:400px;height:200px;display:block'></iframe>"
                           "<iframe id=theirs src='" + other + "/form' style='border:0;width:400px;height:200px;display:block'></iframe>"});
  std::string bundle = kBundle;
  for (auto [key, value] : {std::pair<std::string, std::string>{"@LOGIN@", server.url("/login")},
                            {"@FRAMES@", server.url("/frames")}}) {
    // Each key is searched again from the start after every replacement, so every occurrence goes.
    // @LOGIN@ appears twice: in the view's url and in the reload at step 2. The loop ends because
    // neither address contains its key.
    for (size_t at = bundle.find(key); at != std::string::npos; at = bundle.find(key))
      bundle.replace(at, key.size(), value);
  }
  // The temporary stream is closed at the end of this statement, so the bundle is fully written
  // before the program starts.
  std::ofstream(scratch / "bundle.js") << bundle;
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  // The program built with the probe module, which the bundle reaches as
  // NativeModules.VeltoAutofillProbe.
  velto_tests::Outcome outcome =
      velto_tests::runProgram(VELTO_AUTOFILL_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch, env), scratch);
  // On a wrong status the message shows both outputs and system.log. The checks below still run,
  // since EXPECT does not stop the test.
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err << velto_tests::readFile(scratch / "system.log");
  // 7 is the length of "n3w one". "has password false" means the event's data, serialized, holds
  // no "n3w", so the offer carries the login and the length but not the password.
  EXPECT_THAT(outcome.out, HasSubstr("password prompt save grace 7 has password false\n"));
  EXPECT_THAT(outcome.out, HasSubstr("saved grace at " + server.url("") + "\n"));
  EXPECT_THAT(outcome.out, HasSubstr("login rows grace\n"));
  EXPECT_THAT(outcome.out, HasSubstr("login filled grace/n3w one\n"));
  EXPECT_THAT(outcome.out, HasSubstr("other origin rows 0\n"));
  // Rows print as title | detail, joined by " ; ". The address row's detail is only its first
  // street line, and the second row's detail is empty, hence the trailing "| ".
  EXPECT_THAT(outcome.out, HasSubstr("address rows Ada King Lovelace | 12 Baker Street ; Manage Addresses\u2026 | \n"));
  // The fields are listed in the bundle's order. The two-line street is split over street and
  // line2, and the phone "+1 (212) 555-0100" fills tel as 2125550100, without the country code or
  // punctuation.
  EXPECT_THAT(outcome.out, HasSubstr("address filled Ada King Lovelace|12 Baker Street|Flat 3|New York|NY|10001|2125550100\n"));
  // The reply's origin shows the other frame answered. Only separators follow "values:", so each
  // value it reports is empty.
  EXPECT_THAT(outcome.out, HasSubstr("other origin fields " + other + " values:|||||\n"));
  // Neither the password nor the card of a fill is written to the program's logs.
  EXPECT_THAT(outcome.err, ::testing::Not(HasSubstr("n3w one")));
  EXPECT_THAT(outcome.err, HasSubstr("[webkit] saved passwords dropdown: 1 logins"));
  // Reached whenever scratch was made, since no ASSERT follows its check and the EXPECTs above
  // never return early.
  fs::remove_all(scratch);
}

}  // namespace
