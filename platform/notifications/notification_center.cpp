/*
 * Implements the user notification center on top of DesktopNotifications. All showing happens on
 * one serial queue: add asks the delegate's willPresent for presentation options, calls Notify,
 * and records the shown notification by request identifier in a table guarded by gShownLock.
 * Service signals reach heard on the signal thread, which matches them against that table by id
 * and sender and turns them into delegate responses. The delegate and the categories live on the
 * center under its own lock and are written through run-time methods defined once on its class.
 */
#include "platform/notifications/notification_center.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/strings.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/notifications_testing.h"

namespace notifications {
namespace {

using runtime::Class;
using runtime::Object;

// A notification the service shows now.
struct Shown {
  uint32_t id = 0;
  std::string sender;
  NotificationRequest request;
  bool reportsDismissal = false;
};

std::mutex gShownLock;
// Keyed by request identifier, so showing the same identifier again overwrites the entry and,
// through replaces, the earlier notification on screen.
std::map<std::string, Shown>& shown() {
  static auto* table = new std::map<std::string, Shown>();
  return *table;
}

dispatch::Queue& queue() {
  // Serial, so shows, closes and status checks run one at a time and in order, and the blocking
  // bus calls never run on the caller's thread.
  static dispatch::Queue* q = new dispatch::Queue(dispatch::Queue::serial("velto.notifications"));
  return *q;
}

std::string applicationName() {
  const velto::Value& name = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
  return name.isString() && !name.asString().empty() ? name.asString() : "Velto";
}

// A signal of the service becomes a response for the delegate: the default action is a click,
// any other action its own identifier, and a dismissal by the user counts only for a category
// that asks for it. After an action the notification is closed and forgotten, so the close that
// follows it is no second response.
void heard(const DesktopNotifications::Event& event) {
  std::optional<NotificationResponse> response;
  {
    std::lock_guard guard(gShownLock);
    auto& table = shown();
    for (auto it = table.begin(); it != table.end(); ++it) {
      // Both id and sender must match: ids are only unique per service, and a signal from another
      // connection must not answer this notification.
      if (it->second.id != event.id || it->second.sender != event.sender) continue;
      if (event.action) {
        response = NotificationResponse{it->second.request, *event.action};
        // An answered notification leaves the screen, as a click takes it away on the platform.
        uint32_t id = it->second.id;
        // Closed on the queue rather than here, because this runs on the signal thread with
        // gShownLock held and the close call blocks.
        queue().async([id] { DesktopNotifications::shared().close(id); });
      } else if (event.reason == 2 && it->second.reportsDismissal) {
        response = NotificationResponse{it->second.request, kDismissActionIdentifier};
      }
      // Erased for any matching signal, including closes that give no response, such as reason 1
      // (expired).
      table.erase(it);
      break;
    }
  }
  if (!response) return;
  // The delegate is called after the lock is released, and the completion it gets does nothing.
  DelegateRef delegate = UNUserNotificationCenter::current().delegate();
  if (delegate && delegate->implementsDidReceive()) delegate->didReceive(*response, [] {});
}

}  // namespace

// Reads the center's categories under its lock and returns a copy, so callers never iterate while
// holding that lock.
struct CenterAccess {
  static std::vector<NotificationCategory> categories(const UNUserNotificationCenter& c) {
    std::lock_guard guard(c.lock_);
    return c.categories_;
  }
};

std::variant<NotificationAttachment, NotificationError> NotificationAttachment::make(const std::string& identifier,
                                                                                    const std::string& path) {
  // O_NONBLOCK keeps open from blocking on a FIFO; the descriptor is only used to fstat the very
  // file that was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return NotificationError{"NSPOSIXErrorDomain", errno, std::strerror(errno)};
  struct stat info{};
  int statError = ::fstat(fd, &info) == 0 ? 0 : errno;
  ::close(fd);
  if (statError) return NotificationError{"NSPOSIXErrorDomain", statError, std::strerror(statError)};
  if (!S_ISREG(info.st_mode)) return NotificationError{"NSPOSIXErrorDomain", EINVAL, "not a regular file"};
  return NotificationAttachment{identifier, path};
}

Class& UNUserNotificationCenter::runtimeClass() {
  static Class& cls = Class::named("UNUserNotificationCenter", &Object::rootClass());
  return cls;
}

UNUserNotificationCenter::UNUserNotificationCenter() : Object(runtimeClass()) {}

void UNUserNotificationCenter::defineMethods(Class& cls) {
  // Methods are defined only once; a later call finds setDelegate already on the class and
  // returns.
  if (cls.ownMethod(sel::setDelegate.name)) return;
  cls.method(sel::setDelegate, [](Object& self, const DelegateRef& delegate) {
    auto& center = static_cast<UNUserNotificationCenter&>(self);
    std::lock_guard guard(center.lock_);
    center.delegate_ = delegate;
  });
  cls.method(sel::setNotificationCategories, [](Object& self, const std::vector<NotificationCategory>& categories) {
    auto& center = static_cast<UNUserNotificationCenter&>(self);
    std::vector<NotificationCategory> kept;
    // For duplicate identifiers the first category wins: given A with options 1 and then A with
    // options 2, A keeps options 1.
    for (const auto& category : categories) {
      bool seen = false;
      for (const auto& k : kept) seen = seen || k.identifier == category.identifier;
      if (!seen) kept.push_back(category);
    }
    std::lock_guard guard(center.lock_);
    center.categories_ = std::move(kept);
  });
}

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  // Built once through a function-local static; registering heard here means signals are handled
  // as soon as the center exists.
  static UNUserNotificationCenter* center = [] {
    auto* c = new UNUserNotificationCenter();
    c->defineMethods(runtimeClass());
    DesktopNotifications::shared().onEvent(heard);
    return c;
  }();
  return *center;
}

