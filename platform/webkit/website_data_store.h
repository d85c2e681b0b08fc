// A data store: cookies, storage and caches of the pages that use it. A persistent store keeps
// them in a folder named by its identifier below a parent folder; a non-persistent one keeps them
// in memory. Each store is one WebKitWebContext with its own WebKitWebsiteDataManager; its cookie
// store is the context's WebKitCookieManager.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/webkit/http_cookie.h"

namespace webkit {

class WKDownload;

class WKHTTPCookieStore {
 public:
  struct Impl;
  explicit WKHTTPCookieStore(Impl* impl) : impl_(impl) {}

  // Completions run on the main thread, on a later turn.
  void getAllCookies(std::function<void(std::vector<NSHTTPCookie>)> completion);
  void setCookie(const NSHTTPCookie& cookie, std::function<void()> completion);
  void deleteCookie(const NSHTTPCookie& cookie, std::function<void()> completion);
  // Called on the main thread whenever the store's cookies change; ends with the token.
  [[nodiscard]] std::shared_ptr<runtime::Observation> observeChanges(std::function<void()> changed);

 private:
  Impl* impl_;
};

// The kinds of data a store keeps, as the platform names them.
namespace WKWebsiteDataType {
inline constexpr const char* diskCache = "WKWebsiteDataTypeDiskCache";
inline constexpr const char* memoryCache = "WKWebsiteDataTypeMemoryCache";
inline constexpr const char* fetchCache = "WKWebsiteDataTypeFetchCache";
inline constexpr const char* cookies = "WKWebsiteDataTypeCookies";
inline constexpr const char* localStorage = "WKWebsiteDataTypeLocalStorage";
inline constexpr const char* sessionStorage = "WKWebsiteDataTypeSessionStorage";
inline constexpr const char* indexedDBDatabases = "WKWebsiteDataTypeIndexedDBDatabases";
inline constexpr const char* serviceWorkerRegistrations = "WKWebsiteDataTypeServiceWorkerRegistrations";
inline constexpr const char* hstsCache = "WKWebsiteDataTypeHSTSCache";
}  // namespace WKWebsiteDataType

// The data a store keeps for one site (by its display name, a registrable domain or host).
struct WKWebsiteDataRecord {
  std::string displayName;
  std::shared_ptr<void> handle;  // WebKit's own record
};

class WKWebsiteDataStore : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();

  // The persistent store `identifier` (an upper-case UUID text) in `parent`/`identifier`. The
  // folder is made with mode 0700 when missing. Refused (none, `error` set) when the identifier
  // isn't a plain name, or the folder (or the parent) is a symbolic link or not a folder.
  static std::shared_ptr<WKWebsiteDataStore> forIdentifier(const std::string& identifier,
                                                           const std::string& parent, std::string* error);
  // A fresh store that keeps everything in memory.
  static std::shared_ptr<WKWebsiteDataStore> nonPersistent();
  // The identifiers of the persistent stores with a folder in `parent`.
  static std::vector<std::string> allDataStoreIdentifiers(const std::string& parent);
  static std::set<std::string> allWebsiteDataTypes();

  WKWebsiteDataStore();
  ~WKWebsiteDataStore() override;

  bool isPersistent() const { return !identifier_.empty(); }
  const std::string& identifier() const { return identifier_; }
  const std::string& folder() const { return folder_; }
  WKHTTPCookieStore& httpCookieStore() { return *cookieStore_; }

  // Removes the kinds of data modified since `since` (seconds since 1970; 0 for all); a start
  // that isn't in the past removes nothing.
  void removeData(const std::set<std::string>& types, double since, std::function<void()> completion);
  void fetchDataRecords(const std::set<std::string>& types,
                        std::function<void(std::vector<WKWebsiteDataRecord>)> completion);
  void removeData(const std::set<std::string>& types, const std::vector<WKWebsiteDataRecord>& records,
                  std::function<void()> completion);

  // Removes the folder of the persistent store `identifier` in `parent`; refused ("the data
  // store is in use") while a web view that isn't closed uses it. Completes on a later turn.
  static void removeDataStore(const std::string& identifier, const std::string& parent,
                              std::function<void(std::optional<std::string> error)> completion);

  // Downloads that start in this store's pages, and through startDownload of its web views.
  using DownloadStarted = std::function<void(std::shared_ptr<WKDownload>)>;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::string identifier_;
  std::string folder_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<WKHTTPCookieStore> cookieStore_;
};
using WebsiteDataStoreRef = std::shared_ptr<WKWebsiteDataStore>;

}  // namespace webkit
