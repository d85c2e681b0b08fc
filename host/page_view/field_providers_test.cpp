/*
 * Exercises the field-provider settings, focus tracking, system-panel requests and queries, hint
 * checks and verification-code offers, all under virtual time on the main run loop. Each test
 * first installs a settings list tagged with a generation and a session through settle(). Later
 * focus reports, panel requests and code redemptions are judged against that generation. Page
 * state is keyed by the owner object, so resetting it makes the page go away. Asynchronous answers
 * are gathered by run(), which drains the run loop before reading the result.
 */
#include "host/page_view/field_providers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

namespace fp = velto_field_providers;
using velto::Value;

// Every test gets a fresh main-thread dispatcher, virtual clock, workspace and provider state, and
// a new owner object whose identity keys the page state.
class FieldProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    appkit::testing::reset();
    fp::testing::reset();
    owner = std::make_shared<int>(1);
    // Both setup-link schemes resolve to the same application, whose bare name the offer tests
    // expect as the offered app.
    appkit::NSWorkspace::shared().setDefaultApplication("otpauth", "/Applications/Keys.app");
    appkit::NSWorkspace::shared().setDefaultApplication("otpauth-migration", "/Applications/Keys.app");
  }
  void TearDown() override {
    // Work the test left queued is drained before the state it touches is reset.
    foundation::RunLoop::main().runUntilIdle();
    fp::testing::reset();
    appkit::testing::reset();
    foundation::Clock::useRealTime();
  }
  // Unwraps the parse result, so a literal that doesn't parse stops the test instead of passing an
  // empty value on.
  static Value entries(const char* json) { return velto::parseJSON(json).value(); }
  // Installs settings and asserts they were taken. The defaults give profile work the login and
  // oneTimeCode fields plus codeSetup, at generation 1 in session s1.
  void settle(double generation = 1, const char* session = "s1",
              const char* json = R"([{"profile": "work", "fields": ["login", "oneTimeCode"], "codeSetup": true}])") {
    ASSERT_TRUE(fp::SetFieldProviders(entries(json), generation, session));
  }
  // The completion stores its answer. The run loop is then drained so an answer posted later can
  // arrive. If the completion never ran, the string "no answer" comes back, which fails any
  // comparison.
  Value run(std::function<void(fp::Completion)> call) {
    std::optional<Value> result;
    call([&](Value r) { result = std::move(r); });
    foundation::RunLoop::main().runUntilIdle();
    return result.value_or(Value("no answer"));
  }
  // Its address identifies the page; resetting it ends the page, which a pending query reports as
  // tabGone.
  std::shared_ptr<int> owner;
};

// Within session s1 a lower generation (5 after 7) is refused and the old settings stay in force.
// A new session may start at any finite generation, but a NaN generation or an empty session is
// refused.
TEST_F(FieldProvidersTest, SettingsKeepTheirOrderWithinASession) {
  settle(7);
  EXPECT_FALSE(fp::SetFieldProviders(entries("[]"), 5, "s1"));
  EXPECT_TRUE(fp::FieldProviderFor("work"));
  EXPECT_FALSE(fp::SetFieldProviders(entries("[]"), std::nan(""), "s2"));
  EXPECT_FALSE(fp::SetFieldProviders(entries("[]"), 9, ""));
  // Session s2 restarts the ordering, so 5 is taken after 7. The list replaces the old one whole,
  // so work loses its provider. Entry x turns no field on, and the bare number 3 is no entry at
  // all.
  EXPECT_TRUE(fp::SetFieldProviders(entries(R"([{"profile": "home", "fields": ["login"]}, {"profile": "x"}, 3])"), 5, "s2"));
  EXPECT_FALSE(fp::FieldProviderFor("work"));
  EXPECT_FALSE(fp::FieldProviderFor("x"));  // no provider on
  // A private profile uses its regular profile's entry.
  EXPECT_EQ(fp::FieldProviderJSON("incognito-1@home"),
            R"({"login":true,"oneTimeCode":false,"codeSetup":false,"generation":5.0})");
  // A profile without an entry answers the JSON text false rather than an object.
  EXPECT_EQ(fp::FieldProviderJSON("work"), "false");
}

