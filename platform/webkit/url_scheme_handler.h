// Serving a URL scheme of the program's own to web views: a handler set on a configuration answers
// every request of its scheme made by a web view built with that configuration, through a task
// that takes one response, its bytes and an end, or a failure. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace webkit {

class WKWebView;

// One request of the scheme. Answer it once: a response, then any data, then finish; or fail.
// What comes after the task is answered is ignored.
class WKURLSchemeTask {
 public:
  struct Response {
    std::string url;
    int statusCode = 200;
    std::string httpVersion = "HTTP/1.1";
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, names as given
  };

  virtual ~WKURLSchemeTask() = default;
  // The URL of the request; none when the request carries none.
  virtual std::optional<std::string> requestURL() const = 0;
  virtual void didReceiveResponse(const Response& response) = 0;
  virtual void didReceiveData(const std::string& bytes) = 0;
  virtual void didFinish() = 0;
  // `badURL`: the request had no usable URL; otherwise a plain failure with `text`.
  virtual void didFailWithError(bool badURL, const std::string& text) = 0;
};

class WKURLSchemeHandler {
 public:
  virtual ~WKURLSchemeHandler() = default;
  virtual void startURLSchemeTask(WKWebView& webView, WKURLSchemeTask& task) = 0;
  // WebKit dropped the request (the page went away); the task may not be answered any more.
  virtual void stopURLSchemeTask(WKWebView& webView, WKURLSchemeTask& task) {
    (void)webView;
    (void)task;
  }
};

}  // namespace webkit
