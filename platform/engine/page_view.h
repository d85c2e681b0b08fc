// The view that shows one engine tab's page. Inside it sit the engine's own view classes, known
// to the app only by their names ("WebContentsViewCocoa" holding "RenderWidgetHostViewCocoa").
#pragma once

#include <memory>

#include "platform/appkit/view.h"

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

 private:
  std::weak_ptr<ZozuvIzirTab> tab_;
  appkit::ViewRef renderView_;
  bool editingText_ = false;
};

}  // namespace engine
