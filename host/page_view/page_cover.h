// A still picture of a page laid over the engine's page view while its window enters or leaves
// full screen, so the user sees no stretched or blank page while the engine redraws at the new
// size. It takes no clicks, follows its page view's size, and goes when its owner uncovers it or
// four seconds after it was made. The lifecycle's wait for the page to draw is not built, so a
// new picture is asked for as soon as the page view's size differs from the pictured one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/view.h"
#include "platform/engine/tab.h"

// The engine's still picture of a page (the stand-in's picture is its size), as layer contents.
class VeltoPagePicture : public runtime::Object {
 public:
  explicit VeltoPagePicture(appkit::NSSize size) : size(size) {}
  appkit::NSSize size;
};

class VeltoPageCover : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  using Cover = std::shared_ptr<VeltoPageCover>;

  // Covers each tab; the completion runs once, after every attempt, with the covers made in order.
  static void coverTabs(const std::vector<engine::TabRef>& tabs, std::function<void(std::vector<Cover>)> then);
  // Covers one tab; the completion gets the cover, or null when none was made.
  static void coverTab(const engine::TabRef& tab, std::function<void(Cover)> then);
  // The switch the window host's test handler sets; covers are on at start.
  static void setCoveringEnabled(bool on);

  VeltoPageCover(appkit::NSRect frame, std::shared_ptr<VeltoPagePicture> picture);
  static Cover make(appkit::NSRect frame, std::shared_ptr<VeltoPagePicture> picture);

  // Takes a new picture once the page view's size differs from the pictured size.
  void repicture();
  // Removes the cover, after a 0.1 s fade when animated.
  void uncover(bool animated);
  engine::TabRef tab() const { return tab_.lock(); }
  const std::shared_ptr<VeltoPagePicture>& picture() const { return picture_; }
  appkit::NSSize pictured() const { return pictured_; }

 private:
  void showPicture();
  std::shared_ptr<VeltoPagePicture> picture_;
  appkit::NSSize pictured_{0, 0};
  std::weak_ptr<engine::ZozuvIzirTab> tab_;
};
