// The local storage of given origins in a profile's WebKit data store, read and written through
// one hidden web view per profile: for each origin it shows a blank document under the origin's
// URL (no request leaves the machine) and runs a short script there. A profile's jobs run one at
// a time, in order; the web view closes after 10 s idle, when a job takes over 1 s (ending every
// job still queued; a new web view's first job, which waits for WebKitGTK to start its web
// process, gets 10 s), when the profile's data store changes and when the profile is forgotten.
// Without a display every job ends with nothing. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/web_view.h"
#include "platform/webkit/website_data_store.h"

class WebKitSiteStorage : public webkit::WKNavigationDelegate, public std::enable_shared_from_this<WebKitSiteStorage> {
 public:
  static constexpr int64_t kReadLimit = 2'000'000;  // UTF-16 code units of keys and values
  static constexpr double kJobSeconds = 1.0;
  static constexpr double kFirstJobSeconds = 10.0;
  static constexpr double kIdleSeconds = 10.0;
  static constexpr const char* kBlankDocument = "<!doctype html><meta charset=\"utf-8\"><title></title>";

  struct Job {
    std::string origin;  // origin text + "/"
    std::string script;  // a function body; each argument is a local variable of it
    velto::Value::Object arguments;
    std::function<void(std::optional<velto::Value>)> done;
  };

  // Origin text → [[key, value], ...], or null for an origin that couldn't be read (too big,
  // ill-formed text, a failed or stalled job).
  void read(const std::string& profile, const webkit::WebsiteDataStoreRef& store, const std::vector<std::string>& origins,
            std::function<void(velto::Value::Object)> completion);
  // `writes`: origin → {"set": [[key, value], ...], "remove": [key, ...]}; completes with the
  // number of changes the scripts made.
  void write(const std::string& profile, const webkit::WebsiteDataStoreRef& store, const velto::Value::Object& writes,
             std::function<void(int64_t)> completion);
  // Drops the profile's reader and ends its jobs with nothing.
  void close(const std::string& profile);

  void enqueue(const std::string& profile, const webkit::WebsiteDataStoreRef& store, Job job);

  // Navigation delegate of the hidden web views.
  void decidePolicyForNavigationAction(webkit::WKWebView& view, const webkit::WKNavigationAction& action,
                                       std::function<void(webkit::WKNavigationActionPolicy)> decide) override;
  void didFinishNavigation(webkit::WKWebView& view) override;
  void didFailNavigation(webkit::WKWebView& view, const webkit::NSError& error) override;

  // The [key, value] pairs of two texts in a read script's answer (other elements skipped); none
  // for an answer that isn't a list.
  static std::optional<velto::Value::Array> pairsOf(const velto::Value& answer);
  // A write request entry's pairs to set and keys to remove; mistyped parts count as empty.
  static std::pair<velto::Value::Array, velto::Value::Array> changesOf(const velto::Value& entry);

  static const char* readScript();
  static const char* writeScript();

 private:
  struct Reader {
    std::shared_ptr<webkit::WKWebView> view;
    webkit::WebsiteDataStoreRef store;
    std::vector<Job> queue;
    std::optional<Job> running;
    std::optional<std::string> loadedOrigin;
    int64_t generation = 0;
    uint64_t idle = 0;  // the armed idle close; 0 none
    bool loadedOnce = false;  // its web process is up
  };
  std::shared_ptr<Reader> reader(const std::string& profile, const webkit::WebsiteDataStoreRef& store);
  void runNext(const std::string& profile);
  void evaluate(const std::string& profile, const std::shared_ptr<Reader>& reader, int64_t generation);
  void scheduleClose(const std::string& profile, const std::shared_ptr<Reader>& reader);
  std::optional<std::pair<std::string, std::shared_ptr<Reader>>> owner(const webkit::WKWebView& view) const;
  void failRunning(webkit::WKWebView& view);

  std::map<std::string, std::shared_ptr<Reader>> readers_;
  uint64_t lastIdle_ = 0;
};
