// Autofill and saved logins in real pages from a loopback server on a private display, with the
// stand-in page engine holding the saved data: a login offered and filled, a typed login offered
// for saving and saved, an address form filled by the field rules, and frames of another origin
// never served nor reached.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "host/bridge_testing.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "host/velto_events.h"
#include "host/velto_services.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_autofill_testing.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_logins.h"
#include "webkit/webkit_page_testing.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_tab_testing.h"
#include "webkit/webkit_web_view.h"

namespace velto {
// Lets gtest print a Value as JSON text in failure messages.
inline void PrintTo(const Value& value, std::ostream* out) { *out << JSONText(value); }
}  // namespace velto

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;
using webkit_autofill::testing::kAddressPage;
using webkit_autofill::testing::kLoginPage;

using webkit_tab::testing::Recorder;

// Each test runs a real engine with its own data folder and a visible window, and its tabs load
// pages from the loopback server. The names of counted events are collected for checks.
class WebKitAutofillPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // startPageTest sets folder_; if it reports an error, the test fails before anything else
    // starts.
    if (auto error = webkit_stores::testing::startPageTest("velto-autofill", folder_)) GTEST_FAIL() << *error;
    velto_host::testing::ResetBridge();
    engine::testing::reset();
    // The engine's data goes under folder_/Chromium, and gDataDirectory points to the same place.
    engine_ = engine::testing::start({"Velto", "--user-data-dir=" + (folder_ / "Chromium").string()});
    ASSERT_TRUE(engine_);
    VeltoLaunchSequence::shared().setEngineRunning(true);
    velto_host::gDataDirectory = (folder_ / "Chromium").string();
    // Only the names of "webKit.counted" events from the webKit sender are kept.
    VeltoEvents::setSender([this](const std::string& name, const Value& data) {
      if (name == "webKit.counted") counted_.push_back(data["name"].asString());
    }, "webKit");
    window_ = appkit::NSWindow::make({{100, 100}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    window_->makeKeyAndOrderFront(nullptr);
  }
  // Tabs close before the shared state is cleared. Strikes, login listings and never-saved sets
  // last for the whole process and would otherwise carry into the next test. The loop then turns
  // for 50ms so close work can finish before the engine resets.
  void TearDown() override {
    for (auto& tab : tabs_) tab->close();
    WebKitAutofill::shared().strikes.clear();
    WebKitLogins::shared().listings.clear();
    WebKitLogins::shared().neverSaved.clear();
    VeltoEvents::setSender(nullptr, "webKit");
    foundation::RunLoop::main().runUntil([] { return false; }, 50ms);
    engine::testing::reset();
    velto_host::testing::ResetBridge();
    VeltoLaunchSequence::shared().setEngineRunning(false);
    velto_host::gDataDirectory.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Runs the main loop until done() holds or the limit passes, and returns whether done() held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // Each new tab gets a fresh Recorder, so recorder_ always belongs to the tab made last.
  std::shared_ptr<WebKitTab> tab(const std::string& url) {
    auto made = std::make_shared<WebKitTab>();
    recorder_ = std::make_shared<Recorder>();
    made->delegate = recorder_;
    made->setInitialURL(url);
    made->setFrame({{0, 0}, {400, 300}});
    window_->contentView()->addSubview(made);
    made->startPage();
    tabs_.push_back(made);
    return made;
  }
  bool loaded(const WebKitTab& t, const std::string& title) {
    // Waits until the title matches and the page has finished loading.
    return runUntil([&] { return t.webView && t.webView->title() == title && !t.webView->isLoading(); });
  }
  // Returns the script's value, "error: " with the message on failure, or "no answer" if no reply
  // comes within the limit. Callers can then compare values rather than crash.
  Value evaluate(WebKitTab& t, const std::string& script, const webkit::ContentWorldRef& world = nullptr) {
    std::optional<Value> result;
    t.webView->evaluateJavaScript(script, world, [&](Value v, std::optional<std::string> error) {
      result = error ? Value("error: " + *error) : v;
    });
    runUntil([&] { return result.has_value(); });
    return result.value_or(Value("no answer"));
  }
  // A real press on the page's element (its middle), as the user's pointer would give it.
  void press(WebKitTab& t, const std::string& selectorScript) {
    Value box = evaluate(t, "(() => { const r = " + selectorScript + ".getBoundingClientRect(); "
                            "return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    ASSERT_TRUE(box.isArray()) << velto::JSONText(box);
    // Page y counts from the top, while window points count from the bottom, so y is flipped
    // against the window's 300-point height.
    appkit::testing::click(window_, {box.asArray()[0].asDouble(), 300 - box.asArray()[1].asDouble()});
  }
  // Runs a service call and waits for its reply; an error, or no reply within the limit, fails the
  // test.
  void call(const std::function<void(VeltoServices::Reply)>& run) {
    bool done = false;
    run([&](Value, std::optional<std::string> error) {
      EXPECT_FALSE(error) << *error;
      done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  // true picks the login dropdown and false the autofill one; either may be null until it is first
  // shown.
  static WebKitAutofillDropdown* panel(bool logins) {
    return logins ? WebKitLogins::shared().dropdown.get() : WebKitAutofill::shared().dropdown.get();
  }
  static bool shown(bool logins) { return panel(logins) && panel(logins)->isShown(); }

  fs::path folder_;
  webkit::testing::LoopbackServer server_;
  std::shared_ptr<engine::ZozuvIzirEngine> engine_;
  appkit::WindowRef window_;
  std::vector<std::shared_ptr<WebKitTab>> tabs_;
  std::shared_ptr<Recorder> recorder_;
  std::vector<std::string> counted_;
};

TEST_F(WebKitAutofillPageTest, TheSavedLoginOfThePagesOriginIsOfferedAndFilledAndLeavesNothingInThePage) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, kLoginPage});
  std::string origin = server_.url("");
  // Two logins are saved, only one for the page's origin, so a single row shows that the list is
  // filtered by origin.
  call([&](auto reply) { VeltoServices::savePassword("", origin, "ada", "s3cret pass", reply); });
  call([&](auto reply) { VeltoServices::savePassword("", "http://other.test", "bob", "nope", reply); });
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Login"));
  press(*t, "document.getElementById('pass')");
  ASSERT_TRUE(runUntil([] { return shown(true); }));
  auto& rows = panel(true)->rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "ada");
  EXPECT_EQ(rows[0].symbol, "key.fill");
  EXPECT_EQ(rows[0].spokenLabel, std::optional<std::string>("ada"));
  // The page hears the panel is open, so its keys come to us; "down" selects, "enter" fills.
  ASSERT_TRUE(runUntil([&] {
    WebKitLogins::shared().fieldPressed(*t, Value::object({{"event", "key"}, {"key", "down"}, {"origin", origin}}),
                                        webkit::WKSecurityOrigin{"http", "127.0.0.1", server_.port()});
    return panel(true)->selectedRow().has_value();
  }));
  WebKitLogins::shared().fieldPressed(*t, Value::object({{"event", "key"}, {"key", "enter"}, {"origin", origin}}),
                                      webkit::WKSecurityOrigin{"http", "127.0.0.1", server_.port()});
  // Filling is asynchronous, so the field's value is polled until it arrives.
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.getElementById('pass').value") == Value("s3cret pass"); }));
  EXPECT_EQ(evaluate(*t, "document.getElementById('user').value"), Value("ada"));
  EXPECT_FALSE(shown(true));
  EXPECT_NE(std::find(counted_.begin(), counted_.end(), "autofillFill"), counted_.end());
  // Neither the page's world nor the page object keeps the password.
  EXPECT_EQ(evaluate(*t, "typeof window.__veltoLogins + ' ' + Object.keys(window).some(k => { try { "
                         "return String(window[k]).includes('s3cret'); } catch (e) { return false; } })"),
            Value("undefined false"));
}

TEST_F(WebKitAutofillPageTest, ATypedLoginSubmittedIsOfferedOnceTheFormIsGoneAndTheAnswerSavesIt) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, kLoginPage});
  // This is the GET URL the form submits with the typed values, where the space in the password is
  // encoded as "+".
  server_.serve("/welcome?user=grace&pass=n3w+one", {200, {{"Content-Type", "text/html"}}, "<title>Welcome</title>"});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Login"));
  evaluate(*t, "document.getElementById('user').value = 'grace'; document.getElementById('pass').value = 'n3w one'; 1");
  press(*t, "document.getElementById('go')");
  ASSERT_TRUE(runUntil([&] { return recorder_->last("passwordPrompt") != nullptr; }));
  const Value& prompt = recorder_->last("passwordPrompt")->payload;
  EXPECT_EQ(prompt["state"], Value("save"));
  EXPECT_EQ(prompt["username"], Value("grace"));
  // "n3w one" has 7 characters; the prompt carries only this length, and the next check shows the
  // text itself is absent.
  EXPECT_EQ(prompt["passwordLength"], Value(int64_t(7)));
  EXPECT_EQ(velto::JSONText(prompt).find("n3w"), std::string::npos);
  t->resolvePasswordPrompt("save", std::nullopt, std::nullopt);
  std::optional<Value> saved;
  // Once a save has been counted, the password is read back for the page's origin and user.
  ASSERT_TRUE(runUntil([&] {
    if (std::find(counted_.begin(), counted_.end(), "autofillSave") == counted_.end()) return false;
    VeltoServices::password("", server_.url(""), "grace", [&](Value result, std::optional<std::string>) { saved = result; });
    return true;
  }));
  ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
  EXPECT_EQ((*saved)["password"], Value("n3w one"));
}

