// The notification hub and the VeltoNotifications module against a real notification daemon on a
// private bus (scripts/with-notification-service): posting with icons of every kind, refusals,
// clicks and dismissals reaching the UI or held for it, the page engine's delegate and categories.
#include "shell/services/notification_hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "platform/notifications/notifications_test_support.h"
#include "platform/notifications/notifications_testing.h"
#include "shell/services/module_test_support.h"
#include "shell/services/notifications_module.h"
#include "shell/shell_testing.h"

namespace {

namespace fs = std::filesystem;
using notifications::NotificationCategory;
using notifications::UNUserNotificationCenter;
using notifications::testing::daemonControl;
using services::testing::Outcome;
using velto::Value;

// Reads the file's bytes as they are; a missing file gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes raw bytes as base64 to build the data URLs used in the icon cases.
std::string base64(const std::string& bytes) {
  return velto::encoding::base64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Plays the page engine: its own delegate, recording what the centre hands it.
class EngineDelegate : public notifications::NotificationCenterDelegate {
 public:
  bool implementsDidReceive() const override { return true; }
  // Records the action and wakes the main loop so a waiting runUntil rechecks its condition. It
  // also calls done so the centre is completed.
  void didReceive(const notifications::NotificationResponse& response, std::function<void()> done) override {
    last = response.actionIdentifier;
    received += 1;
    foundation::RunLoop::main().wake();
    done();
  }
  std::atomic<int> received{0};
  std::string last;
};

class HubTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Each test gets a private folder, set as TMPDIR, so icon files land there and are removed at
    // teardown.
    char pattern[] = "/tmp/velto-hub-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp = pattern;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Clears what the daemon still shows from earlier tests, so the displayed count starts from
    // nothing.
    daemonControl("close-all");
    // Only onNotificationResponse bodies are collected; each one is the event the hub's deliver
    // built.
    runtime.setEventSink([this](const std::string&, const std::string& event, const Value& body) {
      if (event == "onNotificationResponse") responses.push_back(body);
    });
    runtime.start();
    loop().runUntilIdle();
  }
  void TearDown() override {
    runtime.stop();
    loop().runUntilIdle();
    notifications::testing::resetServiceName();
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp);
    VirtualTimeTest::TearDown();
  }
  void listen() {
    // Adding the listener is what lets deliver succeed. Held responses arrive once it is added, as
    // the held-responses test checks.
    runtime.addListener("VeltoNotifications", "onNotificationResponse");
    loop().runUntilIdle();
  }
  Value call(const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoNotifications", function, args, o.promise());
    // On timeout the function name is attached to the failure, and the result is an empty Value.
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(15))) << function;
    return o.settlement ? o.settlement->value : Value();
  }
  Value post(Value::Object options) { return call("postNotification", {Value(std::move(options))}); }
  bool waitFor(const std::function<bool()>& done) { return loop().runUntil(done, std::chrono::seconds(10)); }

  std::string tmp;
  modules::UIRuntime runtime{{modules::ModuleClass::of<NotificationsModule>("NotificationsModule")}};
  std::deque<Outcome> outcomes;
  std::vector<Value> responses;
};

TEST_F(HubTest, AnEmptyRecordPostsAnEmptyNotificationUnderAFreshUUID) {
  Value answer = post({});
  ASSERT_TRUE(answer.isObject());
  EXPECT_EQ(answer["icon"], Value("none"));
  std::string id = answer["id"].asString();
  // Uppercase hex, version 4 and an RFC 4122 variant: the form of the hub's fresh identifiers.
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_EQ(daemonControl("count displayed"), "1");
  EXPECT_EQ(call("notificationPermission", {}), Value("granted"));
  EXPECT_EQ(call("requestNotificationPermission", {}), Value(true));
  // An empty id list removes nothing, so one notification is still displayed.
  call("removeNotifications", {Value(Value::Array{})});
  EXPECT_EQ(daemonControl("count displayed"), "1");
  call("removeNotifications", {Value(Value::Array{Value(id)})});
  EXPECT_TRUE(waitFor([] { return daemonControl("count displayed") == "0"; }));
}

