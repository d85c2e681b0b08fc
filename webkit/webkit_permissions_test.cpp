// Permission prompts, site settings and site rules: private sessions keep their answers in the
// session's site choices, ordinary profiles in the stand-in engine's site settings.
#include <gtest/gtest.h>

#include "host/bridge_test_support.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_site_choices.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_transfers.h"

namespace {

using velto::Value;

// Collects every event sent under "permissions" into events_, in send order, so each test can
// count prompts and read their payloads; a fresh fixture per test starts with empty stores and no
// pending prompts.
class WebKitPermissionsTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    VeltoEvents::setSender([this](const std::string& name, const Value& data) { events_.push_back({name, data}); },
                           "permissions");
  }
  void TearDown() override {
    // The sender captures this fixture, so it is removed here; otherwise a later test would send
    // into a fixture that no longer exists.
    VeltoEvents::setSender(nullptr, "permissions");
    BridgeTest::TearDown();
  }
  // A request whose decision lands in the returned slot.
  std::shared_ptr<std::vector<bool>> ask(int32_t browser, const std::string& profile, const std::string& origin,
                                         std::vector<std::string> kinds) {
    // The slot is shared with the callback because the decision may arrive later, on resolve or
    // drop. Empty means still waiting, one element is the answer, and a second element would show
    // the callback ran twice.
    auto decided = std::make_shared<std::vector<bool>>();
    permissions_->request(browser, "tab-1", profile, origin, kinds, [decided](bool ok) { decided->push_back(ok); });
    idle();
    return decided;
  }
  std::string lastId() const { return events_.back().second["id"].asString(); }
  Value::Object settings(const std::string& profile, const std::string& origin) {
    Value::Object out;
    // The callback fills out by reference; idle() runs before the return so the callback has fired
    // while out is still alive.
    permissions_->siteSettings(profile, origin, [&](Value::Object s) { out = std::move(s); });
    idle();
    return out;
  }
  // An absent kind reads as "(none)", so a missing entry fails a comparison with a readable value
  // instead of dereferencing nothing.
  std::string value(const Value::Object& settings, const char* kind) { return settings.find(kind) ? (*settings.find(kind))["value"].asString() : "(none)"; }

  WebKitStores stores_;
  WebKitTransfers transfers_;
  // Built with make_shared because the class derives from enable_shared_from_this; declared after
  // stores_ and transfers_ so its references bind to members that are already constructed.
  std::shared_ptr<WebKitPermissions> permissions_ = std::make_shared<WebKitPermissions>(stores_, transfers_);
  std::vector<std::pair<std::string, Value>> events_;
};

