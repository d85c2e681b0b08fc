/*
 * Drives engine events through the bridge by raw name and JSON text, as the engine's event sink
 * receives them, and records what reaches the UI senders. Forwarding is off until
 * forwardEngineEvents is called; after that, forwarded events go out as a batch one run-loop turn
 * later. Handlers registered with observe run at once and match whole names. The DevTools cases
 * pin the per-batch cap of 2000 and the per-session drop counts that are reported on the next
 * batch.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/bridge_test_support.h"
#include "host/engine_bridge.h"

namespace velto_host {
namespace {

using testing::BridgeTest;
using velto::Value;

// Every test listens to the same five domains, so any forwarded event in them shows up in
// uiEvents_.
class EngineEventsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    listenToAll({"history", "bookmarks", "extensions", "engine", "downloads"});
  }
  // Names and data are passed on as C strings, the form the engine uses.
  static void emit(const std::string& name, const std::string& data) {
    engine::testing::emitRawEvent(name.c_str(), data.c_str());
  }
  // Keeps only DevTools traffic, which reaches the UI under the name engine.cliDevTools.
  std::vector<Value> devToolsData() const {
    std::vector<Value> found;
    for (const auto& [name, data] : uiEvents_) {
      if (name == "engine.cliDevTools") found.push_back(data);
    }
    return found;
  }
};

// Duplicates collapse only when they are adjacent. The third history.changed follows other events,
// so it is kept. cliControl gains the engine. prefix, and tabs.strip is not forwarded at all.
TEST_F(EngineEventsTest, ForwardedNamesAreBatchedOneTurnLater) {
  VeltoEngineBridge::forwardEngineEvents();
  ASSERT_TRUE(engine::testing::hasEventSink());
  emit("history.changed", R"({"a":1})");
  emit("history.changed", R"({"a":1})");  // the same again: collapses
  emit("cliControl", R"({"op":"x"})");
  emit("extensions.sync", R"({})");
  emit("history.changed", R"({"a":1})");  // not next to its twin any more
  emit("tabs.strip", R"({})");            // not a forwarded name
  EXPECT_TRUE(uiEvents_.empty());
  idle();
  EXPECT_EQ(uiEventNames(),
            (std::vector<std::string>{"history.changed", "engine.cliControl", "extensions.sync", "history.changed"}));
  EXPECT_EQ(uiEvents_[1].second, json(R"({"op":"x"})"));
}

// Registering a handler with observe does not switch forwarding on.
TEST_F(EngineEventsTest, NothingIsForwardedUntilForwardingIsOn) {
  emit("bookmarks.changed", R"({})");
  VeltoEngineBridge::observe("downloads", [](const Value&) {});
  emit("bookmarks.changed", R"({})");
  idle();
  EXPECT_TRUE(uiEvents_.empty());
}

// Handlers see a profile name in place of the profile path. The link resolves to the personal
// profile, whose name is empty, "work/." gives Work, and the unknown folder "Profile Gone" gives
// Gone. Null, array and non-JSON data each arrive as an empty object, a null name reaches no
// handler, and a handler for a domain does not match a full name.
TEST_F(EngineEventsTest, HandlersMatchWholeNamesAndSeeProfileNames) {
  std::vector<Value> seen, domainSeen;
  VeltoEngineBridge::observe("downloads.changed", [&](const Value& data) { seen.push_back(data); });
  VeltoEngineBridge::observe("downloads", [&](const Value& data) { domainSeen.push_back(data); });
  auto work = load("Work");
  auto personal = load("");
  ASSERT_TRUE(work && personal);
  // The personal profile's folder reached through a link, a folder no profile has, no data.
  std::filesystem::create_directory_symlink(personal->path(), folder_ + "/link");
  emit("downloads.changed", velto::JSONText(Value(Value::Object{{"profile", folder_ + "/link"}, {"n", 1}})));
  emit("downloads.changed", velto::JSONText(Value(Value::Object{{"profile", work->path() + "/."}})));
  emit("downloads.changed", velto::JSONText(Value(Value::Object{{"profile", "/nowhere/Profile Gone"}})));
  engine::testing::emitRawEvent("downloads.changed", nullptr);
  emit("downloads.changed", "[1,2]");
  emit("downloads.changed", "not json");
  engine::testing::emitRawEvent(nullptr, "{}");
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], json(R"({"profile":"","n":1})"));
  EXPECT_EQ(seen[1], json(R"({"profile":"Work"})"));
  EXPECT_EQ(seen[2], json(R"({"profile":"Gone"})"));
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(seen[i], Value::object()) << i;
  EXPECT_TRUE(domainSeen.empty());
}

// A handler added during dispatch is not called for the event being dispatched; it runs from the
// next event on.
TEST_F(EngineEventsTest, HandlersAddedWhileAnEventRunsWaitForTheNext) {
  int inner = 0, outer = 0;
  VeltoEngineBridge::observe("tabs.strip", [&](const Value&) {
    ++outer;
    VeltoEngineBridge::observe("tabs.strip", [&](const Value&) { ++inner; });
  });
  emit("tabs.strip", "{}");
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  emit("tabs.strip", "{}");
  EXPECT_EQ(inner, 1);
}

TEST_F(EngineEventsTest, EachHandlerKeepsItsOwnStateFromEventToEvent) {
  // The registered handler itself runs, not a fresh copy of it per event.
  std::vector<int> counts;
  VeltoEngineBridge::observe("tabs.strip", [&counts, n = 0](const Value&) mutable { counts.push_back(++n); });
  for (int i = 0; i < 3; ++i) emit("tabs.strip", "{}");
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
}

// The 2000 s1 events fill the batch, so m:2, m:3 and the sessionless m:4 are dropped. The next
// batch reports 2 on s1's first event and 1 on the first sessionless event, and nothing on later
// ones.
TEST_F(EngineEventsTest, DevToolsTrafficIsCappedPerBatchAndCountedPerSession) {
  VeltoEngineBridge::forwardEngineEvents();
  for (int i = 0; i < 2000; ++i) emit("cliDevTools", R"({"session":"s1","m":1})");
  emit("cliDevTools", R"({"session":"s1","m":2})");  // over the cap: dropped
  emit("cliDevTools", R"({"session":"s1","m":3})");
  emit("cliDevTools", R"({"m":4})");  // no session: counted under null
  idle();
  auto delivered = devToolsData();
  ASSERT_EQ(delivered.size(), 2000u);  // identical DevTools events are not collapsed
  EXPECT_FALSE(delivered.back().find("droppedByHost"));

  uiEvents_.clear();
  emit("cliDevTools", R"({"session":"s1","m":5})");
  emit("cliDevTools", R"({"session":"s1","m":6})");
  emit("cliDevTools", R"({"m":7})");
  idle();
  delivered = devToolsData();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0], json(R"({"session":"s1","m":5,"droppedByHost":2})"));
  EXPECT_EQ(delivered[1], json(R"({"session":"s1","m":6})"));
  EXPECT_EQ(delivered[2], json(R"({"m":7,"droppedByHost":1})"));
}

// Of the 2001 plain events, 2000 are delivered. The closed event still passes the cap as the
// 2001st delivery and clears s1's drop count, so the next s1 event carries no droppedByHost.
TEST_F(EngineEventsTest, AClosedEventPassesTheCapAndDiscardsTheCount) {
  VeltoEngineBridge::forwardEngineEvents();
  for (int i = 0; i < 2001; ++i) emit("cliDevTools", R"({"session":"s1"})");
  emit("cliDevTools", R"({"session":"s1","closed":true})");
  idle();
  auto delivered = devToolsData();
  ASSERT_EQ(delivered.size(), 2001u);
  EXPECT_EQ(delivered.back(), json(R"({"session":"s1","closed":true})"));

  uiEvents_.clear();
  emit("cliDevTools", R"({"session":"s1"})");
  idle();
  EXPECT_EQ(devToolsData(), std::vector<Value>{json(R"({"session":"s1"})")});
}

}  // namespace
}  // namespace velto_host
