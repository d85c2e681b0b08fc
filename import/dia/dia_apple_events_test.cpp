/*
 * Checks DiaAppleEvents against a fake Dia installed through appleevents::testing. The fixture's
 * answer hook counts get-data events, reads the asked property and class out of each object
 * specifier, and answers from a table keyed by (class, property). Hooks let a test fail the send,
 * add an error number to the reply, or change the table partway through a read. SetUp and TearDown
 * reset the fake, so no answer carries over from one test to the next.
 */
#include "import/dia/dia_apple_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace velto_import {
namespace {

using appleevents::code;
using appleevents::Descriptor;
using appleevents::FourCharCode;

Descriptor L(std::vector<Descriptor> items) { return Descriptor::list(std::move(items)); }
Descriptor T(const std::string& s) { return Descriptor::text(s); }
Descriptor I(int v) { return Descriptor::integer(v); }
Descriptor B(bool v) { return Descriptor::boolean(v); }
// The test's missing value: list() flattens it to no items, and the reader takes it as an absent
// property.
const Descriptor kMissing = Descriptor::typeCode(code("msng"));

// Plays Dia: answers each property from a table, keyed by the property and the class asked.
class DiaAppleEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appleevents::testing::reset();
    appleevents::testing::Application dia;
    dia.bundleIdentifier = "company.thebrowser.dia";
    // A running process numbered 100, so the constructor that takes a process identifier reaches
    // the same fake.
    dia.runningNow = appleevents::RunningApplication{100, std::chrono::system_clock::now()};
    dia.answer = [this](const appleevents::AppleEvent& e) -> appleevents::SendResult {
      ++events_;
      EXPECT_EQ(e.eventClass, code("core"));
      EXPECT_EQ(e.eventID, code("getd"));
      // The direct parameter is a property specifier: its seld names the property, and its from is
      // an every-element specifier whose want names the class; the two together key the reply
      // table.
      const Descriptor* spec = e.parameters.field(code("----"));
      FourCharCode property = *spec->field(code("seld"))->typeCodeValue();
      FourCharCode cls = *spec->field(code("from"))->field(code("want"))->typeCodeValue();
      // Checked after the count, so a failed send still counts as one event.
      if (failWith_) return *failWith_;
      // Runs before the lookup, so a table change made at event n already shapes event n's own
      // reply.
      if (onEvent_) onEvent_(events_);
      auto it = replies_.find({cls, property});
      Descriptor reply = Descriptor::record({});
      if (it != replies_.end()) reply.set(code("----"), it->second);
      if (errn_) reply.set(code("errn"), I(*errn_));
      return reply;
    };
    appleevents::testing::install(dia);
  }
  void TearDown() override { appleevents::testing::reset(); }
  void set(FourCharCode cls, FourCharCode property, Descriptor reply) { replies_[{cls, property}] = std::move(reply); }
  // One window with two profile sections, the second without tabs.
  void oneWindow() {
    // Each level nests one list deeper: window replies are flat, profile replies hold one list per
    // window, and tab replies hold one list per profile per window.
    const FourCharCode W = code("cwin"), P = code("DiaP"), Tb = code("DiaT");
    set(W, code("ID  "), L({T("w1")}));
    set(W, code("pnam"), L({T("Main")}));
    set(W, code("pidx"), L({kMissing}));
    set(P, code("pnam"), L({L({T("Work"), Descriptor::null()})}));
    set(P, code("pidx"), L({L({I(3), kMissing})}));
    set(Tb, code("ID  "), L({L({L({T("t1"), kMissing}), L({})})}));
    set(Tb, code("pnam"), L({L({L({T("One"), kMissing}), L({})})}));
    set(Tb, code("URL "), L({L({L({T("https://one.example/"), kMissing}), L({})})}));
    set(Tb, code("DiPi"), L({L({L({B(true), kMissing}), L({})})}));
    set(Tb, code("DiFo"), L({L({L({I(1), B(false)}), L({})})}));
  }
  std::map<std::pair<FourCharCode, FourCharCode>, Descriptor> replies_;
  std::optional<int> failWith_, errn_;
  std::function<void(int)> onEvent_;
  int events_ = 0;
};

