// Which app opened a link comes from the open-URL event's sender attributes: the audit token's
// process id first, else the sender's process id, named by the running application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "host/bootstrap_delegate.h"
#include "host/host_globals.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/foundation_test_support.h"

namespace {

using velto::Value;

// Resets the appkit test state after the virtual-time fixture's setup and again before its
// teardown, so applications launched and delegates set in one test are gone before the next.
class LinkSendersTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
  }
  void TearDown() override {
    appkit::testing::reset();
    VirtualTimeTest::TearDown();
  }
};

// The event's class and ID are both the four-character code "GURL"; each test case then adds its
// own sender attributes to a copy.
appkit::NSAppleEventDescriptor openURLEvent() {
  appkit::NSAppleEventDescriptor event;
  event.eventClass = appkit::fourCharCode("GURL");
  event.eventID = appkit::fourCharCode("GURL");
  return event;
}

// Builds a 32-byte zeroed buffer and copies the pid into bytes 20 to 23 in host byte order, so
// tokenWithPID(4101) differs from an all-zero token only there.
std::vector<uint8_t> tokenWithPID(int32_t pid) {
  std::vector<uint8_t> token(32, 0);
  std::memcpy(token.data() + 20, &pid, sizeof pid);
  return token;
}

TEST_F(LinkSendersTest, TheSenderOfEachLaunchLinkIsKeptForTheReplay) {
  auto& workspace = appkit::NSWorkspace::shared();
  workspace.launchApplicationForTesting(
      std::make_shared<appkit::NSRunningApplication>("com.example.mail", "Mail", 4101));
  workspace.launchApplicationForTesting(
      std::make_shared<appkit::NSRunningApplication>("com.example.chat", "Chat", 4102));
  auto bootstrap = std::make_shared<VeltoBootstrapDelegate>();
  auto& app = appkit::NSApplication::shared();
  app.setDelegate(bootstrap);

  auto byToken = openURLEvent();
  byToken.senderAuditToken = tokenWithPID(4101);
  byToken.senderProcessID = 4102;  // the token wins
  auto byPID = openURLEvent();
  byPID.senderProcessID = 4102;
  auto unknown = openURLEvent();
  unknown.senderAuditToken = std::vector<uint8_t>(31, 1);  // not a token
  app.finishLaunching();
  app.openURLs({"https://a.example/"}, byToken);
  app.openURLs({"https://b.example/"}, byPID);
  app.openURLs({"https://c.example/"}, unknown);
  // Runs the main loop until idle so all three openURLs calls reach the bootstrap delegate before
  // its URL count is checked.
  foundation::RunLoop::main().runUntilIdle();
  EXPECT_EQ(bootstrap->urls().size(), 3u);

  // The application delegate hears the links again, and asks who sent each.
  std::map<std::string, Value> senders;
  // A class defined at runtime stands in for the application delegate; its applicationOpenURLs
  // handler stores VeltoHost::senderOfOpenedURL for each URL it hears into senders.
  auto& cls = runtime::Class::define("LinkSendersTestDelegate", &runtime::Object::rootClass());
  cls.method(appkit::sel::applicationOpenURLs, [&](runtime::Object&, const std::vector<std::string>& urls) {
    for (const auto& url : urls) senders[url] = VeltoHost::senderOfOpenedURL(url);
  });
  auto delegate = std::make_shared<runtime::Object>(cls);  // the application holds it weakly
  app.setDelegate(delegate);
  // Replaying drives the handler above: a resolves by the token's pid 4101 to Mail despite
  // senderProcessID 4102, b falls back to pid 4102 and Chat, and c's 31-byte buffer gives null for
  // both fields.
  velto_host::ReplayLaunchURLs(bootstrap->urls());
  ASSERT_EQ(senders.size(), 3u);
  EXPECT_EQ(senders["https://a.example/"], Value::object({{"bundleId", "com.example.mail"}, {"appName", "Mail"}}));
  EXPECT_EQ(senders["https://b.example/"], Value::object({{"bundleId", "com.example.chat"}, {"appName", "Chat"}}));
  EXPECT_EQ(senders["https://c.example/"], Value::object({{"bundleId", Value()}, {"appName", Value()}}));
  // Replayed once: afterwards nothing is kept.
  EXPECT_TRUE(VeltoHost::senderOfOpenedURL("https://a.example/").isNull());
}

}  // namespace
