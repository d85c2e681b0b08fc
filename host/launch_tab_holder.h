// The launch tab's delegate while the tab is parked, before the UI's page view takes it over: it
// keeps the tab's delegate calls in their order and the latest state the page script reported,
// bounded, answers the page's greeting at once, and replays everything to the page view so that
// the view ends up as if it had been the tab's delegate from the start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/engine/tab.h"
#include "platform/runtime/object.h"

class VeltoLaunchTabHolder : public runtime::Object {
 public:
  static constexpr size_t kMaxHeldCalls = 2000;
  static constexpr size_t kMaxPageStateEntries = 64;
  static constexpr size_t kMaxPageStateBytes = 262144;
  static constexpr size_t kMaxPageMessageBytes = 16384;

  static runtime::Class& runtimeClass();
  VeltoLaunchTabHolder();

  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  const std::string& profile() const { return profile_; }
  void setProfile(std::string profile) { profile_ = std::move(profile); }
  // The engine closed the tab while it was held.
  bool closedByChrome() const { return closedByChrome_; }

  void tabWillClose(const engine::TabRef& tab);
  // Keeps the latest page state of a held kind ("hello", "theme", "media", "nowPlaying",
  // "appBadge"), within the entry and byte limits.
  void holdPageMessage(const std::string& kind, const std::optional<std::string>& json,
                       const std::optional<std::string>& frame, bool main, const std::optional<std::string>& origin);
  // Removes every page-state entry the test answers true for. An entry is {"kind", "json",
  // "frame", "main", "origin", "bytes", "order"}.
  void forgetHeldPageStateWhere(const std::function<bool(const velto::Value& entry)>& test);
  // Hands the held calls and page state to `target` with `tab`, in their order of arrival, and
  // empties the holder.
  void replayTo(const runtime::Id& target, const engine::TabRef& tab);

  size_t heldCallCount() const { return calls_.size(); }
  size_t heldPageStateBytes() const { return pageStateBytes_; }
  // The held page state by key (frame, "|", kind; media also "|" and its media frame id).
  const std::map<std::string, velto::Value>& heldPageState() const { return pageState_; }

  // A delegate call with its arguments kept; the tab goes in at replay.
  using Replay = std::function<void(runtime::Object& target, const engine::TabRef& tab)>;
  // What every held call does on arrival, before it is kept.
  void callArrived(std::string_view selector, const engine::TabRef& tab);
  void noteNavigationDownload(const std::string& url);
  void hold(Replay call);

 private:
  struct HeldCall {
    Replay replay;
    uint64_t order;
  };

  std::string url_;
  std::string profile_;
  bool closedByChrome_ = false;
  std::vector<HeldCall> calls_;
  std::map<std::string, velto::Value> pageState_;
  size_t pageStateBytes_ = 0;
  uint64_t orderCounter_ = 0;
};
