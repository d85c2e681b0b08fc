// VeltoContentBlocker through module calls, against the engine stand-in's blocking extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/log.h"
#include "host/bridge_test_support.h"
#include "host/content_blocker_test_support.h"
#include "host/content_blocker.h"
#include "host/content_blocker_testing.h"
#include "pages/module_call_test_support.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;
namespace cb = velto_content_blocker;

// The fixture provides a blocker that has settled and an idle() that runs pending work.
class ContentBlockerModuleTest : public velto_host::testing::SettledBlockerTest {
 protected:
  // Starts one call, runs idle() so the asynchronous answer can arrive, and returns "ok <json>" or
  // "<code> <message>". It returns "unsettled" when nothing answered.
  std::string call(const std::string& name, const std::string& json, const std::string& profile = "") {
    auto said = pages::testing::startCall("contentBlocker", name, profile, json);
    idle();
    return said->value_or("unsettled");
  }
};

TEST_F(ContentBlockerModuleTest, ArgumentsAreCheckedInOrderBeforeTheBlockerIsAsked) {
  // One argument check per case: the call, its JSON arguments, and the exact text it must answer.
  struct Case {
    const char* call;
    const char* args;
    const char* said;
  } cases[] = {
      {"setAllowed", "{}", "ERR_BAD_ARGS contentBlocker.setAllowed: allowed is missing"},
      {"setAllowed", R"({"allowed":true})", "ERR_BAD_ARGS contentBlocker.setAllowed: host is missing"},
      {"setAllowed", R"({"allowed":null,"host":"a.test"})", "ERR_BAD_ARGS contentBlocker.setAllowed: allowed is missing"},
      {"hideElements", R"({"filters":["a.com##.x",3]})",
       "ERR_BAD_ARGS contentBlocker.hideElements: filters isn't a list of strings"},
      {"setListEnabled", R"({"enabled":true})", "ERR_BAD_ARGS contentBlocker.setListEnabled: id is missing"},
      {"devDelayNextLoad", R"({"ms":"5"})", "ERR_BAD_ARGS contentBlocker.devDelayNextLoad: ms isn't a number"},
  };
  // On a mismatch the call name and arguments are printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(call(c.call, c.args), c.said) << c.call << " " << c.args;
  // substr(3) strips "ok ". An empty allowedHosts shows that no failed setAllowed reached the
  // blocker.
  EXPECT_EQ(velto::parseJSON(call("state", "{}").substr(3))->asObject().find("allowedHosts")->asArray().size(), 0u);
}

TEST_F(ContentBlockerModuleTest, AllowancesBlockingAndHiddenElementsRoundTrip) {
  EXPECT_EQ(call("setEnabled", R"({"enabled":false})"), "ok null");
  // The host is given in mixed case; the lower-case look-ups and the state show it stored as
  // "news.example".
  EXPECT_EQ(call("setAllowed", R"({"allowed":true,"host":"News.Example"})"), "ok null");
  EXPECT_EQ(call("isAllowed", R"({"host":"news.example"})"), "ok true");
  EXPECT_EQ(call("isAllowed", R"({"host":"other.example"})"), "ok false");
  Value state = *velto::parseJSON(call("state", "{}").substr(3));
  EXPECT_EQ(state["enabled"], Value(false));
  EXPECT_EQ(state["allowedHosts"], Value::array({Value("news.example")}));

  EXPECT_EQ(call("removeAllowed", R"({"host":"news.example"})"), R"(ok {"removed":true})");
  // A second removal of the same host resolves with removed false.
  EXPECT_EQ(call("removeAllowed", R"({"host":"news.example"})"), R"(ok {"removed":false})");  // nothing left, no error

  EXPECT_EQ(call("hiddenElements", "{}"), "ok []");
  EXPECT_EQ(call("hideElements", R"({"filters":["example.com##.ad"]})"), "ok null");
  EXPECT_EQ(call("hiddenElements", "{}"), R"(ok ["example.com##.ad"])");
  // A scriptlet filter is no hiding rule, and the blocker's text comes back after
  // ERR_CONTENT_BLOCKER.
  EXPECT_EQ(call("hideElements", R"x({"filters":["example.com##+js(alert)"]})x"), "ERR_CONTENT_BLOCKER not a hiding rule");
  // The profile "incognito@" marks a private window, whose hidden elements can't be changed this
  // way.
  EXPECT_EQ(call("hideElements", R"({"filters":["a.com##.x"]})", "incognito@"),
            "ERR_CONTENT_BLOCKER a private window keeps its hidden elements for the session");
  EXPECT_EQ(call("restoreElements", R"({"filters":["example.com##.ad"]})"), "ok null");
  EXPECT_EQ(call("hiddenElements", "{}"), "ok []");
}

TEST_F(ContentBlockerModuleTest, TestHooksWorkInAnyInstanceAndAFailedLookUpIsLoggedNotRejected) {
  // Collects the log lines written while the test runs.
  velto::log::Capture capture;
  EXPECT_EQ(call("devFailNextMessage", "{}"), "ok null");
  // rfind with position 0 returning 0 is a prefix test: the failed message rejects with the
  // blocker's code.
  EXPECT_EQ(call("setListEnabled", R"({"id":"plowe-0","enabled":true})").rfind("ERR_CONTENT_BLOCKER ", 0), 0u);
  EXPECT_EQ(call("devFailNextMessage", "{}"), "ok null");
  // The forced failure makes isAllowed answer false rather than reject; the log check below finds
  // the failure.
  EXPECT_EQ(call("isAllowed", R"({"host":"a.test"})"), "ok false");
  bool logged = false;
  for (const auto& line : capture.lines()) logged |= line.find("isAllowed failed") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(call("devDelayNextLoad", R"({"ms":25})"), "ok null");
}

}  // namespace