// Applying identical settings again keeps the page's focused field. A different list at the same
// generation and session is still accepted, and it clears the focus.
TEST_F(FieldProvidersTest, IdenticalSettingsKeepFocusAndChangedOnesClearIt) {
  settle();
  fp::NoteFieldFocus(std::string("password"), 1, 1, std::nullopt, owner);
  settle();  // the same again
  EXPECT_EQ(fp::testing::pageState(owner)["focus"], Value("password"));
  settle(1, "s1", R"([{"profile": "work", "fields": ["login"]}])");
  EXPECT_TRUE(fp::testing::pageState(owner)["focus"].isNull());
}

TEST_F(FieldProvidersTest, FocusReportsArriveOutOfOrderAndOnlyTheNewestCounts) {
  settle();
  struct Case {
    const char* field;
    double sequence, generation;
    const char* focus;  // after the report
  };
  // Traced in order: password at sequence 4 takes focus. username at 3 is older and ignored.
  // username at 5 carries generation 0, not the current 1, and is ignored. code at 0.5 is older
  // than 4. code at 6 takes focus. other at 7 is newest and leaves no focus at all.
  const Case cases[] = {{"password", 4, 1, "password"}, {"username", 3, 1, "password"}, {"username", 5, 0, "password"},
                        {"code", 0.5, 1, "password"},   {"code", 6, 1, "code"},         {"other", 7, 1, nullptr}};
  for (const Case& c : cases) {
    fp::NoteFieldFocus(std::string(c.field), c.sequence, c.generation, std::nullopt, owner);
    Value focus = fp::testing::pageState(owner)["focus"];
    // The field and sequence are streamed so a failure names its case.
    EXPECT_EQ(focus, c.focus ? Value(c.focus) : Value()) << c.field << c.sequence;
  }
}

// No system panel exists here, so a request that passes every check still ends as unavailable;
// each earlier reason shows which check refused it.
TEST_F(FieldProvidersTest, PanelRequestsCheckSettingsAndFocusThenFindNoPanel) {
  settle();
  fp::NoteFieldFocus(std::string("password"), 1, 1, std::nullopt, owner);
  auto request = [&](const char* profile, std::optional<std::string> field, double generation) {
    return run([&](fp::Completion done) { fp::RequestSystemPanel(nullptr, owner, profile, field, generation, done); })["reason"];
  };
  EXPECT_EQ(request("home", std::nullopt, 1), Value("noProvider"));
  // Generation 2 doesn't match the settings' generation 1.
  EXPECT_EQ(request("work", std::nullopt, 2), Value("stale"));
  EXPECT_EQ(request("work", std::string("username"), 1), Value("notFocused"));  // another field has focus
  EXPECT_EQ(request("work", std::string("password"), -1), Value("stale"));       // a badge must carry the generation
  EXPECT_EQ(request("work", std::string("password"), 1), Value("unavailable"));
  // With no field named, the focus check is skipped and generation -1 is not refused as stale.
  EXPECT_EQ(request("work", std::nullopt, -1), Value("unavailable"));
  // The new settings turn login off, so a focused password field no longer counts as focused.
  settle(2, "s1", R"([{"profile": "work", "fields": ["oneTimeCode"]}])");
  fp::NoteFieldFocus(std::string("password"), 1, 2, std::nullopt, owner);
  EXPECT_EQ(request("work", std::string("password"), 2), Value("notFocused"));  // login is off
  EXPECT_EQ(fp::SystemPanelAvailability(), Value(Value::Object{{"chromium", false}, {"webkit", false}}));
}

