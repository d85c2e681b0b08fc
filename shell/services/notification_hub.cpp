/*
 * Posts notifications with optional icon attachments, reports and requests permission, and turns
 * clicks and dismissals into shell events for the UI. Once hold has replaced the centre's
 * setDelegate and setNotificationCategories, the hub keeps any other delegate weakly beside itself
 * while it stays the centre's delegate. Through the same hold, every category write gains the
 * app's dismissible category and raises the ledger's write count. didReceive sends the responses
 * for the hub's own notifications through deliver and queues them in pending_ when no module takes
 * them, until flushPending replays them. Notifications carrying "notificationId" are announced as
 * "engine:" and handed to the stored engine delegate. Icons come from file URLs directly, or from
 * data URLs that are decoded and written to the temporary folder.
 */
#include "shell/services/notification_hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/encoding.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/replace_method.h"
#include "shell/shell_events.h"

using notifications::DelegateRef;
using notifications::NotificationAttachment;
using notifications::NotificationCategory;
using notifications::NotificationRequest;
using notifications::NotificationResponse;
using notifications::UNUserNotificationCenter;
using services::NotificationIcon;
using services::NotificationPostResult;
using velto::Value;

namespace {

constexpr const char* kDismissibleCategory = "velto.dismissible";

// Whether the text reads as one URL: a scheme, then only characters a URL may carry.
bool isURL(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // The whole text, scheme included, may hold no space, control or non-ASCII byte, and none of the
  // listed delimiters.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
    // Each percent sign needs two hex digits after it, so a trailing "%4" or a "%zz" fails.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return false;
  }
  return true;
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR falls back to /tmp. Trailing slashes are then dropped, though a
  // lone "/" is kept, so "/var/tmp//" becomes "/var/tmp".
  std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The id as one file-name part: anything but letters, digits, ".", "-" and "_" becomes "_", so no
// id names a file outside the temporary folder.
std::string fileNamePart(const std::string& id) {
  std::string out;
  // Example: "../../etc/y" becomes ".._.._etc_y". The dots stay, but with no slash left the name
  // cannot leave the folder.
  for (unsigned char c : id) out.push_back(std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_');
  return out;
}

// Writes the bytes through a fresh temporary sibling and one rename, so a link or file planted
// under the final name is replaced, never written through. 0 or the error number.
int writeReplacing(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string temp = folder + "/.vc-notification-XXXXXX";
  // mkstemp fills in the six X characters in place and creates the file exclusively, which is why
  // temp must be a writable buffer. A missing folder fails here with ENOENT.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A zero-byte write counts as EIO, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  // The rename swaps the directory entry itself, so a symlink already under the final name is
  // replaced and its target is left untouched. On any failure the temporary file is removed.
  if (::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  return 0;
}

Value optionalText(const Value::Object& info, const char* key) {
  const Value* v = info.find(key);
  // A missing key gives an empty Value, which the event carries as null instead of leaving the key
  // out.
  return v ? *v : Value();
}

}  // namespace

// Friend of the hub: it builds the hub despite the private constructor, and it exposes the ledger,
// the engine delegate and the pending count to the services::testing hooks.
struct HubAccess {
  static std::shared_ptr<NotificationHub> make() { return std::shared_ptr<NotificationHub>(new NotificationHub()); }
  static services::CategoryLedger& ledger(NotificationHub& hub) { return hub.ledger_; }
  static DelegateRef engineDelegate(const NotificationHub& hub) { return hub.engineDelegate(); }
  static size_t pending(const NotificationHub& hub) { return hub.pending_.size(); }
};

services::IconData services::readIconDataURL(const std::string& url) {
  IconData out;
  // Every failure clears the bytes, so a stopped result never carries partial data.
  auto stop = [&](const char* status) {
    out.status = status;
    out.bytes.clear();
    return out;
  };
  // The prefix match ignores case, so "DATA:IMAGE/JPEG" is accepted.
  if (velto::strings::lowerASCII(url.substr(0, 11)) != "data:image/") return stop("invalid_url");

  // Bounded before anything is decoded.
  size_t comma = url.find(',');
  std::string header = url.substr(0, comma);
  // Without a comma the payload length is 0 and nothing is decoded, so "data:image/png" ends as
  // "empty".
  size_t payloadLength = comma == std::string::npos ? 0 : url.size() - comma - 1;
  bool base64 = velto::strings::lowerASCII(header).ends_with(";base64");
  // Base64 payloads are estimated at three bytes per four characters. Example:
  // "data:image/png;base64," plus 1,048,580 characters is 1,048,602 bytes, under the text limit.
  // Its estimate is 262,145 × 3 = 786,435 bytes, over the 786,432 image limit, so it stops as
  // too_large.
  size_t estimate = base64 ? (payloadLength / 4) * 3 : payloadLength;
  if (url.size() > kIconTextLimit || estimate > kIconImageLimit) return stop("too_large");

  if (comma != std::string::npos) {
    std::string_view payload = std::string_view(url).substr(comma + 1);
    std::string unescaped;
    // Percent escapes are undone before any base64 decoding, so "GIF89a%00%01" becomes eight raw
    // bytes.
    if (payload.find('%') != std::string_view::npos) {
      unescaped = velto::strings::percentDecoded(payload);
      payload = unescaped;
    }
    if (base64) {
      // If decoding gives no value the bytes stay empty, so a payload such as "@@@@" ends as
      // "empty" below.
      if (auto decoded = velto::encoding::base64Decode(payload)) out.bytes = std::move(*decoded);
    } else {
      out.bytes.assign(payload.begin(), payload.end());
    }
  }
  if (out.bytes.empty()) return stop("empty");
  if (out.bytes.size() > kIconImageLimit) return stop("too_large");

  std::string subtype = velto::strings::lowerASCII(url.substr(11, url.find_first_of(";,", 11) - 11));
  // "jpeg" and "jpg" both give "jpg". Any subtype not listed, such as "svg+xml", falls back to the
  // "png" extension.
  out.extension = subtype == "jpeg" || subtype == "jpg" ? "jpg"
                  : subtype == "gif" || subtype == "heic" || subtype == "tiff" || subtype == "webp" ? subtype
                                                                                                     : "png";
  out.status = "attached";
  return out;
}

Value::Object NotificationPostResult::payload() const {
  Value::Object out;
  // The icon status is always present, and each optional field is added only when set. A refused
  // post therefore carries errorDomain and errorCode but no id.
  out.set("icon", Value(icon.status));
  if (id) out.set("id", Value(*id));
  if (icon.errorCode) out.set("iconErrorCode", Value(*icon.errorCode));
  if (errorDomain) out.set("errorDomain", Value(*errorDomain));
  if (errorCode) out.set("errorCode", Value(*errorCode));
  return out;
}

namespace {
// Owned for the life of the process: the centre keeps its delegate weakly.
const std::shared_ptr<NotificationHub>& sharedRef() {
  // Allocated and never freed, so the hub is not destroyed during static teardown.
  static auto* hub = new std::shared_ptr<NotificationHub>(HubAccess::make());
  return *hub;
}
}  // namespace

NotificationHub& NotificationHub::shared() { return *sharedRef(); }

const std::vector<NotificationCategory>& NotificationHub::ownCategories() {
  // Uses the same never-freed pattern as the hub. It holds one category, the dismissible
  // identifier with kCategoryCustomDismissAction as its second field, which is merged into every
  // category write.
  static const auto* own =
      new std::vector<NotificationCategory>{{kDismissibleCategory, notifications::kCategoryCustomDismissAction}};
  return *own;
}

void NotificationHub::storeEngineDelegate(const DelegateRef& delegate) {
  std::lock_guard guard(engineDelegateLock_);
  engineDelegateStore_ = delegate;
}

DelegateRef NotificationHub::engineDelegate() const {
  std::lock_guard guard(engineDelegateLock_);
  // The engine delegate is held weakly, so this returns null once its owner has dropped it.
  return engineDelegateStore_.lock();
}

void NotificationHub::hold() {
  static std::once_flag once;
  // call_once keeps the method replacements from stacking when install runs more than once, as it
  // does in the tests.
  std::call_once(once, [] {
    UNUserNotificationCenter::current();  // its methods are defined with it
    runtime::Class& cls = UNUserNotificationCenter::runtimeClass();
    using SetDelegate = void(const DelegateRef&);
    // Any delegate other than null or the hub is stored as the engine's, and the hub is installed
    // in its place. Null and the hub itself pass through unchanged.
    runtime::replaceMethod(cls, notifications::sel::setDelegate, [](const runtime::Implementation<SetDelegate>& kept) {
      return runtime::Implementation<SetDelegate>([kept](runtime::Object& self, const DelegateRef& delegate) {
        NotificationHub& hub = NotificationHub::shared();
        if (delegate && delegate.get() != &hub) {
          hub.storeEngineDelegate(delegate);
          kept(self, sharedRef());
          return;
        }
        kept(self, delegate);
      });
    });
    using SetCategories = void(const std::vector<NotificationCategory>&);
    runtime::replaceMethod(
        cls, notifications::sel::setNotificationCategories, [](const runtime::Implementation<SetCategories>& kept) {
          return runtime::Implementation<SetCategories>(
              [kept](runtime::Object& self, const std::vector<NotificationCategory>& categories) {
                // The own category is appended unless the incoming set already names it; in that
                // case the incoming one wins.
                auto merged = services::CategoryLedger::merged(categories, ownCategories(),
                                                               [](const NotificationCategory& c) { return c.identifier; });
                auto& ledger = NotificationHub::shared().ledger_;
                // registerOwnCategories already holds this lock when its write-back comes through
                // here, which is why the ledger's mutex must be recursive.
                std::lock_guard guard(ledger.lock);
                ledger.writes += 1;
                kept(self, merged);
              });
        });
  });
}

void NotificationHub::install() {
  hold();
  auto& center = UNUserNotificationCenter::current();
  DelegateRef current = center.delegate();
  // A delegate set before the hold existed is kept as the engine's before the hub takes its place.
  if (current && current.get() != this) storeEngineDelegate(current);
  // This goes through the replaced setter, which passes the hub through unchanged.
  center.setDelegate(sharedRef());
  registerOwnCategories();
}

void NotificationHub::registerOwnCategories(std::function<void(const std::vector<Category>&)> afterRead) {
  int64_t seen;
  {
    std::lock_guard guard(ledger_.lock);
    // The write count is snapshotted before the asynchronous read, so the callback can tell
    // whether another write arrived meanwhile.
    seen = ledger_.writes;
  }
  UNUserNotificationCenter::current().getNotificationCategories(
      [this, seen, afterRead = std::move(afterRead)](std::vector<Category> categories) {
        if (afterRead) afterRead(categories);
        std::lock_guard guard(ledger_.lock);
        // A write in between already carried the own category.
        if (ledger_.writes == seen) UNUserNotificationCenter::current().setNotificationCategories(categories);
      });
}

void NotificationHub::flushPending() {
  dispatch::assertMainThread("NotificationHub::flushPending");
  while (!pending_.empty()) {
    // Oldest first. A failed delivery leaves that response at the front and stops, so the order is
    // kept for the next flush.
    const Held& oldest = pending_.front();
    if (!deliver(oldest.id, oldest.action, oldest.userInfo)) return;
    pending_.pop_front();
  }
}

void NotificationHub::permission(std::function<void(std::string)> completion) {
  UNUserNotificationCenter::current().getAuthorizationStatus([completion](notifications::AuthorizationStatus status) {
    using S = notifications::AuthorizationStatus;
    // Authorized maps to "granted", and both provisional and ephemeral map to "provisional". Any
    // other status, not-determined included, maps to "notDetermined".
    std::string word = status == S::authorized                               ? "granted"
                       : status == S::denied                                 ? "denied"
                       : status == S::provisional || status == S::ephemeral ? "provisional"
                                                                             : "notDetermined";
    dispatch::Queue::main().async([completion, word] { completion(word); });
  });
}

void NotificationHub::requestPermission(std::function<void(bool)> completion) {
  using namespace notifications::AuthorizationOptions;
  UNUserNotificationCenter::current().requestAuthorization(
      badge | sound | alert, [completion](bool granted, const std::optional<notifications::NotificationError>&) {
        dispatch::Queue::main().async([completion, granted] { completion(granted); });
      });
}

void NotificationHub::post(const shell::NotificationOptions& options,
                           std::function<void(NotificationPostResult)> completion) {
  NotificationRequest request;
  // Without an id, a fresh UUID names the request, in the version-4 form the tests match.
  request.identifier = options.id ? *options.id : velto::uuid::forName();
  auto& content = request.content;
  content.title = options.title;
  content.body = options.body;
  if (options.subtitle) content.subtitle = *options.subtitle;
  content.sound = !options.silent;
  // The origin groups the notification into a thread and is also copied into userInfo below.
  if (options.origin) content.threadIdentifier = *options.origin;
  if (options.dismissible) content.categoryIdentifier = kDismissibleCategory;
  if (options.tabId) content.userInfo.set("tabId", Value(*options.tabId));
  if (options.windowId) content.userInfo.set("windowId", Value(*options.windowId));
  if (options.origin) content.userInfo.set("origin", Value(*options.origin));
  if (options.data) content.userInfo.set("data", Value(*options.data));

  // Shared by every icon outcome: the notification is always added. The icon status travels with
  // either the id on success or the error domain and code on failure.
  auto send = [completion](NotificationRequest request, NotificationIcon icon) {
    std::string id = request.identifier;
    UNUserNotificationCenter::current().add(
        request, [completion, id, icon](const std::optional<notifications::NotificationError>& error) {
          NotificationPostResult result;
          result.icon = icon;
          if (error) {
            result.errorDomain = error->domain;
            result.errorCode = error->code;
          } else {
            result.id = id;
          }
          dispatch::Queue::main().async([completion, result] { completion(result); });
        });
  };
  // The cheap checks run before any decoding: no icon, then an over-long text, then a text that is
  // not one URL. Each of these posts at once without an image.
  if (!options.icon) return send(std::move(request), {"none", std::nullopt});
  const std::string& icon = *options.icon;
  if (icon.size() > services::kIconTextLimit) return send(std::move(request), {"too_large", std::nullopt});
  if (!isURL(icon)) return send(std::move(request), {"invalid_url", std::nullopt});
  std::string id = request.identifier;
  // The request is copied into the callback so an attachment, once made, can be added before
  // sending. A failed icon still sends the notification and reports only the status.
  attachment(icon, id,
             [send, request](std::optional<NotificationAttachment> image, NotificationIcon status) mutable {
               if (image) request.content.attachments = {*image};
               send(std::move(request), std::move(status));
             });
}

void NotificationHub::attachment(
    const std::string& url, const std::string& id,
    std::function<void(std::optional<NotificationAttachment>, NotificationIcon)> completion) {
  // Runs synchronously inside this call, which is what lets it capture the completion by
  // reference.
  auto fromFile = [&](const std::string& path) {
    auto made = NotificationAttachment::make("icon", path);
    if (auto* error = std::get_if<notifications::NotificationError>(&made))
      return completion(std::nullopt, {"attachment_rejected", error->code});
    completion(std::get<NotificationAttachment>(made), {"attached", std::nullopt});
  };
  if (velto::url::scheme(url) == "file") {
    std::optional<std::string> path = velto::strings::fileURLPath(url);
    if (!path) return completion(std::nullopt, {"invalid_url", std::nullopt});
    return fromFile(*path);
  }
  services::IconData data = services::readIconDataURL(url);
  if (data.status != "attached") return completion(std::nullopt, {data.status, std::nullopt});
  std::vector<uint8_t>& bytes = data.bytes;
  std::string& extension = data.extension;
  std::string folder = temporaryFolder();
  // Named by the request id, so a repost under the same id overwrites the earlier image. Example:
  // id "c" with subtype jpeg writes "vc-notification-c.jpg".
  std::string name = "vc-notification-" + fileNamePart(id) + "." + extension;
  // A folder that cannot take the file reports write_failed with the errno from writeReplacing.
  if (int error = writeReplacing(folder, name, bytes)) return completion(std::nullopt, {"write_failed", error});
  fromFile(folder + "/" + name);
}

bool NotificationHub::postedByEngine(const NotificationRequest& request) {
  // post never sets "notificationId", so only notifications added by others, such as the engine,
  // match here.
  return request.content.userInfo.contains("notificationId");
}

bool NotificationHub::deliver(const std::string& id, const std::string& action, const Value::Object& userInfo) {
  Value::Object event;
  event.set("id", Value(id));
  event.set("action", Value(action));
  event.set("tabId", optionalText(userInfo, "tabId"));
  event.set("windowId", optionalText(userInfo, "windowId"));
  event.set("data", optionalText(userInfo, "data"));
  // A false result means no live module took the event, which is what makes didReceive hold the
  // response.
  return ShellEvents::send(ShellEvents::Channel::notificationResponse, event);
}

void NotificationHub::willPresent(const NotificationRequest& request, std::function<void(unsigned)> done) {
  if (postedByEngine(request)) {
    DelegateRef engine = engineDelegate();
    // An engine without its own willPresent falls through to the hub's default.
    if (engine && engine->implementsWillPresent()) return engine->willPresent(request, std::move(done));
  }
  using namespace notifications::PresentationOptions;
  // The hub's own notifications, and an engine's without a handler, show as a banner, in the list
  // and with sound.
  done(banner | list | sound);
}

void NotificationHub::didReceive(const NotificationResponse& response, std::function<void()> done) {
  if (postedByEngine(response.request)) {
    // Here any non-default action counts as "close", unlike the hub's own notifications below.
    std::string action = response.actionIdentifier == notifications::kDefaultActionIdentifier ? "click" : "close";
    // The notification is only announced: the result of deliver is dropped, so an engine response
    // is never held for a later UI.
    dispatch::Queue::main().async([this, action] { deliver("engine:", action, {}); });
    DelegateRef engine = engineDelegate();
    if (engine && engine->implementsDidReceive()) return engine->didReceive(response, std::move(done));
    // With no engine delegate, or one without didReceive, the centre is completed at once.
    return done();
  }
  std::string id = response.request.identifier;
  Value::Object userInfo = response.request.content.userInfo;
  std::optional<std::string> action;
  // Only the default and dismiss actions become events. Any other action, such as a custom reply,
  // sends nothing but is still completed.
  if (response.actionIdentifier == notifications::kDefaultActionIdentifier) action = "click";
  if (response.actionIdentifier == notifications::kDismissActionIdentifier) action = "close";
  // pending_ and the UI event are main-queue state, hence the hop. done runs only after the event
  // has been sent or held.
  dispatch::Queue::main().async([this, id, userInfo, action, done = std::move(done)] {
    if (action) {
      // A click brings the application forward before the UI hears of it.
      if (*action == "click") appkit::NSApplication::shared().activate();
      if (!deliver(id, *action, userInfo)) pending_.push_back({id, *action, userInfo});
    }
    done();
  });
}

namespace services::testing {
// These test hooks return the category ledger, the stored engine delegate and the number of held
// responses.
CategoryLedger& notificationCategoryLedger() { return HubAccess::ledger(NotificationHub::shared()); }
DelegateRef notificationEngineDelegate() { return HubAccess::engineDelegate(NotificationHub::shared()); }
size_t pendingNotificationResponses() { return HubAccess::pending(NotificationHub::shared()); }
}  // namespace services::testing
