/*
 * Makes and removes still-picture covers over engine page views. coverTabs runs coverTab for each
 * tab and joins the results. coverTab asks the tab for a picture and, if the page view still sits
 * in the same window and superview when the picture arrives, adds a cover as the page view's
 * topmost subview. Each cover removes itself four seconds after make unless it is uncovered
 * sooner. repicture waits for the page to draw at a changed size and then swaps in a new picture.
 * A file-wide switch, on at start, turns covering off for every later call.
 */
#include "host/page_view/page_cover.h"

#include "host/page_view/page_draw_wait.h"

#include "platform/appkit/layer.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

namespace {

// Read on each coverTab call; while false, every tab's completion gets null.
bool gCovering = true;
constexpr double kPictureScale = 0.25;
// make schedules each cover's removal this long after creation.
constexpr auto kCoverLife = std::chrono::seconds(4);
// Delay between setting alpha to zero and removing the view in an animated uncover.
constexpr auto kFade = std::chrono::milliseconds(100);

// Exact comparison of both dimensions; used to tell whether the page view's size changed since its
// picture was taken.
bool sameSize(appkit::NSSize a, appkit::NSSize b) { return a.width == b.width && a.height == b.height; }

}  // namespace

runtime::Class& VeltoPageCover::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPageCover", &appkit::NSView::runtimeClass());
    // Clicks go to the page below.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    return c;
  }();
  return cls;
}

void VeltoPageCover::setCoveringEnabled(bool on) { gCovering = on; }

VeltoPageCover::VeltoPageCover(appkit::NSRect frame, std::shared_ptr<VeltoPagePicture> picture)
    : appkit::NSView(runtimeClass()), picture_(std::move(picture)) {
  setWantsLayer(true);
  setFrame(frame);
  // Width- and height-sizable, so the cover's frame follows the page view's bounds as it resizes.
  autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
}

VeltoPageCover::Cover VeltoPageCover::make(appkit::NSRect frame, std::shared_ptr<VeltoPagePicture> picture) {
  auto cover = std::make_shared<VeltoPageCover>(frame, std::move(picture));
  // The timer holds only a weak reference, so a cover dropped by all owners is freed and the timer
  // then does nothing.
  std::weak_ptr<VeltoPageCover> weak = cover;
  dispatch::Queue::main().after(kCoverLife, [weak] {
    if (auto c = weak.lock()) c->uncover(false);
  });
  return cover;
}

void VeltoPageCover::showPicture() {
  if (auto l = layer()) {
    l->contents = picture_;
    // Resize gravity stretches the picture to fill the cover's bounds.
    l->contentsGravity = "resize";
  }
}

void VeltoPageCover::coverTabs(const std::vector<engine::TabRef>& tabs, std::function<void(std::vector<Cover>)> then) {
  struct Join {
    size_t count;
    std::vector<Cover> covers;
    std::function<void(std::vector<Cover>)> then;
    void lower(const Cover& cover) {
      if (cover) covers.push_back(cover);
      // The decrement that reaches zero runs then once; exchange clears it so no later call can
      // run it again. Two tabs start the count at 3: two completions plus the loop's own call
      // bring it to 0.
      if (--count == 0 && then) std::exchange(then, nullptr)(std::move(covers));
    }
  };
  // One more than the tabs, so the completion waits for the loop even when all finish at once.
  auto join = std::make_shared<Join>(Join{tabs.size() + 1, {}, std::move(then)});
  for (const auto& tab : tabs) coverTab(tab, [join](Cover cover) { join->lower(cover); });
  // The loop's own decrement; with no tabs the count starts at 1, so this call runs then at once
  // with an empty vector.
  join->lower(nullptr);
}

void VeltoPageCover::coverTab(const engine::TabRef& tab, std::function<void(Cover)> then) {
  auto page = tab ? tab->view() : nullptr;
  if (!gCovering || !page || !page->window() || page->isHiddenOrHasHiddenAncestor()) return then(nullptr);
  // The window, superview and size as they are when asking; these are compared when the picture
  // arrives.
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  std::weak_ptr<appkit::NSWindow> window = page->window();
  std::weak_ptr<appkit::NSView> superview = page->superview();
  appkit::NSSize size = page->bounds().size;
  tab->copyPicture(kPictureScale, [weakTab, window, superview, size, then](std::optional<appkit::NSSize> picture) {
    auto tab = weakTab.lock();
    auto page = tab ? tab->view() : nullptr;
    // The picture is dropped if the tab or its view went away, or if the view moved to another
    // window or superview while the picture was taken.
    if (!tab || !picture || !page || !page->window() || page->window() != window.lock() ||
        page->superview() != superview.lock())
      return then(nullptr);
    appkit::NSRect b = page->bounds();
    // The cover takes the page view's bounds because it is added as a subview of the page view
    // itself.
    auto cover = make(appkit::NSRect::make(b.minX(), b.minY(), b.width(), b.height()),
                      std::make_shared<VeltoPagePicture>(*picture));
    cover->tab_ = tab;
    // The size recorded is the one at the request, not at arrival; repicture compares against it.
    cover->pictured_ = size;
    page->addSubview(cover);
    cover->showPicture();
    then(cover);
  });
}

void VeltoPageCover::repicture() {
  auto tab = tab_.lock();
  auto page = tab ? tab->view() : nullptr;
  if (!superview() || !page) return;
  std::weak_ptr<VeltoPageCover> weak = std::static_pointer_cast<VeltoPageCover>(shared_from_this());
  // True only while the cover and its tab live and the page view's size differs from pictured_; it
  // serves as the draw test, ignoring both flags, and as a recheck before copying.
  auto resized = [weak] {
    auto cover = weak.lock();
    auto tab = cover ? cover->tab_.lock() : nullptr;
    auto page = tab ? tab->view() : nullptr;
    return page && !sameSize(page->bounds().size, cover->pictured_);
  };
  // Pictured once the page has drawn at its new size.
  VeltoPageDrawWait::tabDraws(tab, [resized](bool, bool) { return resized(); }, [weak, resized] {
    auto cover = weak.lock();
    auto tab = cover ? cover->tab_.lock() : nullptr;
    if (!cover || !cover->superview() || !tab || !resized()) return;
    // Stored as pictured_ when this picture arrives.
    appkit::NSSize asked = tab->view()->bounds().size;
    tab->copyPicture(kPictureScale, [weak, asked](std::optional<appkit::NSSize> picture) {
      auto cover = weak.lock();
      // A picture that arrives after the cover was removed is dropped.
      if (!cover || !cover->superview() || !picture) return;
      cover->picture_ = std::make_shared<VeltoPagePicture>(*picture);
      cover->pictured_ = asked;
      cover->showPicture();
    });
  });
}

void VeltoPageCover::uncover(bool animated) {
  // A cover that is already removed is left alone, so both the four-second timer and the owner can
  // call this.
  if (!superview()) return;
  if (!animated) return removeFromSuperview();
  // Alpha drops at once; the view stays in place for kFade and is then removed.
  setAlphaValue(0);
  std::weak_ptr<VeltoPageCover> weak = std::static_pointer_cast<VeltoPageCover>(shared_from_this());
  dispatch::Queue::main().after(kFade, [weak] {
    if (auto cover = weak.lock()) cover->removeFromSuperview();
  });
}