TEST_F(FieldProvidersTest, AMenuQueryWaitsForThePageAtMostTwoTenthsOfASecond) {
  settle();
  std::string asked;
  std::vector<Value> results;
  // Each query reports, through its first callback, the id it asks the page about, and its answer
  // through the second.
  auto query = [&] {
    fp::QuerySystemPanel(nullptr, owner, "work", 1, [&](const std::string& id) { asked = id; },
                         [&](Value r) { results.push_back(std::move(r)); });
  };
  query();
  // Nothing answers, so by 250 ms the query has ended as notFocused.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(250));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["reason"], Value("notFocused"));  // no answer

  query();
  std::string first = asked;
  // Starting a new query ends the pending one at once, which is why two answers already exist.
  query();  // supersedes the first
  ASSERT_EQ(results.size(), 2u);
  fp::NoteFieldFocus(std::string("password"), 1, 1, first, owner);  // the old query: nothing more
  EXPECT_EQ(results.size(), 2u);
  // A report carrying the current id answers at once: the field has focus but no panel exists, so
  // the answer is unavailable.
  fp::NoteFieldFocus(std::string("password"), 2, 1, asked, owner);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2]["reason"], Value("unavailable"));
  foundation::RunLoop::main().advance(std::chrono::milliseconds(250));
  EXPECT_EQ(results.size(), 3u);  // each completion runs once

  // An answer after the deadline, and a page that goes away.
  query();
  // The clock moves past the 200 ms limit before the report arrives, so the late report yields
  // notFocused.
  foundation::Clock::advanceTime(std::chrono::milliseconds(210));
  fp::NoteFieldFocus(std::string("password"), 3, 1, asked, owner);
  EXPECT_EQ(results.back()["reason"], Value("notFocused"));
  query();
  owner.reset();
  foundation::RunLoop::main().advance(std::chrono::milliseconds(250));
  EXPECT_EQ(results.back()["reason"], Value("tabGone"));
  // Five queries gave five answers, so none was answered twice.
  EXPECT_EQ(results.size(), 5u);
}

// A hint needs a label of 1 to 63 lowercase letters, digits or inner hyphens, and a side of above
// or below. A label that isn't a string gives no hint.
TEST_F(FieldProvidersTest, HintsNeedAPlainLabelAndASide) {
  struct Case {
    std::string label, side;
    bool hint;
  };
  const Case cases[] = {{"a", "above", true},           {"pass-word-9", "below", true}, {std::string(63, 'a'), "above", true},
                        {std::string(64, 'a'), "above", false}, {"-a", "above", false},      {"a-", "above", false},
                        {"Abc", "above", false},        {"abc", "left", false},         {"", "above", false}};
  for (const Case& c : cases)
    EXPECT_EQ(fp::FieldProviderHintJSON(Value(c.label), Value(c.side)).has_value(), c.hint) << c.label << " " << c.side;
  EXPECT_EQ(fp::FieldProviderHintJSON(Value(3), Value("above")), std::nullopt);
}

