// A file download WebKit runs, with the delegate that picks its destination and hears its end.
// Progress is the keys "completedUnitCount" and "totalUnitCount" (observe them through the
// runtime's key observation). WebKitGTK gives no resume data: a cancelled download hands back
// none (WKFeatures "resumeData"), so a paused download can only be restarted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/object.h"

namespace webkit {

class WKWebView;
class WKDownload;

struct WKServerTrustFailure;
struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  // The URL whose load failed, when the failure names one.
  std::string failingURL = {};
  // A certificate failure's peer trust (NSURLErrorFailingURLPeerTrustErrorKey).
  std::shared_ptr<const WKServerTrustFailure> peerTrust = {};
};
// The domain of the engine's own load failures (policy changes, plug-ins, unshowable URLs).
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
// The code of a cancelled load or download.
inline constexpr long NSURLErrorCancelled = -999;
// A connection that closed before the whole body arrived.
inline constexpr long NSURLErrorNetworkConnectionLost = -1005;
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
};

struct URLResponse {
  std::string url;
  std::string mimeType;
  int64_t expectedContentLength = -1;  // -1 when unknown
  std::string suggestedFilename;
  int statusCode = 0;
};

class WKDownloadDelegate {
 public:
  virtual ~WKDownloadDelegate() = default;
  // Answer a file path to write to, or none to cancel; `completion` may run later.
  virtual void decideDestination(WKDownload& download, const URLResponse& response,
                                 const std::string& suggestedFilename,
                                 std::function<void(std::optional<std::string> path)> completion) = 0;
  virtual void downloadDidFinish(WKDownload& download) = 0;
  virtual void didFailWithError(WKDownload& download, const NSError& error,
                                const std::optional<std::string>& resumeData) = 0;
};

class WKDownload : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  WKDownload();
  ~WKDownload() override;

  const URLRequest& originalRequest() const { return request_; }
  std::shared_ptr<WKWebView> webView() const { return webView_.lock(); }
  // A destination asked for before the delegate was set is asked of it now.
  void setDelegate(std::weak_ptr<WKDownloadDelegate> delegate);
  std::shared_ptr<WKDownloadDelegate> delegate() const { return delegate_.lock(); }

  int64_t completedUnitCount() const { return completed_; }
  int64_t totalUnitCount() const { return total_; }

  // Cancels; `completion` (may be null) runs on the main thread with the resume data, always none
  // here. The delegate hears no failure for a cancel asked for here.
  void cancel(std::function<void(std::optional<std::string> resumeData)> completion);

  struct Impl;
  Impl& impl() { return *impl_; }
  // Used by the web view and the data store when WebKit starts a download.
  static std::shared_ptr<WKDownload> wrap(void* gtkDownload, std::weak_ptr<WKWebView> webView);

 private:
  friend struct Impl;
  friend class WKWebView;
  URLRequest request_;
  std::weak_ptr<WKWebView> webView_;
  std::weak_ptr<WKDownloadDelegate> delegate_;
  int64_t completed_ = 0;
  int64_t total_ = -1;
  std::unique_ptr<Impl> impl_;
};
using DownloadRef = std::shared_ptr<WKDownload>;

}  // namespace webkit
