// Find in page for one WebKit tab: the UI's text and direction go to the platform's find
// controller, which highlights, wraps and counts up to 10,000 matches; the tab reports the count
// and the current match's position as "find". The controller doesn't say which match is current,
// so the finder keeps the position itself: the first match for a new text, then one on or back
// by direction, wrapping.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/find.h"

class WebKitTab;

class WebKitFinder : public webkit::WKFindDelegate, public std::enable_shared_from_this<WebKitFinder> {
 public:
  static constexpr unsigned kMaxCount = 10000;
  static constexpr unsigned kForward = 657;   // case-insensitive, wrap, highlight, match index
  static constexpr unsigned kBackward = 665;  // the same, backwards

  std::weak_ptr<WebKitTab> tab;
  std::string text;
  int64_t count = 0;
  int64_t active = 0;
  bool counted = false;

  void find(const std::string& text, bool forward);
  void stop(bool clearSelection);

  // The position after a step from `active` among `count` matches.
  static int64_t stepped(int64_t active, int64_t count, bool forward, bool fresh);

  void didFindMatches(webkit::WKWebView& view, unsigned matches, const std::string& text,
                      std::optional<unsigned> index) override;
  void didCountMatches(webkit::WKWebView& view, unsigned matches, const std::string& text) override;
  void didFailToFindString(webkit::WKWebView& view, const std::string& text) override;

 private:
  void clear(webkit::WKWebView& view, bool reporting);
  void adopt(webkit::WKWebView& view);
  void report(int64_t count, int64_t active);
  // Whether a delegate answer is about the tab's web view and the current text.
  bool current(webkit::WKWebView& view, const std::string& text) const;
  // The search waiting for its answer: direction and whether the text was new.
  bool forward_ = true;
  bool fresh_ = true;
};