TEST_F(HubTest, IconsAreAttachedOrReportedAndTheNotificationIsPostedEitherWay) {
  // The PNG signature followed by other bytes; nothing here checks the image content, only where
  // it is written.
  std::string png = "\x89PNG\r\n\x1a\n-not-really";
  std::string existing = tmp + "/icon.png";
  std::ofstream(existing) << png;
  struct Case {
    std::string icon;
    std::string status;
    std::string file;  // the image written to the temporary folder, when any
  } cases[] = {
      {"data:image/png;base64," + base64(png), "attached", "vc-notification-c.png"},
      {"data:image/svg+xml;base64," + base64("<svg/>"), "attached", "vc-notification-c.png"},
      {"DATA:IMAGE/JPEG;BASE64," + base64(png), "attached", "vc-notification-c.jpg"},
      {"data:image/webp;base64," + base64(png), "attached", "vc-notification-c.webp"},
      {"data:image/gif,GIF89a%00%01", "attached", "vc-notification-c.gif"},
      {"data:image/png", "empty", ""},
      {"data:image/png;base64,", "empty", ""},
      {"data:image/png;base64,@@@@", "empty", ""},
      {"data:text/plain;base64," + base64("x"), "invalid_url", ""},
      {"https://127.0.0.1/icon.png", "invalid_url", ""},
      {"not a url", "invalid_url", ""},
      {"file://localhost" + existing, "attached", ""},
      {"file://" + existing, "attached", ""},
      {"file://elsewhere" + existing, "invalid_url", ""},
      {"file:relative.png", "invalid_url", ""},
      {"data:image/png;base64," + std::string(1'049'600, 'A'), "too_large", ""},
      {"data:image/png;base64," + std::string(1'048'580, 'A'), "too_large", ""},
  };
  // svg+xml is attached under the png extension, and uppercase JPEG gives jpg. A non-image type or
  // a non-file scheme is invalid_url, and a missing or undecodable payload is empty. The first
  // too_large case exceeds the text limit and stops in post; the second fits the text but
  // estimates 786,435 image bytes.
  for (const auto& c : cases) {
    // Several cases write vc-notification-c.png, so removing it first makes each file check prove
    // its own case's write.
    fs::remove(tmp + "/vc-notification-c.png");
    Value answer = post({{"id", Value("c")}, {"title", Value("T")}, {"icon", Value(c.icon)}});
    EXPECT_EQ(answer["icon"], Value(c.status)) << c.icon.substr(0, 60);
    // Every case is posted under its id, whatever happened to the icon.
    EXPECT_EQ(answer["id"], Value("c")) << c.icon.substr(0, 60);
    if (!c.file.empty()) {
      EXPECT_TRUE(fs::exists(tmp + "/" + c.file)) << c.file;
    }
  }
  // The jpeg case wrote the png bytes under jpg, because the extension follows the declared
  // subtype, not the content.
  EXPECT_EQ(readAll(tmp + "/vc-notification-c.jpg"), png);

  // A file URL is used as it is, so a missing file is caught only when the attachment is made,
  // which reports ENOENT.
  Value missing = post({{"icon", Value("file://" + tmp + "/gone.png")}});
  EXPECT_EQ(missing["icon"], Value("attachment_rejected"));
  EXPECT_EQ(missing["iconErrorCode"], Value(ENOENT));
  EXPECT_TRUE(missing.asObject().contains("id"));
}

TEST_F(HubTest, AnIdNamesOneFileInsideTheTemporaryFolderAndAPlantedLinkIsReplacedNotFollowed) {
  std::string outside = tmp + "/outside";
  std::ofstream(outside) << "keep";
  // A link is planted under the name the id "x" will produce, pointing at a file that must
  // survive.
  fs::create_symlink(outside, tmp + "/vc-notification-x.png");
  std::string icon = "data:image/png;base64," + base64("image");
  EXPECT_EQ(post({{"id", Value("x")}, {"icon", Value(icon)}})["icon"], Value("attached"));
  EXPECT_EQ(readAll(outside), "keep");
  // The rename replaced the link with a regular file instead of writing through it.
  EXPECT_FALSE(fs::is_symlink(tmp + "/vc-notification-x.png"));
  EXPECT_EQ(post({{"id", Value("../../etc/y")}, {"icon", Value(icon)}})["icon"], Value("attached"));
  // The slashes in the id became underscores, so the file stays directly inside the temporary
  // folder.
  EXPECT_TRUE(fs::exists(tmp + "/vc-notification-.._.._etc_y.png"));

  // A folder that can't be written: the notification still goes out, without its image.
  fs::path locked = tmp + "/locked";
  fs::create_directories(locked);
  ::setenv("TMPDIR", (locked / "missing").c_str(), 1);
  Value answer = post({{"id", Value("w")}, {"icon", Value(icon)}});
  EXPECT_EQ(answer["icon"], Value("write_failed"));
  EXPECT_EQ(answer["iconErrorCode"], Value(ENOENT));
  EXPECT_EQ(answer["id"], Value("w"));
}