TEST_F(FieldProvidersTest, SetupLinksAreOfferedOnceInTheirFormsOnly) {
  settle();
  const std::string frame = "f1";
  auto offer = [&](const std::string& link) { return fp::OfferVerificationCode(link, owner, frame, "work", 1); };
  std::string base = "otpauth://totp/Site:me?secret=ABC&issuer=Site";
  // pad takes the base to exactly 2048 characters, so adding the four characters of &z=1 gives
  // 2052.
  std::string pad(2048 - base.size(), 'x');
  struct Case {
    std::string link;
    bool offered;
  };
  // The first case adds four fewer x's, so with &z=1 it is exactly 2048 long and still accepted.
  // The scheme, kind and key also match in any letter case, and a migration link is offered only
  // for the offline host.
  const Case cases[] = {{base + std::string(2048 - base.size() - 4, 'x') + "&z=1", true},  // 2048 units
                        {base + pad + "&z=1", false},                                      // 2052
                        {"OTPAUTH://HOTP/x?SECRET=abc", true},
                        {"otpauth://totp/x?secret=", false},
                        {"otpauth://steam/x?secret=abc", false},
                        {"otpauth-migration://offline?data=abc", true},
                        {"otpauth-migration://online?data=abc", false},
                        {"https://totp/x?secret=abc", false},
                        // The secret must be in the query, and the kind of link is the host alone.
                        {"otpauth://totp/x#y?secret=abc", false},
                        {"otpauth://me@totp/x?secret=abc", false},
                        {"otpauth://totp:1/x?secret=abc", false},
                        {"otpauth://totp?secret=abc#z", true}};
  for (const Case& c : cases) {
    auto offered = offer(c.link);
    EXPECT_EQ(offered.has_value(), c.offered) << c.link.substr(0, 60) << " " << c.link.size();
    // Each accepted offer names the scheme's default application without its folder or .app
    // suffix.
    if (offered) EXPECT_EQ((*offered)["app"], Value("Keys"));
  }
  // The same link offered again on the page gets no second offer.
  EXPECT_FALSE(offer("OTPAUTH://HOTP/x?SECRET=abc"));  // once
  for (int i = 0; i < 10; ++i) offer("otpauth://totp/n" + std::to_string(i) + "?secret=s");
  // Four earlier offers plus ten new ones still leave eight tokens, so the page keeps no more than
  // eight.
  EXPECT_EQ(fp::testing::pageState(owner)["tokens"].asObject().size(), 8u);
  // An offer that names no frame is refused.
  EXPECT_FALSE(fp::OfferVerificationCode("otpauth://totp/y?secret=s", owner, std::nullopt, "work", 1));
  EXPECT_EQ(fp::OtpauthHandlerName(), "Keys");
}

TEST_F(FieldProvidersTest, ARedeemedLinkOpensOnceAndOnlyUnderItsOffer) {
  settle();
  auto offer = [&](const char* link, const char* frame = "f1") {
    return (*fp::OfferVerificationCode(link, owner, std::string(frame), "work", 1))["token"].asString();
  };
  // The frame check answers alive for whatever frame id it is given.
  auto redeem = [&](const std::string& token, bool alive = true, double generation = 1) {
    return run([&](fp::Completion done) {
      fp::RedeemVerificationCode(token, owner, "work", generation, [alive](const std::string&) { return alive; }, done);
    });
  };
  std::string token = offer("otpauth://totp/a?secret=s");
  // A redeemed token opens its link through the workspace and is then used up.
  EXPECT_EQ(redeem(token), Value(Value::Object{{"opened", true}}));
  EXPECT_EQ(appkit::NSWorkspace::shared().openedURLs().back(), "otpauth://totp/a?secret=s");
  EXPECT_EQ(redeem(token)["reason"], Value("unknownToken"));

  token = offer("otpauth://totp/b?secret=s");
  fp::ResetFieldProviderPage(owner);  // a navigation drops the offers
  EXPECT_EQ(redeem(token)["reason"], Value("unknownToken"));
  token = offer("otpauth://totp/c?secret=s");
  // The offer's frame no longer exists, so nothing opens.
  EXPECT_EQ(redeem(token, /*alive=*/false)["reason"], Value("frameGone"));
  token = offer("otpauth://totp/d?secret=s", "f2");
  // Dropping the codes of frame f2 removes that frame's offer.
  fp::DropVerificationCodesOf(owner, std::string("f2"));
  EXPECT_EQ(redeem(token)["reason"], Value("unknownToken"));
  token = offer("otpauth://totp/e?secret=s");
  // Generation 4 doesn't match the settings' 1.
  EXPECT_EQ(redeem(token, true, 4)["reason"], Value("stale"));
  token = offer("otpauth://totp/f?secret=s");
  // The scheme's default application changes after the offer, so the offer no longer holds.
  appkit::NSWorkspace::shared().setDefaultApplication("otpauth", "/Applications/Other.app");
  EXPECT_EQ(redeem(token)["reason"], Value("handlerChanged"));
  token = offer("otpauth://totp/g?secret=s");
  // Any settings change drops the page's offers along with its focus.
  settle(2, "s1", R"([{"profile": "work", "fields": ["login"]}])");
  EXPECT_EQ(redeem(token, true, -1)["reason"], Value("unknownToken"));  // the change dropped it
}

}  // namespace