TEST_F(WebKitAutofillPageTest, AnAddressFillsItsSectionByTheFieldRulesAndAFrameOfAnotherOriginGetsNothing) {
  call([](auto reply) {
    VeltoServices::saveAddress(Value::Object{{"name", "Ada King Lovelace"}, {"street", "12 Baker Street\nFlat 3"},
                                             {"city", "New York"}, {"state", "NY"}, {"postalCode", "10001"},
                                             {"country", "US"}, {"phone", "+1 (212) 555-0100"}},
                               "", reply);
  });
  std::string other = "http://localhost:" + std::to_string(server_.port());
  server_.serve("/form", {200, {{"Content-Type", "text/html"}}, kAddressPage});
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      "<!doctype html><title>Frames</title><body style='margin:0'>"
                      "<iframe id=mine src='/form' style='border:0;width:400px;height:140px;display:block'></iframe>"
                      "<iframe id=theirs src='" + other + "/form' style='border:0;width:400px;height:140px;display:block'></iframe>"
                      "<script>window.seen=[];addEventListener('message', e => seen.push(e.origin + ' ' + e.data));</script>"});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Frames"));
  ASSERT_TRUE(runUntil([&] {
    return evaluate(*t, "document.getElementById('mine').contentDocument.readyState") == Value("complete");
  }));
  // A press in the frame of another origin: its field is never served.
  runUntil([] { return false; }, 300ms);
  // Each frame is 140 points high, so y 152 from the top falls inside the second frame; the value
  // is then flipped to window points.
  appkit::testing::click(window_, {150, 300 - (140 + 12)});
  // Waits up to 1.5s for a panel that must not appear.
  runUntil([] { return shown(false); }, 1500ms);
  EXPECT_FALSE(shown(false));
  EXPECT_FALSE(WebKitAutofill::shared().target);

  // A press in the page's own frame lists the saved address under the name field.
  press(*t, "document.getElementById('mine').contentDocument.getElementById('name')");
  ASSERT_TRUE(runUntil([] { return shown(false); }));
  auto rows = panel(false)->rows;
  // One row for the saved address, plus the "manage" row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Ada King Lovelace");
  // The detail shows only the street's first line.
  EXPECT_EQ(rows[0].detail, "12 Baker Street");
  EXPECT_EQ(rows[1].id, "manage");
  panel(false)->views[0]->accessibilityPerformPress();
  std::string frame = "document.getElementById('mine').contentDocument.getElementById";
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, frame + "('city').value") == Value("New York"); }));
  EXPECT_EQ(evaluate(*t, frame + "('name').value"), Value("Ada King Lovelace"));
  EXPECT_EQ(evaluate(*t, frame + "('street').value"), Value("12 Baker Street"));
  // The street's second line goes into its own field.
  EXPECT_EQ(evaluate(*t, frame + "('line2').value"), Value("Flat 3"));
  EXPECT_EQ(evaluate(*t, frame + "('state').value"), Value("NY"));
  EXPECT_EQ(evaluate(*t, frame + "('zip').value"), Value("10001"));
  // The saved phone "+1 (212) 555-0100" arrives in this form as the digits "2125550100".
  EXPECT_EQ(evaluate(*t, frame + "('tel').value"), Value("2125550100"));
  ASSERT_TRUE(runUntil([&] {
    return std::find(counted_.begin(), counted_.end(), "autofillAddressFill") != counted_.end();
  }));
  // The frame of another origin kept its fields empty.
  evaluate(*t, "document.getElementById('theirs').contentWindow.postMessage('values', '*'); 1");
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "seen.length") == Value(int64_t(1)); }));
  // The reply comes from the other frame's origin, and its values show that none of its fields
  // were filled.
  EXPECT_EQ(evaluate(*t, "seen[0]").asString(), other + " values:|||||");
}

