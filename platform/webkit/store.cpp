// Data stores and their cookie stores on WebKitWebContext, WebKitWebsiteDataManager and
// WebKitCookieManager.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "base/strings.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/display.h"
#include "platform/webkit/gtk_internal.h"

namespace webkit {
namespace {

// Accepts only a single path component: not empty, not . or .., and without a slash or NUL, so the
// name can't reach outside the parent folder.
bool plainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Makes `name` below the open folder `parent` (mode 0700) and checks it is a real folder, not a
// link: the check is on the descriptor opened without following links.
bool makeFolderBelow(int parent, const std::string& name, std::string* error) {
  // An existing entry is not an error here; the open below decides whether it can be used.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = std::string("couldn't make the data store folder: ") + std::strerror(errno);
    return false;
  }
  // O_NOFOLLOW fails on a symbolic link and O_DIRECTORY on anything that isn't a folder, so a
  // successful open proves a real folder.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st;
    // Looks at the entry itself, without following it, only to choose the error text.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      *error = "the data store folder is a symbolic link";
    } else {
      *error = std::string("the data store folder isn't a folder: ") + std::strerror(errno);
    }
    return false;
  }
  ::close(fd);
  return true;
}

// Copies a libsoup cookie into the platform cookie, turning null strings into empty ones; a cookie
// with no expiry leaves expiresDate unset.
NSHTTPCookie cookieOf(SoupCookie* soup) {
  NSHTTPCookie cookie;
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  const char* path = soup_cookie_get_path(soup);
  cookie.path = path ? path : "";
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    // The expiry keeps sub-second precision: 100 seconds and 250000 microseconds become 100.25.
    cookie.expiresDate = static_cast<double>(g_date_time_to_unix(expires)) +
                         static_cast<double>(g_date_time_get_microsecond(expires)) / 1e6;
  }
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.httpOnly = soup_cookie_get_http_only(soup);
  switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_LAX: cookie.sameSitePolicy = NSHTTPCookieSameSite::lax; break;
    case SOUP_SAME_SITE_POLICY_STRICT: cookie.sameSitePolicy = NSHTTPCookieSameSite::strict; break;
    // Any other policy, none included, leaves sameSitePolicy at its default.
    default: break;
  }
  return cookie;
}

// Builds a new libsoup cookie that the caller must free; an empty path becomes "/".
SoupCookie* soupOf(const NSHTTPCookie& cookie) {
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                     cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
  if (cookie.expiresDate) {
    // The fraction of a second is dropped: 100.25 becomes 100.
    GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(*cookie.expiresDate)));
    soup_cookie_set_expires(soup, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.httpOnly);
  SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
  if (cookie.sameSitePolicy == NSHTTPCookieSameSite::lax) policy = SOUP_SAME_SITE_POLICY_LAX;
  if (cookie.sameSitePolicy == NSHTTPCookieSameSite::strict) policy = SOUP_SAME_SITE_POLICY_STRICT;
  soup_cookie_set_same_site_policy(soup, policy);
  return soup;
}

// Turns type names into WebKitGTK's data flags; unknown names add nothing, and an empty set gives
// no flags.
WebKitWebsiteDataTypes gtkTypes(const std::set<std::string>& types) {
  unsigned bits = 0;
  for (const std::string& type : types) {
    if (type == WKWebsiteDataType::diskCache) bits |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
    if (type == WKWebsiteDataType::memoryCache) bits |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
    // Fetch cache has no flag of its own and shares the disk cache's, so naming either one covers
    // both.
    if (type == WKWebsiteDataType::fetchCache) bits |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
    if (type == WKWebsiteDataType::cookies) bits |= WEBKIT_WEBSITE_DATA_COOKIES;
    if (type == WKWebsiteDataType::localStorage) bits |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
    if (type == WKWebsiteDataType::sessionStorage) bits |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE;
    if (type == WKWebsiteDataType::indexedDBDatabases) bits |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
    if (type == WKWebsiteDataType::serviceWorkerRegistrations) bits |= WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
    if (type == WKWebsiteDataType::hstsCache) bits |= WEBKIT_WEBSITE_DATA_HSTS_CACHE;
  }
  return static_cast<WebKitWebsiteDataTypes>(bits);
}

