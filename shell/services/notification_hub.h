// The app's one owner of the user notification centre (platform/notifications): posts what the UI
// asks for, with an icon attached as an image; answers the permission questions; keeps the app's
// own category "velto.dismissible" beside whatever categories others (the page engine) register;
// stays the centre's delegate when someone else installs one, handing that delegate the
// notifications that carry "notificationId" (the engine's); and turns a click or a dismissal into
// an "onNotificationResponse" event, holding the responses while no UI listens.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/notifications/notification_center.h"
#include "shell/declared_records.h"

namespace services {

struct NotificationIcon {
  std::string status;  // "none", "attached", "invalid_url", "too_large", "empty", "write_failed", "attachment_rejected"
  std::optional<int64_t> errorCode;
};

struct NotificationPostResult {
  std::optional<std::string> id;
  NotificationIcon icon;
  std::optional<std::string> errorDomain;
  std::optional<int64_t> errorCode;
  // What the UI gets: "icon" always, then "id", "iconErrorCode", "errorDomain", "errorCode" when present.
  velto::Value::Object payload() const;
};

// The count of category sets written to the centre through the hub's hold, under a recursive lock:
// a read-then-write holds it around its write, which takes it again.
class CategoryLedger {
 public:
  std::recursive_mutex lock;
  int64_t writes = 0;

  // The incoming list as it is, then every kept element whose identifier no incoming one has.
  template <typename T, typename Id>
  static std::vector<T> merged(const std::vector<T>& incoming, const std::vector<T>& keeping, Id id) {
    std::vector<T> out = incoming;
    for (const T& kept : keeping) {
      bool present = false;
      for (const T& in : incoming) present = present || id(in) == id(kept);
      if (!present) out.push_back(kept);
    }
    return out;
  }
};

// The bytes limits of an icon: the whole text, and the image it stands for.
inline constexpr size_t kIconTextLimit = 1'049'600;
inline constexpr size_t kIconImageLimit = 786'432;

// An icon's data URL read: "attached" with the image's bytes and the file extension its subtype
// gives, or the status that stopped it ("invalid_url", "too_large", "empty"). Bounded before it
// decodes anything.
struct IconData {
  std::string status;
  std::vector<uint8_t> bytes;
  std::string extension;
};
IconData readIconDataURL(const std::string& url);

}  // namespace services

class NotificationHub : public notifications::NotificationCenterDelegate {
 public:
  using Category = notifications::NotificationCategory;

  static NotificationHub& shared();
  static const std::vector<Category>& ownCategories();

  // Main queue. The hold on the centre (once), the hub as its delegate, the own category registered.
  void install();
  // Reads the centre's categories and writes them back through the hold, unless a write came in
  // between; `afterRead` runs between the two.
  void registerOwnCategories(std::function<void(const std::vector<Category>&)> afterRead = nullptr);
  // Main queue: the held responses, oldest first, up to the first that can't be delivered.
  void flushPending();

  // Each completion runs on the main queue.
  void permission(std::function<void(std::string)> completion);
  void requestPermission(std::function<void(bool)> completion);
  void post(const shell::NotificationOptions& options, std::function<void(services::NotificationPostResult)> completion);

  bool implementsWillPresent() const override { return true; }
  bool implementsDidReceive() const override { return true; }
  void willPresent(const notifications::NotificationRequest& request, std::function<void(unsigned)> done) override;
  void didReceive(const notifications::NotificationResponse& response, std::function<void()> done) override;

 private:
  struct Held {
    std::string id, action;
    velto::Value::Object userInfo;
  };
  NotificationHub() = default;
  friend struct HubAccess;
  void hold();
  void storeEngineDelegate(const notifications::DelegateRef& delegate);
  notifications::DelegateRef engineDelegate() const;
  static bool postedByEngine(const notifications::NotificationRequest& request);
  // Sends the response event; whether a live module took it.
  bool deliver(const std::string& id, const std::string& action, const velto::Value::Object& userInfo);
  // The icon URL made into an attachment named "icon" (data URLs written to the temporary folder).
  void attachment(const std::string& url, const std::string& id,
                  std::function<void(std::optional<notifications::NotificationAttachment>, services::NotificationIcon)>
                      completion);

  std::deque<Held> pending_;
  services::CategoryLedger ledger_;
  mutable std::mutex engineDelegateLock_;
  std::weak_ptr<notifications::NotificationCenterDelegate> engineDelegateStore_;
};

namespace services::testing {
// The hub's count of category writes through its hold.
CategoryLedger& notificationCategoryLedger();
// The page engine's delegate the hub keeps beside itself, or null.
notifications::DelegateRef notificationEngineDelegate();
// Main queue: how many responses wait for a UI.
size_t pendingNotificationResponses();
}  // namespace services::testing
