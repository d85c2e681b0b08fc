// Autofill save offers against the stand-in page engine on the virtual clock: which submission
// gives which offer, one offer of a kind at a time per tab, updates of a saved address with what
// changed, saving on accept, and the strikes that silence a site.
#include <gtest/gtest.h>

#include "host/bridge_test_support.h"
#include "host/velto_services.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_tab.h"

namespace {

using velto::Value;

// Keeps every "autofillPrompt" payload in order, including the {"id","closed"} notices, and
// ignores all other events.
class Recorder : public WebKitTabDelegate {
 public:
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override {
    if (event == "autofillPrompt") prompts.push_back(payload);
  }
  std::vector<Value> prompts;
};

class WebKitAutofillOffersTest : public velto_host::testing::BridgeTest {
 protected:
  // Strikes belong to the shared WebKitAutofill for the whole process, so they are cleared before
  // each test; otherwise one test's declines would carry into the next.
  void SetUp() override {
    BridgeTest::SetUp();
    listenToAll({"webKit"});
    tab_ = std::make_shared<WebKitTab>();
    recorder_ = std::make_shared<Recorder>();
    tab_->delegate = recorder_;
    WebKitAutofill::shared().strikes.clear();
  }
  void submit(const std::string& origin, const std::string& data, bool cards = true) {
    WebKitAutofill::Toggles toggles{{"addresses", true}, {"cards", cards}};
    webkit::WKFrameInfo frame{true, {"https", origin.substr(8), 0}, origin + "/"};
    WebKitAutofill::shared().submitted(*tab_, frame, origin, json(data), toggles);
    idle();
  }
  // Reads the default profile's saved addresses, waiting for the reply to arrive.
  Value saved() {
    Value list;
    VeltoServices::addresses("", [&](Value result, std::optional<std::string>) { list = result["addresses"]; });
    idle();
    return list;
  }
  // Counts the "webKit.counted" events that carry the given name.
  int counted(const std::string& name) const {
    int n = 0;
    for (const auto& [event, data] : uiEvents_) n += event == "webKit.counted" && data["name"] == Value(name);
    return n;
  }
  std::shared_ptr<WebKitTab> tab_;
  std::shared_ptr<Recorder> recorder_;
};

// An address without a card, identical on every submission, for tests that need the same address
// offer again and again.
const char* kHome = R"({"token":"t","address":{"name":"Ada Lovelace","street":"12 Baker Street","city":"London",
  "country":"GB"},"card":null})";

TEST_F(WebKitAutofillOffersTest, ANewAddressIsOfferedAndAcceptingSavesItInTheEngine) {
  // A card on a page that isn't wholly secure is never offered; its address is.
  submit("https://shop.test", R"({"token":"t","address":{"name":"Ada Lovelace","street":"12 Baker Street",
      "city":"London","country":"GB"},"card":{"number":"4111111111111111","expMonth":12,"expYear":2099}})");
  ASSERT_EQ(recorder_->prompts.size(), 1u);
  const Value& offer = recorder_->prompts[0];
  EXPECT_EQ(offer["kind"], Value("saveAddress"));
  EXPECT_EQ(offer["origin"], Value("https://shop.test"));
  EXPECT_EQ(velto::JSONText(offer["lines"]), R"(["Ada Lovelace","12 Baker Street","London","United Kingdom"])");
  EXPECT_EQ(counted("autofillAddressSaveOffer"), 1);
  // A second address from the tab replaces the first at once.
  int64_t first = offer["id"].asInt();
  submit("https://shop.test", R"({"token":"t","address":{"street":"9 Elm Road","city":"Leeds","country":"GB"}})");
  // There are three prompts: the first offer, the notice closing it, and the new offer.
  ASSERT_EQ(recorder_->prompts.size(), 3u);
  EXPECT_EQ(velto::JSONText(recorder_->prompts[1]), "{\"id\":" + std::to_string(first) + ",\"closed\":true}");
  int64_t second = recorder_->prompts[2]["id"].asInt();
  // Ids come from one counter, so the replacement takes the next number.
  EXPECT_EQ(second, first + 1);
  WebKitAutofill::shared().resolve(*tab_, first, "accept");  // not the shown one: nothing
  EXPECT_EQ(recorder_->prompts.size(), 3u);
  WebKitAutofill::shared().resolve(*tab_, second, "accept");
  // The save counter is bumped only after the service replies on the main queue, so the loop must
  // run first.
  idle();
  EXPECT_EQ(recorder_->prompts.back()["closed"], Value(true));
  EXPECT_EQ(counted("autofillAddressSave"), 1);
  Value list = saved();
  ASSERT_EQ(list.asArray().size(), 1u);
  EXPECT_EQ(list.asArray()[0]["street"], Value("9 Elm Road"));
}

