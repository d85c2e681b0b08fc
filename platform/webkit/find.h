// Find in page through WebKitGTK's find controller: it highlights, wraps and counts the matches
// of a search, and tells a find delegate what it found. It never says which match is the current
// one: `didFindMatches` carries no index here.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace webkit {

class WKWebView;

enum WKFindOptions : unsigned {
  caseInsensitive = 1,
  backwards = 8,
  wrapAround = 16,
  showHighlight = 128,
  determineMatchIndex = 512,
};

class WKFindDelegate {
 public:
  virtual ~WKFindDelegate() = default;
  // `matches` is above the search's maximum when there are more; `index` is the current match's
  // (0-based) when the platform says so, which WebKitGTK never does.
  virtual void didFindMatches(WKWebView& view, unsigned matches, const std::string& text,
                              std::optional<unsigned> index) = 0;
  virtual void didCountMatches(WKWebView& view, unsigned matches, const std::string& text) = 0;
  virtual void didFailToFindString(WKWebView& view, const std::string& text) = 0;
};

class WKFind {
 public:
  // Searches from the current selection (the next match when the text is the last one searched).
  static void findString(WKWebView& view, const std::string& text, unsigned options, unsigned maxCount);
  static void countMatches(WKWebView& view, const std::string& text, unsigned options, unsigned maxCount);
  static void setFindDelegate(WKWebView& view, std::weak_ptr<WKFindDelegate> delegate);
  static std::shared_ptr<WKFindDelegate> findDelegate(WKWebView& view);
  // Ends the search and its highlight.
  static void hideFindUI(WKWebView& view);
};

}  // namespace webkit