// Wraps each download the context starts and announces it, with the owning web view when WebKitGTK
// reports one and with no owner otherwise.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WKWebView> owner = view ? internal::webViewOf(view) : nullptr;
  internal::announceDownload(WKDownload::wrap(download, owner));
}

void onCookiesChanged(WebKitCookieManager*, gpointer data) {
  auto* impl = static_cast<WKWebsiteDataStore::Impl*>(data);
  // The copy holds its own references, so a watcher that ends its watch, or one that is added,
  // doesn't change this loop.
  auto watches = *impl->cookieWatches;  // a watcher may end its watch while we call
  for (auto& watch : watches) {
    // A watch ended since the copy was taken has a null callback and is skipped.
    if (watch->changed) watch->changed();
  }
}

// Keeps one cookie watch in its store's list until invalidated or destroyed; the list is held
// weakly, so the observation doesn't keep a dead store's list alive.
class CookieObservation : public runtime::Observation {
 public:
  CookieObservation(std::weak_ptr<std::vector<std::shared_ptr<WKWebsiteDataStore::Impl::CookieWatch>>> list,
                    std::shared_ptr<WKWebsiteDataStore::Impl::CookieWatch> watch)
      : list_(std::move(list)), watch_(std::move(watch)) {}
  ~CookieObservation() override { invalidate(); }
  void invalidate() override {
    // Ending a second time, or in the destructor after an explicit end, does nothing.
    if (!watch_) return;
    // Once the store and its list are gone, only the callback is cleared.
    if (auto list = list_.lock()) std::erase(*list, watch_);
    // Cleared as well as erased, so a snapshot already taken in onCookiesChanged won't call it.
    watch_->changed = nullptr;
    watch_.reset();
  }

 private:
  std::weak_ptr<std::vector<std::shared_ptr<WKWebsiteDataStore::Impl::CookieWatch>>> list_;
  std::shared_ptr<WKWebsiteDataStore::Impl::CookieWatch> watch_;
};

// Every persistent store still alive, keyed by its folder; the weak pointers let stores die while
// listed.
std::map<std::string, std::weak_ptr<WKWebsiteDataStore>>& liveStores() {
  static std::map<std::string, std::weak_ptr<WKWebsiteDataStore>> stores;
  return stores;
}

}  // namespace

// The runtime class is looked up on the first call and reused afterwards.
runtime::Class& WKWebsiteDataStore::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("WKWebsiteDataStore", &runtime::Object::rootClass());
  return cls;
}

WKWebsiteDataStore::WKWebsiteDataStore() : runtime::Object(runtimeClass()), impl_(std::make_unique<Impl>()) {}

// The signal handlers are disconnected before their objects are released, since the cookie
// handler's data points at this Impl.
WKWebsiteDataStore::~WKWebsiteDataStore() {
  if (impl_->context) {
    if (impl_->downloadSignal) g_signal_handler_disconnect(impl_->context, impl_->downloadSignal);
    g_object_unref(impl_->context);
  }
  if (impl_->manager) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl_->manager);
    if (impl_->cookieSignal) g_signal_handler_disconnect(cookies, impl_->cookieSignal);
    g_object_unref(impl_->manager);
  }
}

namespace {

// The store's cookies and data answer through its data manager alone; the web context, which GTK
// can't make without a display, comes with the first web view (WKWebsiteDataStore::Impl::webContext).
void finishStore(WKWebsiteDataStore::Impl& impl, WebKitWebsiteDataManager* manager) {
  // The store takes over the manager's reference, released in the destructor.
  impl.manager = manager;
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  // Third-party cookies are refused in every store.
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  // The handler's data is the Impl itself, so the destructor must disconnect it before the Impl
  // goes.
  impl.cookieSignal = g_signal_connect(cookies, "changed", G_CALLBACK(onCookiesChanged), &impl);
}

}  // namespace