// Prompts are keyed by browser, store and the kinds in their given order: the first two asks share
// wk-permission-1, while {"microphone","camera"} opens a second prompt.
TEST_F(WebKitPermissionsTest, APromptIsSharedByTheSameTabStoreAndKindsAndItsAnswerIsRememberedPrivately) {
  const std::string site = "https://a.test";
  auto first = ask(-1001, "incognito", site, {"camera", "microphone"});
  auto second = ask(-1001, "incognito", site, {"camera", "microphone"});
  auto reordered = ask(-1001, "incognito", site, {"microphone", "camera"});
  ASSERT_EQ(events_.size(), 2u);  // the reordered kinds make a second prompt
  EXPECT_EQ(events_[0].first, "permissions.requested");
  EXPECT_EQ(velto::JSONText(events_[0].second),
            R"({"id":"wk-permission-1","tabId":"tab-1","origin":"https://a.test","permissions":["camera","microphone"]})");
  // Accepting with remember answers every waiter of the first prompt and stores allow for both
  // kinds in the private session; the reordered prompt stays pending.
  permissions_->resolve("wk-permission-1", "accept", true);
  EXPECT_EQ(*first, std::vector<bool>{true});
  EXPECT_EQ(*second, std::vector<bool>{true});
  EXPECT_TRUE(reordered->empty());
  // Remembered: the next ask answers at once; a late answer of the same id does nothing.
  permissions_->resolve("wk-permission-1", "deny", true);
  // Another browser id is answered at once, without a prompt, because the remembered choice
  // belongs to the profile's session, not to a tab.
  EXPECT_EQ(*ask(-1002, "incognito", site, {"camera"}), std::vector<bool>{true});
  EXPECT_EQ(value(settings("incognito", site), "camera"), "allow");

  // "dismiss" refuses without remembering; the session's end forgets what it kept.
  permissions_->drop(-1001);
  // Dropping browser -1001 ends its one pending prompt: the waiter is refused and a dismissal is
  // announced.
  EXPECT_EQ(*reordered, std::vector<bool>{false});
  EXPECT_EQ(events_.back().first, "permissions.dismissed");
  auto dismissed = ask(-1003, "incognito", site, {"location"});
  permissions_->resolve(lastId(), "dismiss", true);
  EXPECT_EQ(*dismissed, std::vector<bool>{false});
  EXPECT_EQ(value(settings("incognito", site), "location"), "ask");
  stores_.endPrivateSession("");
  // Ending the private session empties its site choices, so even the accepted camera shows "ask"
  // again.
  EXPECT_EQ(value(settings("incognito", site), "camera"), "ask");
}

// A stored block on any requested kind refuses the whole request without a prompt; an empty kind
// list has nothing to refuse and is allowed at once; neither sends an event.
TEST_F(WebKitPermissionsTest, OneRemembereredRefusalRefusesTheWholeRequestWithoutAPrompt) {
  permissions_->setSiteSetting("incognito", "https://a.test", "microphone", "block");
  EXPECT_EQ(*ask(-1001, "incognito", "https://a.test", {"camera", "microphone"}), std::vector<bool>{false});
  EXPECT_EQ(*ask(-1001, "incognito", "https://a.test", {}), std::vector<bool>{true});
  EXPECT_TRUE(events_.empty());
  // "ask" returns to the default, so the next request prompts again.
  permissions_->setSiteSetting("incognito", "https://a.test", "microphone", "ask");
  // "ask" removes the private choice rather than storing it, so microphone prompts again and the
  // slot stays empty until an answer arrives.
  EXPECT_TRUE(ask(-1001, "incognito", "https://a.test", {"microphone"})->empty());
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(WebKitPermissionsTest, AtMostSixtyFourCallersWaitOnOnePrompt) {
  std::vector<std::shared_ptr<std::vector<bool>>> asks;
  // Of 65 identical asks, the first 64 (kWaitersPerPrompt) wait on one prompt and the 65th is
  // refused at once.
  for (int i = 0; i < 65; ++i) asks.push_back(ask(-1001, "incognito", "https://a.test", {"location"}));
  EXPECT_EQ(*asks.back(), std::vector<bool>{false});
  EXPECT_TRUE(asks[63]->empty());
  permissions_->drop(stores_.storeKey("incognito"));
  EXPECT_EQ(*asks[0], std::vector<bool>{false});
}

TEST_F(WebKitPermissionsTest, AnOrdinaryProfileRemembersInTheEngineSiteSettings) {
  const std::string site = "https://b.test";
  auto allowed = ask(-1001, "", site, {"notifications", "location"});
  ASSERT_EQ(events_.size(), 1u);
  // Accepting stores allow for both kinds; the later deny with remember stores block for camera,
  // while microphone, never asked, keeps ask and sound keeps its default allow.
  permissions_->resolve(lastId(), "accept", true);
  EXPECT_EQ(*allowed, std::vector<bool>{true});
  auto refused = ask(-1001, "", site, {"camera"});
  permissions_->resolve(lastId(), "deny", true);
  EXPECT_EQ(*refused, std::vector<bool>{false});
  // The engine's writes may complete after resolve returns, so queued work runs before the
  // settings are read.
  idle();
  Value::Object shown = settings("", site);
  EXPECT_EQ(value(shown, "notifications"), "allow");
  EXPECT_EQ(value(shown, "location"), "allow");
  EXPECT_EQ(value(shown, "camera"), "block");
  EXPECT_EQ(value(shown, "microphone"), "ask");
  EXPECT_EQ(value(shown, "sound"), "allow");
  // Answered from the engine now, without a prompt.
  EXPECT_EQ(*ask(-1002, "", site, {"notifications"}), std::vector<bool>{true});
  EXPECT_EQ(events_.size(), 2u);
}

// Eleven entries, each marked default: four permission kinds at ask, sound at allow, and the six
// site rules at ruleDefault (popups block, clipboard ask, the rest allow).
TEST_F(WebKitPermissionsTest, PrivateSiteSettingsStartFromTheirDefaults) {
  Value::Object shown = settings("incognito@Work", "https://c.test");
  std::map<std::string, std::string> expected{
      {"camera", "ask"},     {"microphone", "ask"}, {"location", "ask"}, {"notifications", "ask"},
      {"sound", "allow"},    {"popups", "block"},   {"javascript", "allow"}, {"images", "allow"},
      {"cookies", "allow"},  {"autoplay", "allow"}, {"clipboard", "ask"}};
  ASSERT_EQ(shown.size(), expected.size());
  for (const auto& [kind, wanted] : expected) {
    EXPECT_EQ(value(shown, kind.c_str()), wanted) << kind;
    EXPECT_TRUE((*shown.find(kind))["isDefault"].asBool()) << kind;
  }
  // A rule set back to "ask" answers its default again.
  permissions_->setSiteSetting("incognito@Work", "https://c.test", "popups", "allow");
  EXPECT_EQ(value(settings("incognito@Work", "https://c.test"), "popups"), "allow");
  // Setting popups to ask removes the stored allow, so the default block shows again rather than
  // ask.
  permissions_->setSiteSetting("incognito@Work", "https://c.test", "popups", "ask");
  EXPECT_EQ(value(settings("incognito@Work", "https://c.test"), "popups"), "block");
}

// A blocked autoplay denies whatever sound says. An explicitly set sound allow allows autoplay,
// but the same value marked default leaves the policy unchanged. A javascript value other than
// block keeps scripts on.
TEST_F(WebKitPermissionsTest, SiteRulesCondenseIntoThePolicyATabApplies) {
  auto entry = [](const char* value, bool isDefault = false) {
    return Value(Value::Object{{"value", value}, {"isDefault", isDefault}});
  };
  using A = WebKitSitePolicy::Autoplay;
  struct Case {
    const char* name;
    Value::Object rules;
    WebKitSitePolicy expected;
  } cases[] = {
      {"nothing set", {}, {}},
      {"autoplay blocked whatever sound says", {{"autoplay", entry("block")}, {"sound", entry("allow")}}, {true, true, true, "ask", A::deny}},
      {"sound set to allow", {{"sound", entry("allow")}}, {true, true, true, "ask", A::allow}},
      {"sound allow by default", {{"sound", entry("allow", true)}}, {}},
      {"unknown javascript value keeps scripts", {{"javascript", entry("sometimes")}}, {}},
      {"blocks", {{"javascript", entry("block")}, {"images", entry("block")}, {"cookies", entry("block")}, {"clipboard", entry("allow")}},
       {false, false, false, "allow", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitSitePolicy::condensed(c.rules), c.expected) << c.name;
  EXPECT_EQ(WebKitSitePolicy::autoplayFromRaw(2), std::nullopt);

  // An ordinary profile's rules come from the engine as it stores them.
  permissions_->setSiteSetting("", "https://d.test", "javascript", "block");
  permissions_->setSiteSetting("", "https://d.test", "sound", "allow");
  idle();
  WebKitSitePolicy policy;
  permissions_->sitePolicy("", "https://d.test", [&](WebKitSitePolicy p) { policy = p; });
  idle();
  // From an ordinary profile, javascript block turns scripts off, and sound allow, stored as a set
  // value rather than a default, allows autoplay.
  EXPECT_EQ(policy, (WebKitSitePolicy{false, true, true, "ask", A::allow}));
}

// forget(t) drops remembered choices and allowances made at or after t, each judged by its own
// time: camera at 100 goes, location at 99.5 stays, the camera-keyed allowance at 99 stays, and
// tel at 100 goes. forget(nullopt) clears both but never zoom.
TEST(WebKitSiteChoices, ForgettingSinceATimeKeepsWhatCameBeforeAndEveryZoom) {
  WebKitSiteChoices choices;
  choices.remember({"https://a.test", "camera"}, true, 100);
  choices.remember({"https://a.test", "location"}, false, 99.5);
  choices.allow({"https://a.test", "camera"}, {"https://a.test", "mailto", "Mail", "/usr/bin/mail"}, 99);
  choices.allow({"https://b.test", "tel"}, {"https://b.test", "tel", "Phone", "/usr/bin/phone"}, 100);
  choices.zoom["a.test"] = 1.5;
  choices.forget(100.0);  // exactly at the time is forgotten
  EXPECT_EQ(choices.remembered.count({"https://a.test", "camera"}), 0u);
  EXPECT_EQ(choices.rememberedAt.count({"https://a.test", "camera"}), 0u);
  EXPECT_EQ(choices.remembered.count({"https://a.test", "location"}), 1u);
  EXPECT_EQ(choices.externalAllowances.count({"https://a.test", "camera"}), 1u);  // same key, given before
  EXPECT_EQ(choices.externalAllowances.count({"https://b.test", "tel"}), 0u);
  choices.forget(std::nullopt);
  EXPECT_TRUE(choices.remembered.empty() && choices.externalAllowances.empty() && choices.allowedAt.empty());
  EXPECT_EQ(choices.zoom.at("a.test"), 1.5);
}

}  // namespace

namespace {

// A tab whose page shows a profile's pages and notes the captures it is told to stop.
class CapturingTab : public WebKitTab {
 public:
  explicit CapturingTab(std::string name) { profile = std::move(name); }
  void stopCapture(const std::string& kind, const std::string& origin) override { stopped.push_back(kind + " " + origin); }
  std::vector<std::string> stopped;
};

// In incognito, camera is blocked for a.test and microphone allowed for b.test. Of the held
// captures only camera on a.test is now blocked, since c.test and microphone on a.test have no
// answer. The incognito@Work tab belongs to another session, so nothing is stopped.
TEST_F(WebKitPermissionsTest, AttachingAWebViewStopsTheCapturesItsProfileNowBlocks) {
  permissions_->setSiteSetting("incognito", "https://a.test", "camera", "block");
  permissions_->setSiteSetting("incognito", "https://b.test", "microphone", "allow");
  auto tab = std::make_shared<CapturingTab>("incognito");
  auto other = std::make_shared<CapturingTab>("incognito@Work");
  std::map<std::string, std::vector<std::string>> held{{"camera", {"https://a.test", "https://c.test"}},
                                                       {"microphone", {"https://a.test", "https://b.test"}}};
  permissions_->reconcileCapture(tab, held);
  permissions_->reconcileCapture(other, held);
  idle();
  EXPECT_EQ(tab->stopped, std::vector<std::string>{"camera https://a.test"});
  EXPECT_TRUE(other->stopped.empty());  // another base profile's session knows nothing of it
}

}  // namespace