TEST_F(WebKitAutofillOffersTest, TheSamePlaceWithAPhoneMoreIsAnUpdateOfTheSavedAddress) {
  bool done = false;
  VeltoServices::saveAddress(Value::Object{{"name", "Ada Lovelace"}, {"street", "12 Baker Street"},
                                           {"city", "London"}, {"country", "GB"}},
                             "", [&](Value, std::optional<std::string>) { done = true; });
  idle();
  ASSERT_TRUE(done);
  submit("https://shop.test", kHome);
  // An exact repeat of the saved address gives no prompt.
  EXPECT_TRUE(recorder_->prompts.empty()) << "nothing new";
  // The street differs only in case, yet it still matches the saved entry. Its length is equal, so
  // the saved spelling stays, and only the phone shows as a change, with an empty "from".
  submit("https://shop.test", R"({"token":"t","address":{"name":"Ada Lovelace","street":"12 baker street",
      "city":"London","country":"GB","phone":"2125550100"}})");
  ASSERT_EQ(recorder_->prompts.size(), 1u);
  const Value& offer = recorder_->prompts[0];
  EXPECT_EQ(offer["kind"], Value("updateAddress"));
  EXPECT_EQ(velto::JSONText(offer["changes"]), R"([{"field":"phone","to":"+1 212-555-0100","from":""}])");
  EXPECT_EQ(offer["newLabel"], Value(""));
  // The message holds the name and the street's first line, because the address group itself is
  // unchanged.
  EXPECT_EQ(offer["message"], Value("Ada Lovelace, 12 Baker Street"));
  WebKitAutofill::shared().resolve(*tab_, offer["id"].asInt(), "accept");
  idle();
  Value list = saved();
  ASSERT_EQ(list.asArray().size(), 1u) << velto::JSONText(list);
  EXPECT_EQ(list.asArray()[0]["phone"], Value("2125550100"));
  EXPECT_EQ(list.asArray()[0]["street"], Value("12 Baker Street"));
}

TEST_F(WebKitAutofillOffersTest, ThreeDeclinesSilenceASitesAddressesAndOtherAnswersOnlyEndThePrompt) {
  for (int i = 0; i < 3; ++i) {
    submit("https://shop.test", kHome);
    // Each round gives a prompt, since the origin has fewer than three strikes until the last
    // decline.
    ASSERT_FALSE(recorder_->prompts.empty());
    WebKitAutofill::shared().resolve(*tab_, recorder_->prompts.back()["id"].asInt(), "decline");
  }
  size_t before = recorder_->prompts.size();
  submit("https://shop.test", kHome);
  EXPECT_EQ(recorder_->prompts.size(), before) << "silenced";
  // Strike keys are per origin, so another site is still offered the same address.
  submit("https://other.test", kHome);
  ASSERT_EQ(recorder_->prompts.size(), before + 1);
  // An answer other than accept or decline adds no strike and saves nothing.
  WebKitAutofill::shared().resolve(*tab_, recorder_->prompts.back()["id"].asInt(), "later");
  EXPECT_EQ(WebKitAutofill::shared().strikes.count("address|https://other.test"), 0u);
  EXPECT_EQ(recorder_->prompts.back()["closed"], Value(true));
  EXPECT_TRUE(saved().asArray().empty());
}

}  // namespace