// Made on the first call, which needs a display, and kept for the store's life; later calls return
// the same context.
WebKitWebContext* WKWebsiteDataStore::Impl::webContext() {
  if (!context) {
    context = webkit_web_context_new_with_website_data_manager(manager);
    downloadSignal = g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  }
  return context;
}

// Opens or makes the persistent store `identifier` under `parent`, laid out as data, cache and
// cookies.sqlite in parent/identifier; on failure returns null with the reason in `error`, which
// may itself be null.
std::shared_ptr<WKWebsiteDataStore> WKWebsiteDataStore::forIdentifier(const std::string& identifier,
                                                                      const std::string& parent, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!plainName(identifier)) {
    *error = "the store identifier isn't a plain name";
    return nullptr;
  }
  // The parent and any missing ancestors are made with mode 0700; an existing folder is kept as it
  // is.
  if (g_mkdir_with_parents(parent.c_str(), 0700) != 0) {
    *error = std::string("couldn't make the data folder: ") + std::strerror(errno);
    return nullptr;
  }
  // The parent is opened without following links, and the store folder below is made and checked
  // relative to this descriptor rather than by path.
  int parentFD = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parentFD < 0) {
    *error = errno == ELOOP || errno == ENOTDIR ? "the data folder is a symbolic link or not a folder"
                                                : std::string("couldn't open the data folder: ") + std::strerror(errno);
    return nullptr;
  }
  bool made = makeFolderBelow(parentFD, identifier, error);
  ::close(parentFD);
  if (!made) return nullptr;

  auto store = std::make_shared<WKWebsiteDataStore>();
  store->identifier_ = identifier;
  store->folder_ = parent + "/" + identifier;
  std::string data = store->folder_ + "/data";
  std::string cache = store->folder_ + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  finishStore(*store->impl_, manager);
  std::string cookies = store->folder_ + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The cookie store gets the data store's Impl under its own Impl type; storeImpl casts it back,
  // so the two casts must stay paired.
  store->cookieStore_ = std::make_unique<WKHTTPCookieStore>(reinterpret_cast<WKHTTPCookieStore::Impl*>(store->impl_.get()));
  // A later store on the same folder replaces this entry; removeDataStore consults it.
  liveStores()[store->folder_] = store;
  return store;
}

// Deletes a store's folder unless a live store there has open views; the completion always runs on
// a later main-queue turn, with an error text or nullopt.
void WKWebsiteDataStore::removeDataStore(const std::string& identifier, const std::string& parent,
                                         std::function<void(std::optional<std::string>)> completion) {
  std::optional<std::string> error;
  std::string folder = parent + "/" + identifier;
  if (!plainName(identifier)) {
    error = "the store identifier isn't a plain name";
  } else if (auto live = liveStores()[folder].lock(); live && live->impl_->openViews > 0) {
    error = "the data store is in use";
  } else {
    std::error_code failure;
    std::filesystem::remove_all(folder, failure);
    // remove_all reports through the error code instead of throwing.
    if (failure) error = failure.message();
  }
  dispatch::Queue::main().async([completion, error] { completion(error); });
}

// Lists the store's data records for the given types; when the fetch fails the list is empty.
void WKWebsiteDataStore::fetchDataRecords(const std::set<std::string>& types,
                                          std::function<void(std::vector<WKWebsiteDataRecord>)> completion) {
  using Done = std::function<void(std::vector<WKWebsiteDataRecord>)>;
  webkit_website_data_manager_fetch(
      impl_->manager, gtkTypes(types), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the heap copy of the completion, so it is freed however the
        // callback ends.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        std::vector<WKWebsiteDataRecord> records;
        for (GList* item = list; item; item = item->next) {
          auto* data = static_cast<WebKitWebsiteData*>(item->data);
          const char* name = webkit_website_data_get_name(data);
          // Each record takes its own reference, dropped when the last copy of its handle goes, so
          // the list's references can be freed below.
          records.push_back({name ? name : "", std::shared_ptr<void>(webkit_website_data_ref(data), [](void* d) {
                               webkit_website_data_unref(static_cast<WebKitWebsiteData*>(d));
                             })});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        // An empty completion is skipped.
        if (*done) (*done)(std::move(records));
      },
      new Done(std::move(completion)));
}