// Three window, two profile and five tab properties make the ten events. The second tab's missing
// values become empty text, no URL and false, an integer 1 reads as focused, and the second
// profile's missing index becomes its position, 2.
TEST_F(DiaAppleEventsTest, TenEventsMatchedUpByPosition) {
  oneWindow();
  errn_ = 0;  // a zero error number is a success
  auto windows = DiaAppleEvents("company.thebrowser.dia", 10).windows();
  EXPECT_EQ(events_, 10);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].index, 1);  // missing: its position
  ASSERT_EQ(windows[0].profiles.size(), 2u);
  EXPECT_EQ(windows[0].profiles[0].index, 3);
  EXPECT_EQ(windows[0].profiles[1].name, "");
  EXPECT_EQ(windows[0].profiles[1].index, 2);
  EXPECT_TRUE(windows[0].profiles[1].tabs.empty());
  const auto& tabs = windows[0].profiles[0].tabs;
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0], (DiaScript::Tab{"t1", "One", "https://one.example/", true, true}));
  EXPECT_EQ(tabs[1], (DiaScript::Tab{"", "", std::nullopt, false, false}));

  replies_.clear();
  events_ = 0;
  EXPECT_TRUE(DiaAppleEvents(100L, 10).windows().empty());  // no windows: consistent, no retry
  EXPECT_EQ(events_, 10);
}

TEST_F(DiaAppleEventsTest, AChangingShapeIsReadAgainThenGivenUp) {
  oneWindow();
  // A tab opens between the tab ids and the titles, on every attempt.
  onEvent_ = [this](int n) {
    // Event 7 of each attempt answers three titles against two ids, and event 1 of the next
    // attempt puts two back, so all three attempts disagree.
    if (n % 10 == 7) set(code("DiaT"), code("pnam"), L({L({L({T("One"), T("Two"), T("Three")}), L({})})}));
    if (n % 10 == 1) set(code("DiaT"), code("pnam"), L({L({L({T("One"), kMissing}), L({})})}));
  };
  try {
    DiaAppleEvents("company.thebrowser.dia", 10).windows();
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "Dia's tabs kept changing while they were read. Try again.");
  }
  EXPECT_EQ(events_, 30);
}

TEST_F(DiaAppleEventsTest, ErrorNumbersBecomeTheUsersMessages) {
  // Each row holds an error number, a timeout, and the expected code and description joined by a
  // space; 2.9 seconds shows as its whole seconds, 2.
  const std::vector<std::tuple<int, double, std::string>> cases = {
      {-1743, 10, "locked macOS didn't allow Velto to read Dia's tabs"},
      {-1744, 10, "locked macOS didn't allow Velto to read Dia's tabs"},
      {-600, 10, "notRunning Dia isn't running"},
      {-609, 10, "notRunning Dia isn't running"},
      {-1712, 10, "unreadable Dia didn't answer within 10 seconds"},
      {-1712, 2.9, "unreadable Dia didn't answer within 2 seconds"},
      {-128, 10, "unreadable Dia couldn't list its tabs (error -128)"},
  };
  for (const auto& [number, timeout, message] : cases) {
    ImportError e = DiaAutomation::error(number, timeout);
    EXPECT_EQ(e.code() + " " + e.description(), message);
  }
  failWith_ = -1712;
  EXPECT_THROW(DiaAppleEvents("company.thebrowser.dia", 10).windows(), ImportError);
  EXPECT_EQ(events_, 1);  // an error ends the read at once
  failWith_.reset();
  // A nonzero errn inside an otherwise good reply fails the read the same way.
  errn_ = -1743;
  try {
    DiaAppleEvents("company.thebrowser.dia", 10).windows();
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::locked);
  }
  appleevents::testing::reset();
  try {
    DiaAppleEvents("company.thebrowser.dia", 10).windows();
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "Dia isn't running");
  }
}

// An every-element specifier uses the index form with an absolute-position selector. list() gives
// no items for a null reply or a missing value, and one item for a lone text.
TEST(DiaAppleEventsSpec, SpecifiersAndReplyLists) {
  Descriptor every = DiaAppleEvents::Spec::every(code("cwin"), Descriptor::null());
  EXPECT_EQ(every.type, code("obj "));
  EXPECT_EQ(every.field(code("want"))->typeCodeValue(), code("cwin"));
  EXPECT_EQ(every.field(code("form"))->typeCodeValue(), code("indx"));
  EXPECT_EQ(every.field(code("seld"))->type, code("abso"));
  EXPECT_EQ(DiaAppleEvents::list(nullptr).size(), 0u);
  Descriptor one = T("x");
  EXPECT_EQ(DiaAppleEvents::list(&one).size(), 1u);
  EXPECT_EQ(DiaAppleEvents::list(&kMissing).size(), 0u);
}

}  // namespace
}  // namespace velto_import
