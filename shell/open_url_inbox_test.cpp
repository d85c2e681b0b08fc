/*
 * Checks how OpenURLInbox batches incoming URLs and when it hands them to the UI. Received URLs
 * are split into runs of consecutive URLs that share a sender. A later arrival merges into the
 * last kept batch while its sender agrees. Batches stay kept while no current listener exists, and
 * they are delivered in order once one is added, including after a reload and after a delivery
 * that ends the module's lifetime partway through. The fixture answers sender lookups from a
 * per-test map and provides a UI runtime that holds the shell module.
 */
#include "shell/open_url_inbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/appkit/event.h"
#include "platform/appkit/workspace.h"
#include "platform/modules/ui_runtime.h"
#include "shell/host_services.h"
#include "shell/module_lifetime.h"
#include "shell/shell_module.h"
#include "shell/shell_test_support.h"

namespace {

using ::testing::ElementsAre;
using shell::testing::EventRecord;

// Builds a sender value in the same shape that the batch payload carries under "source", so
// expectations can compare the two directly.
velto::Value app(const char* bundleId, const char* name) {
  return velto::Value::object({{"bundleId", bundleId}, {"appName", name}});
}

class OpenURLInboxTest : public shell::testing::ShellTest {
 protected:
  // The base fixture is set up first, and the sender lookup is installed after it, so every
  // receive in a test sees the lookup.
  void SetUp() override {
    ShellTest::SetUp();
    // Senders by URL, as the host would find them from the event being handled.
    ShellHostServices::install(
        [this](const std::string& url) {
          // The map is read at call time, so senders assigned later in a test still count. A URL
          // that is not in the map gets a default Value, which later shows up as a null source.
          auto it = senders.find(url);
          return it == senders.end() ? velto::Value() : it->second;
        },
        nullptr);
  }
  // Sets the mouse location that the inbox records as a batch's pointer.
  void pointAt(double x, double y) { appkit::NSEvent::setMouseLocationForTesting({x, y}); }

  std::map<std::string, velto::Value> senders;
  // Only the ShellModule class is registered; the tests address its instance as "VeltoShell" when
  // adding listeners.
  modules::UIRuntime runtime{{modules::ModuleClass::of<ShellModule>("ShellModule")}};
  EventRecord record;
};

// URLs from senders A, A, B, A give three batches, [a1, a2], [b] and [a3], because grouping
// follows consecutive runs and not the sender's identity.
TEST_F(OpenURLInboxTest, GroupsOneArrivalByConsecutiveSender) {
  // The senders are running apps, so each batch returns to its own.
  for (const char* id : {"com.a", "com.b"})
    appkit::NSWorkspace::shared().launchApplicationForTesting(
        std::make_shared<appkit::NSRunningApplication>(id, id, id[4] == 'a' ? 501 : 502));
  senders = {{"https://a1.test/", app("com.a", "A")}, {"https://a2.test/", app("com.a", "A")},
             {"https://b.test/", app("com.b", "B")}, {"https://a3.test/", app("com.a", "A")}};
  pointAt(10, 20);
  OpenURLInbox::receive({"https://a1.test/", "https://a2.test/", "https://b.test/", "https://a3.test/"});
  auto kept = shell::testing::keptBatches();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_THAT(kept[0].urls, ElementsAre("https://a1.test/", "https://a2.test/"));
  EXPECT_THAT(kept[1].urls, ElementsAre("https://b.test/"));
  EXPECT_THAT(kept[2].urls, ElementsAre("https://a3.test/"));
  EXPECT_EQ(kept[0].returnTo, "com.a");
  EXPECT_EQ(kept[1].returnTo, "com.b");
  // Every batch from one receive carries the pointer location at the moment of that receive.
  for (const auto& batch : kept) EXPECT_EQ(batch.pointer, (appkit::NSPoint{10, 20}));

  // The payload carries the source and return target only when the batch has them.
  velto::Value::Object body = kept[1].payload();
  EXPECT_EQ(velto::Value(body), velto::Value::object({{"urls", velto::Value::array({"https://b.test/"})},
                                                      {"pointer", velto::Value::array({10.0, 20.0})},
                                                      {"source", app("com.b", "B")},
                                                      {"returnTo", "com.b"}}));
  // Aggregate order is urls, pointer, source, returnTo. A null source and an empty return target
  // must leave their keys out of the payload entirely rather than set them to null.
  OpenURLInbox::Batch bare{{"x:"}, {1, 2}, velto::Value(), std::nullopt};
  EXPECT_FALSE(bare.payload().contains("source"));
  EXPECT_FALSE(bare.payload().contains("returnTo"));
}

TEST_F(OpenURLInboxTest, KeptArrivalsMergeWhileSenderAndReturnTargetAgree) {
  senders = {{"https://a1.test/", app("com.a", "A")}, {"https://a2.test/", app("com.a", "A")},
             {"https://b.test/", app("com.b", "B")}, {"https://a3.test/", app("com.a", "A")}};
  // An empty arrival keeps nothing.
  OpenURLInbox::receive({});
  EXPECT_TRUE(shell::testing::keptBatches().empty());

  pointAt(1, 1);
  OpenURLInbox::receive({"https://a1.test/"});
  pointAt(2, 2);
  OpenURLInbox::receive({"https://a2.test/"});
  auto kept = shell::testing::keptBatches();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].urls, ElementsAre("https://a1.test/", "https://a2.test/"));
  // The merged batch takes the newest pointer, (2, 2), not the one from its first arrival.
  EXPECT_EQ(kept[0].pointer, (appkit::NSPoint{2, 2}));

  OpenURLInbox::receive({"https://b.test/"});
  OpenURLInbox::receive({"https://a3.test/"});
  // b starts a new batch, and a3 starts another because it follows b; it cannot rejoin the earlier
  // A batch.
  EXPECT_EQ(shell::testing::keptBatches().size(), 3u);

  // Links without a sender (Handoff, release notes) merge with each other, not with a sender's.
  shell::testing::reset();
  OpenURLInbox::receive({"https://a1.test/"});
  OpenURLInbox::receive({"https://handoff.test/"});
  OpenURLInbox::receive({"https://notes.test/"});
  kept = shell::testing::keptBatches();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[1].source.isNull());
  EXPECT_THAT(kept[1].urls, ElementsAre("https://handoff.test/", "https://notes.test/"));
}

