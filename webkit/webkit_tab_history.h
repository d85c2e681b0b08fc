// Keeps each WebKit tab's back-and-forward history across relaunches: one small record per tab
// (the web view's session state and the URL it shows) in the data folder's "WebKit Tab History",
// written a little after each navigation and when a tab closes or is discarded, read when a tab
// begins, pruned after 90 days, and wiped when the profile's history is cleared or the profile
// deleted. The gate keeps what a web view from before a clear would write from landing after it.
// Private profiles never get files. File work runs on one serial queue and is never waited for
// on the main thread, except by `flushAll` at quit; the rest is main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webkit/web_view.h"

class WebKitTab;

// Generations of each profile's history: a clear advances it, and a web view stamped with an
// older one may no longer write.
class WebKitHistoryGate {
 public:
  void advance(const std::string& profile);
  int64_t generation(const std::string& profile) const;
  // False for no generation or a forgotten profile.
  bool isCurrent(std::optional<int64_t> generation, const std::string& profile) const;
  // False for no view, an unstamped view or a forgotten profile.
  bool isCurrent(const webkit::WKWebView* view, const std::string& profile) const;
  // Gives the view the profile's generation unless it has one already.
  void stamp(const webkit::WKWebView& view, const std::string& profile);
  std::optional<int64_t> stampOf(const webkit::WKWebView& view) const;

  std::map<std::string, int64_t> generations;
  std::set<std::string> forgotten;

 private:
  struct Stamp {
    std::weak_ptr<const runtime::Object> view;
    int64_t generation = 0;
  };
  // By address; an entry whose view is gone no longer counts (weak keys).
  mutable std::map<const webkit::WKWebView*, Stamp> stamps_;
};

class WebKitTabHistory {
 public:
  // A record read back: the page's URL and the session state's bytes.
  struct Saved {
    std::string url;
    std::string state;
  };
  static constexpr size_t kLimit = 33554432;  // 32 MiB, for records written and files read
  static constexpr double kSaveDelaySeconds = 2.5;
  static constexpr double kPruneAgeSeconds = 7776000;  // 90 days

  static WebKitHistoryGate& gate();
  // Transfer keys written or restored in this run: their files are never restored again in it.
  static std::set<std::string>& boundKeys();
  static void stamp(const webkit::WKWebView& view, const std::string& profile);
  static bool isCurrent(std::optional<int64_t> generation, const std::string& profile);

  // Paths below the data folder; none for a private profile (and for an empty key).
  static std::optional<std::string> directory(const std::string& profile);
  static std::optional<std::string> file(const std::string& profile, const std::string& key);
  static std::optional<std::string> marker(const std::string& profile, const std::string& name);
  // The UTF-8 bytes, each as two upper-case hexadecimal digits.
  static std::string hex(std::string_view text);

  static void scheduleSave(WebKitTab& tab);
  static void saveNow(WebKitTab& tab);
  // Reads the key's record on the file queue and hands it to `done` on the main queue: none when
  // the key is bound, the profile forgotten or private, the file missing, refused (a link, too
  // big, not a file) or unreadable, the record malformed or older than the last clear, or its
  // URL another page than `url`.
  static void take(const std::string& profile, const std::string& key, const std::string& url,
                   std::function<void(std::optional<Saved>)> done);
  // Deleting the profile: no history is kept for it again (until a profile of that name is made).
  static void forget(const std::string& profile);
  // Clearing the profile's history: records written before never come back.
  static void clear(const std::string& profile, std::function<void()> done = nullptr);
  // A profile of that name was made (its persistent store): a "forgotten" marker of an earlier
  // profile of that name is removed, so the new one keeps tab history.
  static void profileMade(const std::string& profile);
  // On the file queue: writes the marker ("cleared" or "forgotten") and removes the folder;
  // `done` then runs on the main queue.
  static void endHistory(const std::string& profile, const std::string& markerName, std::function<void()> done);
  static void dropPendingSaves(const std::string& profile);
  // Saves every waiting tab now and waits for the file queue to drain (at quit).
  static void flushAll();
  // Waits for the file queue (tests).
  static void drain();

  // ---- the record format, pure
  static std::string record(const std::string& url, const std::string& state, const std::optional<std::string>& epoch);
  // The record of a file's bytes; none unless it is a JSON object of "version" 1 with a text
  // "url" and a base64 "state", and survives the markers' clears.
  static std::optional<Saved> read(std::string_view bytes, const std::optional<std::string>& clearedEpoch,
                                   bool forgottenMarker);
  // Whether two URLs show the same page: equal up to their first "#".
  static bool samePage(const std::string& a, const std::string& b);

  // Where "WebKit Tab History" lies: the data folder (tests point it elsewhere).
  static std::string& testingDataFolder();
};