void WKWebsiteDataStore::removeData(const std::set<std::string>& types, const std::vector<WKWebsiteDataRecord>& records,
                                    std::function<void()> completion) {
  // Removing a persistent store's cookies by record makes WebKit set up its web processes, which
  // GTK can't without a display (it would abort the program): without one, the records' cookies
  // go one by one through the cookie store, and the other kinds by record.
  if (!records.empty() && types.count(WKWebsiteDataType::cookies) && !Display::isOpen()) {
    std::set<std::string> rest = types;
    rest.erase(WKWebsiteDataType::cookies);
    std::set<std::string> sites;
    // Sites compare without case, as the cookie domains do below.
    for (const WKWebsiteDataRecord& record : records) sites.insert(velto::strings::lowerASCII(record.displayName));
    auto self = std::static_pointer_cast<WKWebsiteDataStore>(shared_from_this());
    httpCookieStore().getAllCookies([self, rest, records, sites, completion](std::vector<NSHTTPCookie> all) {
      // Starts at 1, so no deletion callback can reach zero before the loop has counted them all;
      // the final next() drops that 1. With two matching cookies it rises to 3, and whichever of
      // the three calls comes last continues.
      auto left = std::make_shared<size_t>(1);
      auto next = [self, rest, records, completion, left] {
        // The rest goes through this same function without cookies, so it never comes back here;
        // with no other type left, the empty record list takes the plain completion path.
        if (--*left == 0) self->removeData(rest, rest.empty() ? std::vector<WKWebsiteDataRecord>() : records, completion);
      };
      for (const NSHTTPCookie& cookie : all) {
        std::string domain = velto::strings::lowerASCII(cookie.domain);
        while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
        // A cookie belongs to a site when its domain equals the site or ends in a dot and the
        // site: for example.com, a.example.com matches, since the character before the suffix is a
        // dot, and badexample.com doesn't.
        bool ofSite = std::any_of(sites.begin(), sites.end(), [&](const std::string& site) {
          return domain == site || (domain.size() > site.size() && domain.compare(domain.size() - site.size(), site.size(), site) == 0 &&
                                    domain[domain.size() - site.size() - 1] == '.');
        });
        if (!ofSite) continue;
        ++*left;
        self->httpCookieStore().deleteCookie(cookie, next);
      }
      next();
    });
    return;
  }
  // Nothing to remove: the completion still runs on a later main-queue turn, not within this call.
  if (records.empty()) {
    dispatch::Queue::main().async([completion] {
      if (completion) completion();
    });
    return;
  }
  GList* list = nullptr;
  // The list borrows each record's handle without a reference of its own; g_list_free below frees
  // only the nodes.
  for (const WKWebsiteDataRecord& record : records) list = g_list_prepend(list, record.handle.get());
  auto* done = new std::function<void()>(std::move(completion));
  webkit_website_data_manager_remove(
      impl_->manager, gtkTypes(types), list, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      done);
  g_list_free(list);
}

// An ephemeral store has no folder and isn't listed in liveStores, so removeDataStore never sees
// it.
std::shared_ptr<WKWebsiteDataStore> WKWebsiteDataStore::nonPersistent() {
  auto store = std::make_shared<WKWebsiteDataStore>();
  finishStore(*store->impl_, webkit_website_data_manager_new_ephemeral());
  store->cookieStore_ = std::make_unique<WKHTTPCookieStore>(reinterpret_cast<WKHTTPCookieStore::Impl*>(store->impl_.get()));
  return store;
}

// Names every subfolder of `parent` whose name is 36 characters long; a missing parent gives an
// empty list.
std::vector<std::string> WKWebsiteDataStore::allDataStoreIdentifiers(const std::string& parent) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return found;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() == 36 && entry->d_type == DT_DIR) found.push_back(name);
  }
  ::closedir(dir);
  return found;
}

