// The view the UI places wherever a horizontal two-finger swipe means something: back and
// forward in a page, or flipping a carousel of pages. It takes no clicks (they go to whatever lies
// beneath), registers with the swipe tracker while it is in a window, and hands the UI what the
// tracker feeds it: swipe dictionaries as "onSwipe", or, with a native pager configured through
// "nativePager", gesture phases to that pager, which answers with "onPagerPosition" and
// "onPagerState". Areas configured with one key show one pager. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/page_view/pager.h"
#include "host/page_view/pager_area.h"
#include "host/page_view/swipe.h"
#include "platform/modules/convert.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

// The UI's "nativePager" object; missing fields keep these defaults.
struct PagerConfig {
  std::string key;
  int64_t selected = 0;
  int64_t count = 1;
  double width = 0;
  int64_t ack = 0;
  std::optional<std::vector<std::string>> order;

  static void fields(modules::RecordFields<PagerConfig>& f) {
    f("key", &PagerConfig::key);
    f("selected", &PagerConfig::selected);
    f("count", &PagerConfig::count);
    f("width", &PagerConfig::width);
    f("ack", &PagerConfig::ack);
    f("order", &PagerConfig::order);
  }
};

class SwipeArea : public modules::ReactView, public modules::View, public VeltoSwipeTarget, public PagerArea {
 public:
  static runtime::Class& runtimeClass();
  explicit SwipeArea(std::shared_ptr<modules::AppContext> context);
  ~SwipeArea() override;

  // The boolean props; the UI's null is false.
  void setCanSwipeBack(std::optional<bool> on) { canSwipeBack_ = on.value_or(false); }
  void setCanSwipeForward(std::optional<bool> on) { canSwipeForward_ = on.value_or(false); }
  void setTracksUnavailableDirections(std::optional<bool> on) { tracksUnavailable_ = on.value_or(false); }
  void setAllowsVerticalMotion(std::optional<bool> on) { allowsVertical_ = on.value_or(false); }
  void setIsPager(std::optional<bool> on) { isPager_ = on.value_or(false); }
  // Shows the key's pager (made when no area shows it yet) and configures it; null lets it go.
  void setNativePager(const std::optional<PagerConfig>& config);
  const std::shared_ptr<Pager>& pager() const { return pager_; }

  // Where the area lies in its window's UI root, y downward from the root's top: {"windowNumber",
  // "x", "y", "width", "height"}, or null outside a window.
  velto::Value devLocate();

  // VeltoSwipeTarget
  void pagerInput(const std::string& phase, double distance, int32_t direction, double timestamp) override;
  void swipeEvent(const velto::Value& event) override { dispatchEvent("onSwipe", event); }
  bool canSwipeBack() const override { return canSwipeBack_; }
  bool canSwipeForward() const override { return canSwipeForward_; }
  bool tracksUnavailableDirections() const override { return tracksUnavailable_; }
  bool allowsVerticalMotion() const override { return allowsVertical_; }
  bool isPager() const override { return isPager_; }
  bool hasNativePager() const override { return pager_ != nullptr; }

  // PagerArea
  appkit::WindowRef pagerWindow() const override { return window(); }
  double pagerBoundsWidth() const override { return bounds().width(); }
  double pagerWidth() const override { return pagerWidth_; }
  void sendPagerPosition(const velto::Value& event) override { dispatchEvent("onPagerPosition", event); }
  void sendPagerState(const velto::Value& event) override { dispatchEvent("onPagerState", event); }

 private:
  std::shared_ptr<SwipeArea> self();
  void leavePager();

  bool canSwipeBack_ = false, canSwipeForward_ = false, tracksUnavailable_ = false, allowsVertical_ = false,
       isPager_ = false;
  std::shared_ptr<Pager> pager_;
  double pagerWidth_ = 0;
};