DelegateRef UNUserNotificationCenter::delegate() const {
  std::lock_guard guard(lock_);
  return delegate_.lock();
}

void UNUserNotificationCenter::getNotificationCategories(
    std::function<void(std::vector<NotificationCategory>)> completion) {
  auto categories = CenterAccess::categories(*this);
  // The copy is taken now on the caller's thread, then delivered on the queue.
  queue().async([categories, completion = std::move(completion)] { completion(categories); });
}

void UNUserNotificationCenter::getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) {
  queue().async([completion = std::move(completion)] {
    // Authorization only reflects whether a service answers now: it is never denied, and
    // notDetermined when no service answers.
    completion(DesktopNotifications::shared().reachable() ? AuthorizationStatus::authorized
                                                          : AuthorizationStatus::notDetermined);
  });
}

void UNUserNotificationCenter::requestAuthorization(
    unsigned, std::function<void(bool, std::optional<NotificationError>)> completion) {
  queue().async([completion = std::move(completion)] {
    bool granted = DesktopNotifications::shared().reachable();
    std::optional<NotificationError> error;
    if (!granted) error = NotificationError{"org.freedesktop.DBus.Error.ServiceUnknown", 0, "no notification service"};
    completion(granted, error);
  });
}

void UNUserNotificationCenter::add(const NotificationRequest& request,
                                   std::function<void(std::optional<NotificationError>)> completion) {
  // Categories are read when the request is shown, on the queue that also carries their writes.
  auto show = [this, request, completion](unsigned options) {
    using namespace PresentationOptions;
    bool reportsDismissal = false;
    // Categories are deduplicated by identifier when written, so at most one matches here.
    for (const auto& category : CenterAccess::categories(*this))
      if (category.identifier == request.content.categoryIdentifier)
        reportsDismissal = (category.options & kCategoryCustomDismissAction) != 0;
    // Options without banner, list or alert complete with no error, show nothing and record
    // nothing.
    if (!(options & (banner | list | alert))) {
      completion(std::nullopt);  // taken, and shown nowhere
      return;
    }
    DesktopNotifications::Message message;
    message.appName = applicationName();
    message.summary = request.content.title;
    message.body = request.content.subtitle.empty() ? request.content.body
                                                    : request.content.subtitle + "\n" + request.content.body;
    // Only the default action is offered, labelled Open; heard passes its identifier through as
    // the response's action.
    message.actions = {{kDefaultActionIdentifier, "Open"}};
    // Silent unless the content has a sound and the options include sound.
    message.suppressSound = !request.content.sound || !(options & sound);
    if (!request.content.attachments.empty()) message.imagePath = velto::strings::fileURL(request.content.attachments[0].path);
    {
      std::lock_guard guard(gShownLock);
      // Re-adding an identifier that is still shown asks the service to replace that notification
      // in place.
      if (auto it = shown().find(request.identifier); it != shown().end()) message.replaces = it->second.id;
    }
    auto answer = DesktopNotifications::shared().notify(message);
    if (auto* error = std::get_if<NotificationError>(&answer)) {
      completion(*error);
      return;
    }
    auto taken = std::get<DesktopNotifications::Shown>(answer);
    {
      std::lock_guard guard(gShownLock);
      // Recorded only after Notify succeeds; this id is what heard and
      // removeDeliveredNotifications match on.
      shown()[request.identifier] = Shown{taken.id, taken.sender, request, reportsDismissal};
    }
    completion(std::nullopt);
  };
  queue().async([this, request, show] {
    DelegateRef delegate = this->delegate();
    if (delegate && delegate->implementsWillPresent()) {
      // The delegate may answer on any thread, so its options are sent back to the queue and show
      // always runs there.
      delegate->willPresent(request, [show](unsigned options) { queue().async([show, options] { show(options); }); });
    } else {
      // Without willPresent, the request shows as banner and list, with sound.
      show(PresentationOptions::banner | PresentationOptions::list | PresentationOptions::sound);
    }
  });
}

void UNUserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  std::vector<uint32_t> ids;
  {
    // Entries leave the table at once, so later signals for them are ignored; the closing itself
    // waits its turn on the queue.
    std::lock_guard guard(gShownLock);
    for (const auto& identifier : identifiers) {
      auto it = shown().find(identifier);
      if (it == shown().end()) continue;
      ids.push_back(it->second.id);
      shown().erase(it);
    }
  }
  if (ids.empty()) return;
  queue().async([ids] {
    for (uint32_t id : ids) DesktopNotifications::shared().close(id);
  });
}

void UNUserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>&) {}

namespace testing {
// Identifiers the table holds right now, in the map's sorted order.
std::vector<std::string> deliveredIdentifiers() {
  std::lock_guard guard(gShownLock);
  std::vector<std::string> out;
  for (const auto& [identifier, entry] : shown()) out.push_back(identifier);
  return out;
}
}  // namespace testing

}  // namespace notifications