TEST_F(OpenURLInboxTest, AfterAReloadTheNewShellGetsWhatWasKeptInOrderAndTheOldNothing) {
  record.attach(runtime);
  runtime.start();
  runtime.addListener("VeltoShell", "onOpenURLs");
  // Drains pending work so the listener is in place before the first URL arrives; that URL is then
  // delivered at once rather than kept.
  loop().runUntilIdle();
  OpenURLInbox::receive({"https://first.test/"});
  ASSERT_EQ(record.named("onOpenURLs").size(), 1u);

  runtime.reload();
  loop().runUntilIdle();
  // second.test comes from B and third.test has no sender, so after the reload they are kept as
  // two batches rather than merged.
  senders["https://second.test/"] = app("com.b", "B");
  OpenURLInbox::receive({"https://second.test/"});
  OpenURLInbox::receive({"https://third.test/"});
  // The old instance's sink is stale: nothing reached the UI, both are kept.
  EXPECT_EQ(record.named("onOpenURLs").size(), 1u);
  EXPECT_EQ(shell::testing::keptBatches().size(), 2u);

  runtime.addListener("VeltoShell", "onOpenURLs");
  loop().runUntilIdle();
  auto heard = record.named("onOpenURLs");
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].body["urls"], velto::Value::array({"https://second.test/"}));
  EXPECT_EQ(heard[1].body["source"], app("com.b", "B"));
  EXPECT_EQ(heard[2].body["urls"], velto::Value::array({"https://third.test/"}));
  // Generation 2 marks the instance that the reload created. The assertion after it shows that
  // delivery empties the kept list.
  EXPECT_EQ(heard[1].generation, 2u);
  EXPECT_TRUE(shell::testing::keptBatches().empty());
}

TEST_F(OpenURLInboxTest, LinksArrivingWhileTheUIDoesNotListenAreKeptNotLost) {
  record.attach(runtime);
  runtime.start();
  runtime.addListener("VeltoShell", "onOpenURLs");
  loop().runUntilIdle();
  // With the listener removed, the next arrival is held back rather than dropped.
  runtime.removeListeners("VeltoShell", "onOpenURLs");
  OpenURLInbox::receive({"https://while-away.test/"});
  EXPECT_TRUE(record.named("onOpenURLs").empty());
  EXPECT_EQ(shell::testing::keptBatches().size(), 1u);
  runtime.addListener("VeltoShell", "onOpenURLs");
  loop().runUntilIdle();
  auto heard = record.named("onOpenURLs");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].body["urls"], velto::Value::array({"https://while-away.test/"}));
}

TEST_F(OpenURLInboxTest, AFlushThatFailsHalfwayKeepsTheRestFailedOneFirst) {
  senders = {{"https://a.test/", app("com.a", "A")}, {"https://b.test/", app("com.b", "B")},
             {"https://c.test/", app("com.c", "C")}};
  // Three senders give three batches, received before the runtime starts.
  OpenURLInbox::receive({"https://a.test/", "https://b.test/", "https://c.test/"});
  runtime.start();
  // The first delivery ends the holder's lifetime, as a reload would in between.
  std::vector<std::string> heard;
  // The sink records each delivered batch's first URL and then ends the shell module's lifetime,
  // so only the first delivery goes through and b and c stay kept in their original order.
  runtime.setEventSink([&](const std::string&, const std::string&, const velto::Value& body) {
    heard.push_back(body["urls"].asArray()[0].asString());
    std::static_pointer_cast<ShellModule>(runtime.module("VeltoShell"))->lifetime()->end();
  });
  runtime.addListener("VeltoShell", "onOpenURLs");
  loop().runUntilIdle();
  EXPECT_THAT(heard, ElementsAre("https://a.test/"));
  auto kept = shell::testing::keptBatches();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_THAT(kept[0].urls, ElementsAre("https://b.test/"));
  EXPECT_THAT(kept[1].urls, ElementsAre("https://c.test/"));
}

}  // namespace