TEST_F(WebKitAutofillPageTest, ACardFieldOfAPageWithoutASecureConnectionGetsOnlyTheNotice) {
  call([](auto reply) {
    // A card is saved, so the field would have something to offer if the page were secure.
    VeltoServices::saveCard(Value::Object{{"name", "Ada Lovelace"}, {"expMonth", 7}, {"expYear", 2099}},
                            std::string("4111111111111111"), "", reply);
  });
  // A plain-http page with card number, expiry and holder fields.
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      "<!doctype html><title>Pay</title><body style='margin:0'><form>"
                      "<input id=number autocomplete=cc-number style='display:block;width:300px;height:30px'>"
                      "<input id=exp autocomplete=cc-exp style='display:block;width:300px;height:30px'>"
                      "<input id=holder autocomplete=cc-name style='display:block;width:300px;height:30px'></form>"});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Pay"));
  press(*t, "document.getElementById('number')");
  ASSERT_TRUE(runUntil([] { return shown(false); }));
  const auto& rows = panel(false)->rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title,
            "Automatic payment methods filling is disabled because this form does not use a secure connection.");
  EXPECT_EQ(rows[0].symbol, "lock.slash");
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_EQ(panel(false)->panelHeight(rows), 72);
  // It can't be picked; "enter" without a selection closes the panel.
  EXPECT_FALSE(panel(false)->views[0]->accessibilityPerformPress());
  auto& target = WebKitAutofill::shared().target;
  ASSERT_TRUE(target);
  // Sends "enter" as a field key message with the current target's token and frame, as the page's
  // script would send it.
  WebKitAutofill::shared().received(
      *t, Value::object({{"kind", "field"}, {"data", Value::object({{"event", "key"}, {"key", "enter"}, {"token", target->token}})}}),
      target->frame);
  EXPECT_FALSE(shown(false));
  // The card number field stays empty after the panel closes.
  EXPECT_EQ(evaluate(*t, "document.getElementById('number').value"), Value(""));
}

}  // namespace