TEST_F(HubTest, ARefusedRequestAnswersTheErrorAndNoId) {
  // A bus name nobody owns makes the add fail, so the answer carries the bus error instead of an
  // id.
  notifications::testing::setServiceName("org.velto.NobodyHere");
  Value answer = post({{"id", Value("r")}});
  EXPECT_EQ(answer["icon"], Value("none"));
  EXPECT_FALSE(answer.asObject().contains("id"));
  EXPECT_EQ(answer["errorDomain"], Value("org.freedesktop.DBus.Error.ServiceUnknown"));
  EXPECT_TRUE(answer.asObject().contains("errorCode"));
  // With no service, permission reads notDetermined and a request is refused.
  EXPECT_EQ(call("notificationPermission", {}), Value("notDetermined"));
  EXPECT_EQ(call("requestNotificationPermission", {}), Value(false));
}

TEST_F(HubTest, AClickReachesTheListeningUIWithWhatThePostCarried) {
  listen();
  post({{"id", Value("n1")},
        {"tabId", Value("t")},
        {"windowId", Value("w")},
        {"data", Value(Value::Object{{"k", Value(1)}})}});
  // The daemon's first action comes back as the default action, which is reported as click.
  daemonControl("action 0");
  ASSERT_TRUE(waitFor([&] { return !responses.empty(); }));
  // Each userInfo key the post set comes back in the event under the same name.
  EXPECT_EQ(responses[0], Value(Value::Object{{"id", Value("n1")},
                                              {"action", Value("click")},
                                              {"tabId", Value("t")},
                                              {"windowId", Value("w")},
                                              {"data", Value(Value::Object{{"k", Value(1)}})}}));
}

TEST_F(HubTest, ResponsesWhileNoUIListensAreHeldAndDeliveredInOrderOnceItDoes) {
  // Dismissible, so that closing the notification gives a "close" response.
  post({{"id", Value("a")}, {"dismissible", Value(true)}});
  daemonControl("close");
  // No listener is added yet, so deliver fails and the close is held.
  ASSERT_TRUE(waitFor([] { return services::testing::pendingNotificationResponses() == 1; }));
  post({{"id", Value("b")}});
  daemonControl("action 0");
  ASSERT_TRUE(waitFor([] { return services::testing::pendingNotificationResponses() == 2; }));
  EXPECT_TRUE(responses.empty());
  // A reload: the new instance starts observing and gets both, oldest first.
  runtime.reload();
  loop().runUntilIdle();
  listen();
  // Adding the listener flushes both in one pass, oldest first, and empties the hold.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0]["id"], Value("a"));
  EXPECT_EQ(responses[0]["action"], Value("close"));
  // Keys the post did not set arrive as null.
  EXPECT_EQ(responses[0]["tabId"], Value());
  EXPECT_EQ(responses[1]["id"], Value("b"));
  EXPECT_EQ(responses[1]["action"], Value("click"));
  EXPECT_EQ(services::testing::pendingNotificationResponses(), 0u);
}

TEST_F(HubTest, TheEngineDelegateIsKeptBesideTheHubAndHearsOnlyItsOwnNotifications) {
  auto engine = std::make_shared<EngineDelegate>();
  auto& center = UNUserNotificationCenter::current();
  // The replaced setter keeps the hub as the centre's delegate and stores the engine's beside it.
  center.setDelegate(engine);
  EXPECT_EQ(center.delegate().get(), &NotificationHub::shared());
  EXPECT_EQ(services::testing::notificationEngineDelegate(), engine);

  // The engine's notification, clicked while no UI listens: the engine hears it, nothing is held.
  notifications::NotificationRequest request;
  request.identifier = "engine-1";
  request.content.title = "From a page";
  // The notificationId key is what marks this as the engine's notification.
  request.content.userInfo.set("notificationId", Value("p-1"));
  std::atomic<bool> added{false};
  center.add(request, [&](const auto&) {
    added = true;
    foundation::RunLoop::main().wake();
  });
  ASSERT_TRUE(waitFor([&] { return added.load(); }));
  daemonControl("action 0");
  ASSERT_TRUE(waitFor([&] { return engine->received.load() == 1; }));
  loop().runUntilIdle();
  EXPECT_EQ(engine->last, notifications::kDefaultActionIdentifier);
  // The engine's responses are never held, even with no UI listening.
  EXPECT_EQ(services::testing::pendingNotificationResponses(), 0u);

  // With the UI listening it is told that one was clicked, and the engine still hears it. The
  // daemon acts on the oldest it shows: the engine's first, then ours.
  listen();
  center.add(request, [&](const auto&) {});
  post({{"id", Value("mine")}});  // after the engine's, on the centre's one queue
  daemonControl("action 0");
  ASSERT_TRUE(waitFor([&] { return !responses.empty() && engine->received.load() == 2; }));
  // The engine's click reaches the UI only as an "engine:" event with null fields; its userInfo is
  // not forwarded.
  EXPECT_EQ(responses.back(), Value(Value::Object{{"id", Value("engine:")},
                                                  {"action", Value("click")},
                                                  {"tabId", Value()},
                                                  {"windowId", Value()},
                                                  {"data", Value()}}));
  daemonControl("action 0");
  ASSERT_TRUE(waitFor([&] { return responses.size() == 2; }));
  EXPECT_EQ(responses.back()["id"], Value("mine"));
  // The second action went to the hub's own notification, which the engine does not hear.
  EXPECT_EQ(engine->received.load(), 2);
  // A later install keeps the engine's delegate.
  NotificationHub::shared().install();
  EXPECT_EQ(services::testing::notificationEngineDelegate(), engine);
  // Null passes through the setter, and the reinstall then puts the hub back as the delegate for
  // later tests.
  center.setDelegate(nullptr);
  NotificationHub::shared().install();
}

