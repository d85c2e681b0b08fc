// The user notification centre: notification requests shown at once, the app's categories, one
// delegate that hears a notification presented while the app is in front and the user's
// responses, and the authorisation questions. It is a run-time object, so setDelegate: and
// setNotificationCategories: can be replaced. On Linux the requests go to the desktop's
// notification service (org.freedesktop.Notifications, desktop_notifications.h): a click on a
// notification is its default action, and a dismissal is reported only for a category with the
// custom dismiss option. Requests are never scheduled, so none is ever pending; the service knows
// no permission, so access is "authorized" while a service answers and "notDetermined" otherwise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/value.h"
#include "platform/runtime/object.h"

namespace notifications {

inline constexpr const char* kDefaultActionIdentifier = "default";
inline constexpr const char* kDismissActionIdentifier = "dismiss";

// A category's options: a dismissal of its notifications reaches the delegate.
inline constexpr unsigned kCategoryCustomDismissAction = 1;
// Presentation options a delegate answers while the app is in front.
namespace PresentationOptions {
inline constexpr unsigned badge = 1, sound = 2, alert = 4, list = 8, banner = 16;
}
// What an authorisation request asks for.
namespace AuthorizationOptions {
inline constexpr unsigned badge = 1, sound = 2, alert = 4;
}
enum class AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

struct NotificationCategory {
  std::string identifier;
  unsigned options = 0;
  bool operator==(const NotificationCategory&) const = default;
};

struct NotificationError {
  std::string domain;
  long code = 0;
  std::string message;
};

// An image shown with a notification: a file the service reads where it lies.
struct NotificationAttachment {
  std::string identifier;
  std::string path;
  // The attachment of a readable regular file, or the error (errno's code) of one that isn't.
  static std::variant<NotificationAttachment, NotificationError> make(const std::string& identifier,
                                                                      const std::string& path);
};

struct NotificationContent {
  std::string title, subtitle, body;
  bool sound = false;  // the default sound
  std::string threadIdentifier;
  std::string categoryIdentifier;
  velto::Value::Object userInfo;
  std::vector<NotificationAttachment> attachments;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
};

struct NotificationResponse {
  NotificationRequest request;
  std::string actionIdentifier;
};

// Hears the centre. The centre calls it on a thread of its own, never the main thread; an
// operation it doesn't implement is not called (the centre then behaves as without a delegate).
class NotificationCenterDelegate {
 public:
  virtual ~NotificationCenterDelegate() = default;
  virtual bool implementsWillPresent() const { return false; }
  virtual bool implementsDidReceive() const { return false; }
  virtual void willPresent(const NotificationRequest&, std::function<void(unsigned options)> done) {
    done(PresentationOptions::banner | PresentationOptions::list | PresentationOptions::sound);
  }
  virtual void didReceive(const NotificationResponse&, std::function<void()> done) { done(); }
};
using DelegateRef = std::shared_ptr<NotificationCenterDelegate>;

namespace sel {
inline constexpr runtime::Selector<void(const DelegateRef&)> setDelegate{"setDelegate:"};
inline constexpr runtime::Selector<void(const std::vector<NotificationCategory>&)> setNotificationCategories{
    "setNotificationCategories:"};
}  // namespace sel

class UNUserNotificationCenter : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static UNUserNotificationCenter& current();

  // Kept weakly, as the platform does.
  void setDelegate(const DelegateRef& delegate) { send(sel::setDelegate, delegate); }
  DelegateRef delegate() const;
  // The categories in the order given; a later identifier of one already kept is dropped.
  void setNotificationCategories(const std::vector<NotificationCategory>& categories) {
    send(sel::setNotificationCategories, categories);
  }
  // The completion runs on the centre's own thread.
  void getNotificationCategories(std::function<void(std::vector<NotificationCategory>)> completion);
  void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion);
  void requestAuthorization(unsigned options,
                            std::function<void(bool granted, std::optional<NotificationError>)> completion);
  // Shows the request at once (replacing a shown one of the same identifier); the completion runs
  // on the centre's own thread once the service has taken or refused it.
  void add(const NotificationRequest& request, std::function<void(std::optional<NotificationError>)> completion);
  // Closes the shown notifications of these identifiers.
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
  // Nothing is ever scheduled for later, so this has nothing to remove.
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers);

 private:
  friend struct CenterAccess;
  UNUserNotificationCenter();
  void defineMethods(runtime::Class& cls);

  mutable std::mutex lock_;
  std::weak_ptr<NotificationCenterDelegate> delegate_;
  std::vector<NotificationCategory> categories_;
};

}  // namespace notifications
