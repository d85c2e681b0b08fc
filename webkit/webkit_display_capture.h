// Screen-sharing requests of WebKit pages, held while the UI lets the user pick a screen or a
// window: each gets an id ("wk-display-<UUID>"), at most 16 wait per tab, and each is decided
// exactly once: by the UI's answer (a "screen:" source shares a screen, a "window:" one a
// window, anything else denies), or denied when its tab closes, gives its page up or commits a
// new page. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class WebKitTab;

class WebKitDisplayCapture {
 public:
  // 0 denies, 1 shares a screen, 2 a window.
  using Decide = std::function<void(int)>;
  struct Request {
    std::weak_ptr<WebKitTab> tab;
    Decide decide;
  };
  static constexpr int kPendingPerTab = 16;

  // The request's id, or none when its tab already has 16 waiting (first denying the requests
  // of tabs that went away).
  static std::optional<std::string> hold(const std::shared_ptr<WebKitTab>& tab, Decide decide);
  static void answer(const std::string& id, const std::optional<std::string>& sourceId);
  static void denyAll(const WebKitTab& tab);
  static std::map<std::string, Request>& pending();
};