std::vector<NotificationCategory> categoriesNow() {
  std::atomic<bool> done{false};
  std::vector<NotificationCategory> out;
  UNUserNotificationCenter::current().getNotificationCategories([&](std::vector<NotificationCategory> c) {
    out = std::move(c);
    done = true;
    foundation::RunLoop::main().wake();
  });
  // Blocks on the main run loop for up to ten seconds until the read answers; on timeout the list
  // is empty.
  foundation::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(10));
  return out;
}

TEST_F(HubTest, TheOwnCategoryStaysBesideTheEnginesAndAnEngineCategoryOfTheSameNameWins) {
  loop().runUntilIdle();
  auto& center = UNUserNotificationCenter::current();
  center.setNotificationCategories({{"engine.a", 0}, {"engine.b", 0}});
  // The engine's set keeps its order, and the own category, with second field 1, is appended after
  // it.
  EXPECT_EQ(categoriesNow(), (std::vector<NotificationCategory>{{"engine.a", 0}, {"engine.b", 0}, {"velto.dismissible", 1}}));
  center.setNotificationCategories({{"velto.dismissible", 0}, {"engine.c", 0}});
  // An engine category with the same identifier replaces the own one, second field and all.
  EXPECT_EQ(categoriesNow(), (std::vector<NotificationCategory>{{"velto.dismissible", 0}, {"engine.c", 0}}));

  // A write between the read and the write-back: the write-back is skipped.
  auto& ledger = services::testing::notificationCategoryLedger();
  int64_t before = ledger.writes;
  std::atomic<bool> read{false};
  NotificationHub::shared().registerOwnCategories([&](const std::vector<NotificationCategory>&) {
    // Writing inside the read callback raises the write count, so the pending write-back sees a
    // change and is skipped.
    center.setNotificationCategories({{"engine.d", 0}});
    read = true;
    foundation::RunLoop::main().wake();
  });
  ASSERT_TRUE(waitFor([&] { return read.load(); }));
  categoriesNow();  // after the callback's write-back decision, on the same queue
  // Only the engine's write was counted; the write-back did not happen.
  EXPECT_EQ(ledger.writes, before + 1);
  // The engine's write still carried the own category, which the hold added.
  EXPECT_EQ(categoriesNow(), (std::vector<NotificationCategory>{{"engine.d", 0}, {"velto.dismissible", 1}}));
  // Without one, the same set is written back once, own category included.
  NotificationHub::shared().registerOwnCategories();
  categoriesNow();
  // With no write in between, the write-back happened and was counted once.
  EXPECT_EQ(ledger.writes, before + 2);
}

TEST_F(HubTest, AResponseOfAnotherActionSendsNothingButIsCompleted) {
  listen();
  notifications::NotificationResponse response;
  response.request.identifier = "q";
  // An action that is neither the default nor the dismiss action.
  response.actionIdentifier = "reply";
  bool completed = false;
  NotificationHub::shared().didReceive(response, [&] { completed = true; });
  loop().runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(services::testing::pendingNotificationResponses(), 0u);
}

TEST(CategoryLedger, MergesIncomingFirstThenTheKeptOnesItLacks) {
  // Identity is the first character, so "k1" and "k2" count as the same category.
  auto id = [](const std::string& s) { return s.substr(0, 1); };
  using L = std::vector<std::string>;
  struct {
    L incoming, kept, merged;
  } cases[] = {
      {{}, {"k1"}, {"k1"}},
      {{"a1", "b1"}, {"k1"}, {"a1", "b1", "k1"}},
      {{"k2", "a1"}, {"k1", "z1"}, {"k2", "a1", "z1"}},
      {{"b1", "a1"}, {}, {"b1", "a1"}},
  };
  // In the third case, "k1" is dropped because incoming "k2" shares its id, while "z1" is appended
  // after the incoming entries.
  for (const auto& c : cases) EXPECT_EQ(services::CategoryLedger::merged(c.incoming, c.kept, id), c.merged);
}

}  // namespace
