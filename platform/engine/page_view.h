// The view that shows one engine tab's page. Inside it sit the engine's own view classes, known
// to the app only by their names ("WebContentsViewCocoa" holding "RenderWidgetHostViewCocoa").
#pragma once

#include <memory>

#include <string>

#include "platform/appkit/view.h"
#include "platform/runtime/selector.h"

namespace engine {

class ZozuvIzirTab;

class ZozuvIzirPageView : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  // The engine's inner classes, registered with the page view.
  static runtime::Class& contentsViewClass();
  static runtime::Class& renderViewClass();

  explicit ZozuvIzirPageView(const std::shared_ptr<ZozuvIzirTab>& tab);
  static std::shared_ptr<ZozuvIzirPageView> make(const std::shared_ptr<ZozuvIzirTab>& tab);

  std::shared_ptr<ZozuvIzirTab> tab() const { return tab_.lock(); }
  // The inner view that takes keys and pointer events.
  appkit::ViewRef renderView() const { return renderView_; }

  // Whether a view is an engine page view (or inside one).
  static bool isPageView(const appkit::ViewRef& view);
  // Whether the page that `view` (a page's inner view, or a view inside a page view) belongs to
  // has a text field in edit: keys typed there are the page's. The page says so through
  // setEditingText (engine::testing plays the page).
  static bool isEditingText(const appkit::ViewRef& view);
  void setEditingText(bool editing) { editingText_ = editing; }

  // Horizontal swipes: a page that scrolls sideways takes them itself (takesSwipes); otherwise
  // the app may take them (takeSwipes). The page says which through setTakesSwipes.
  static bool takeSwipes(const std::shared_ptr<ZozuvIzirPageView>& view) { return view && !view->takesSwipes_; }
  static bool takesSwipes(const std::shared_ptr<ZozuvIzirPageView>& view) { return view && view->takesSwipes_; }
  void setTakesSwipes(bool takes) { takesSwipes_ = takes; }
  // The one observer of the renderer's scroll answers for the process (pagesel below); null
  // stops them.
  static void setScrollObserver(const runtime::Id& observer);
  static runtime::Id scrollObserver();

 private:
  std::weak_ptr<ZozuvIzirTab> tab_;
  appkit::ViewRef renderView_;
  bool editingText_ = false;
  bool takesSwipes_ = false;
};

namespace pagesel {
// The renderer acknowledged a scroll gesture of the kind ("begin", "update"), consumed or not.
inline constexpr runtime::Selector<void(const std::shared_ptr<ZozuvIzirPageView>&, const std::string&, bool)>
    ackedScroll{"pageView:ackedScroll:consumed:"};
// The page scrolled past its edge; whether it lets a horizontal overscroll go to the app.
inline constexpr runtime::Selector<void(const std::shared_ptr<ZozuvIzirPageView>&, bool)>
    overscrolledAllowingHorizontal{"pageView:overscrolledAllowingHorizontal:"};
}  // namespace pagesel

}  // namespace engine
