// The centre against a real notification daemon on a private bus (scripts/with-notification-service):
// requests reach the daemon, a click comes back as the default action, a dismissal only for a
// category that asks for it, a removal closes the notification, and a bus name nobody owns refuses.
#include "platform/notifications/notification_center.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/notifications/notifications_test_support.h"
#include "platform/notifications/notifications_testing.h"

namespace notifications {
namespace {

using notifications::testing::daemonControl;

// Records every response the centre delivers. Only didReceive is declared implemented, so the
// centre asks no presentation options of it. The lock and condition variable are needed because
// the centre calls in on its own thread while the test waits on another.
class Recorder : public NotificationCenterDelegate {
 public:
  bool implementsDidReceive() const override { return true; }
  void didReceive(const NotificationResponse& response, std::function<void()> done) override {
    {
      std::lock_guard guard(lock);
      responses.push_back(response);
    }
    // Notified after the lock is released, so a woken waiter can take it at once; done() then
    // tells the centre the response is handled.
    changed.notify_all();
    done();
  }
  bool waitFor(size_t count) {
    std::unique_lock guard(lock);
    // The predicate also counts responses recorded before the wait began; false when fewer than
    // `count` arrived within ten seconds.
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return responses.size() >= count; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<NotificationResponse> responses;
};

// Turns the asynchronous add into a blocking call: the completion, run on the centre's thread,
// stores the error under the lock and flags the finish. After fifteen seconds without it the
// failure is recorded and the empty outcome is returned.
std::optional<NotificationError> addAndWait(const NotificationRequest& request) {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<NotificationError> outcome;
  UNUserNotificationCenter::current().add(request, [&](std::optional<NotificationError> error) {
    std::lock_guard guard(lock);
    outcome = std::move(error);
    finished = true;
    done.notify_all();
  });
  std::unique_lock guard(lock);
  EXPECT_TRUE(done.wait_for(guard, std::chrono::seconds(15), [&] { return finished; }));
  return outcome;
}

// A request titled after its identifier, in `category` when one is given; the userInfo entry lets
// a test check that the payload comes back intact with a response.
NotificationRequest request(const std::string& id, const std::string& category = "") {
  NotificationRequest r;
  r.identifier = id;
  r.content.title = "Title " + id;
  r.content.body = "Body";
  r.content.categoryIdentifier = category;
  r.content.userInfo.set("tabId", velto::Value("t1"));
  return r;
}

class Center : public ::testing::Test {
 protected:
  // Each test starts with nothing on screen, the recorder as delegate, and one category whose
  // dismissals reach the delegate.
  void SetUp() override {
    daemonControl("close-all");
    UNUserNotificationCenter::current().setDelegate(recorder);
    UNUserNotificationCenter::current().setNotificationCategories({{"velto.dismissible", kCategoryCustomDismissAction}});
  }
  // Restores the bus name that the refusal test changes, so later tests reach the daemon again.
  void TearDown() override { notifications::testing::resetServiceName(); }
  // The fixture keeps the recorder alive, since the centre holds its delegate only weakly.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Center, AClickOnAShownNotificationComesBackAsTheDefaultAction) {
  ASSERT_EQ(addAndWait(request("one")), std::nullopt);
  EXPECT_EQ(daemonControl("count displayed"), "1");
  // Acts on the shown notification as a user's click would.
  daemonControl("action 0");
  ASSERT_TRUE(recorder->waitFor(1));
  EXPECT_EQ(recorder->responses[0].actionIdentifier, kDefaultActionIdentifier);
  EXPECT_EQ(recorder->responses[0].request.identifier, "one");
  EXPECT_EQ(recorder->responses[0].request.content.userInfo.find("tabId")->asString(), "t1");
  // The answered notification leaves the screen.
  bool gone = false;
  // The close is asynchronous, so the count is polled, up to 200 runs of the control program.
  for (int i = 0; i < 200 && !gone; ++i) gone = daemonControl("count displayed") == "0";
  EXPECT_TRUE(gone);
  EXPECT_TRUE(testing::deliveredIdentifiers().empty());
}

TEST_F(Center, ADismissalIsAResponseOnlyForACategoryThatAsksForIt) {
  // The plain one is closed first, then the dismissible one: only the second answers.
  ASSERT_EQ(addAndWait(request("plain")), std::nullopt);
  // Closes the shown notification; the plain request has no category asking for dismissals, so no
  // response may follow.
  daemonControl("close");
  ASSERT_EQ(addAndWait(request("closable", "velto.dismissible")), std::nullopt);
  daemonControl("close");
  ASSERT_TRUE(recorder->waitFor(1));
  EXPECT_EQ(recorder->responses[0].request.identifier, "closable");
  EXPECT_EQ(recorder->responses[0].actionIdentifier, kDismissActionIdentifier);
  // A response for the plain close would have come first and failed the identifier check; the
  // count rules out a second one.
  EXPECT_EQ(recorder->responses.size(), 1u);
}

TEST_F(Center, ARequestOfAShownIdentifierReplacesItAndRemovalClosesIt) {
  ASSERT_EQ(addAndWait(request("same")), std::nullopt);
  ASSERT_EQ(addAndWait(request("same")), std::nullopt);
  // The second request of the same identifier replaced the first instead of adding one.
  EXPECT_EQ(daemonControl("count displayed"), "1");
  UNUserNotificationCenter::current().removeDeliveredNotifications({"same", "unknown"});
  // The close goes out on the centre's queue; a request after it runs after it.
  ASSERT_EQ(addAndWait(request("later")), std::nullopt);
  EXPECT_EQ(daemonControl("count displayed"), "1");
  EXPECT_EQ(testing::deliveredIdentifiers(), std::vector<std::string>{"later"});
}

TEST_F(Center, AServiceThatIsNotThereRefusesTheRequestAndAccess) {
  // A bus name nobody owns: the bus itself answers the call with ServiceUnknown.
  notifications::testing::setServiceName("org.velto.NobodyHere");
  auto error = addAndWait(request("refused"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "org.freedesktop.DBus.Error.ServiceUnknown");
  std::mutex lock;
  std::condition_variable done;
  std::optional<AuthorizationStatus> status;
  // With no service answering, access reads as not determined rather than denied.
  UNUserNotificationCenter::current().getAuthorizationStatus([&](AuthorizationStatus s) {
    std::lock_guard guard(lock);
    status = s;
    done.notify_all();
  });
  std::unique_lock guard(lock);
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(15), [&] { return status.has_value(); }));
  EXPECT_EQ(*status, AuthorizationStatus::notDetermined);
}

TEST(NotificationAttachment, OnlyAReadableRegularFileIsAttached) {
  // mkstemp replaces the X's and creates an empty regular file readable by the test.
  char path[] = "/tmp/velto-attachment-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(std::holds_alternative<NotificationAttachment>(NotificationAttachment::make("icon", path)));
  // A directory exists and is readable but is not a regular file, so it is refused.
  auto folder = NotificationAttachment::make("icon", "/tmp");
  ASSERT_TRUE(std::holds_alternative<NotificationError>(folder));
  auto missing = NotificationAttachment::make("icon", "/tmp/velto-no-such-file");
  ASSERT_TRUE(std::holds_alternative<NotificationError>(missing));
  EXPECT_EQ(std::get<NotificationError>(missing).code, ENOENT);
  ::unlink(path);
}

}  // namespace
}  // namespace notifications