std::set<std::string> WKWebsiteDataStore::allWebsiteDataTypes() {
  return {WKWebsiteDataType::diskCache,  WKWebsiteDataType::memoryCache,        WKWebsiteDataType::fetchCache,
          WKWebsiteDataType::cookies,    WKWebsiteDataType::localStorage,       WKWebsiteDataType::sessionStorage,
          WKWebsiteDataType::indexedDBDatabases, WKWebsiteDataType::serviceWorkerRegistrations,
          WKWebsiteDataType::hstsCache};
}

// Clears the given types changed since `since`, in wall-clock seconds; a `since` of 0 or less
// clears all of them.
void WKWebsiteDataStore::removeData(const std::set<std::string>& types, double since, std::function<void()> completion) {
  // WebKit reads a span of 0 as "everything", so the span is measured on the sub-second wall
  // clock and a start that isn't in the past (a clock skew, a start a moment ago) clears nothing.
  GTimeSpan span = 0;
  if (since > 0) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Microseconds between then and now: a since of 1000.0 with now at 1000.5 gives 500000.
    double micros = std::floor((now - since) * G_TIME_SPAN_SECOND);
    // The negated test also catches NaN; this early path calls the completion within the call.
    if (!(micros >= 1)) {
      if (completion) completion();
      return;
    }
    span = static_cast<GTimeSpan>(micros);
  }
  auto* done = new std::function<void()>(std::move(completion));
  webkit_website_data_manager_clear(
      impl_->manager, gtkTypes(types), span, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      done);
}

// ---- cookie store

namespace {
// Undoes the cast made when the cookie store was built; the pointer is really the data store's
// Impl.
WKWebsiteDataStore::Impl& storeImpl(WKHTTPCookieStore::Impl* impl) {
  return *reinterpret_cast<WKWebsiteDataStore::Impl*>(impl);
}
}  // namespace

// Fetches every cookie of the store's manager, converted by cookieOf; when the fetch fails the
// list is empty.
void WKHTTPCookieStore::getAllCookies(std::function<void(std::vector<NSHTTPCookie>)> completion) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(storeImpl(impl_).manager);
  auto* done = new std::function<void(std::vector<NSHTTPCookie>)>(std::move(completion));
  webkit_cookie_manager_get_all_cookies(
      manager, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::vector<NSHTTPCookie>)>> done(
            static_cast<std::function<void(std::vector<NSHTTPCookie>)>*>(data));
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        std::vector<NSHTTPCookie> cookies;
        for (GList* item = list; item; item = item->next) {
          cookies.push_back(cookieOf(static_cast<SoupCookie*>(item->data)));
        }
        // The list's SoupCookies are freed once copied.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*done) (*done)(std::move(cookies));
      },
      done);
}

// Adds the cookie through a libsoup copy built by soupOf, so a fractional expiry is floored first;
// the completion follows the manager's answer, with errors ignored.
void WKHTTPCookieStore::setCookie(const NSHTTPCookie& cookie, std::function<void()> completion) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(storeImpl(impl_).manager);
  SoupCookie* soup = soupOf(cookie);
  auto* done = new std::function<void()>(std::move(completion));
  webkit_cookie_manager_add_cookie(
      manager, soup, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      done);
  soup_cookie_free(soup);
}

// Deletes the cookie matching this one, also built through soupOf; the completion follows the
// manager's answer, with errors ignored.
void WKHTTPCookieStore::deleteCookie(const NSHTTPCookie& cookie, std::function<void()> completion) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(storeImpl(impl_).manager);
  SoupCookie* soup = soupOf(cookie);
  auto* done = new std::function<void()>(std::move(completion));
  webkit_cookie_manager_delete_cookie(
      manager, soup, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      done);
  soup_cookie_free(soup);
}

// Registers `changed` for every change of the store's cookies; the watch lasts until the returned
// observation is invalidated or destroyed.
std::shared_ptr<runtime::Observation> WKHTTPCookieStore::observeChanges(std::function<void()> changed) {
  auto watch = std::make_shared<WKWebsiteDataStore::Impl::CookieWatch>();
  watch->changed = std::move(changed);
  auto& list = storeImpl(impl_).cookieWatches;
  list->push_back(watch);
  return std::make_shared<CookieObservation>(list, watch);
}

}  // namespace webkit
