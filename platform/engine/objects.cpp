// Profiles and page views.
#include <algorithm>
#include <atomic>

#include "platform/appkit/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/page_view.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"

namespace engine {

using runtime::Class;
using runtime::Object;

// ---- ZozuvIzirProfile

Class& ZozuvIzirProfile::runtimeClass() {
  // The class is registered once, on first use, through the function-local static, as a direct
  // child of the root class.
  static Class& cls = Class::named("ZozuvIzirProfile", &Object::rootClass());
  return cls;
}

ZozuvIzirProfile::ZozuvIzirProfile(std::string name, std::string path, bool offTheRecord, ProfileRef original)
    : Object(runtimeClass()), name_(std::move(name)), path_(std::move(path)), offTheRecord_(offTheRecord),
      original_(std::move(original)) {}

// ---- ZozuvIzirPageView

Class& ZozuvIzirPageView::runtimeClass() {
  // The lambda runs once, and it installs the same handler for every input selector in the list.
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("ZozuvIzirPageView", &appkit::NSView::runtimeClass());
    // The page's input, whether it lands on the page view or comes up from its inner views:
    // refused outright while the tab's input is suppressed; otherwise the page takes it (counted
    // for engine::testing) and hands it on as before.
    for (const auto* input : {&appkit::sel::keyDown, &appkit::sel::keyUp, &appkit::sel::flagsChanged,
                              &appkit::sel::mouseDown, &appkit::sel::mouseUp, &appkit::sel::mouseDragged,
                              &appkit::sel::rightMouseDown, &appkit::sel::rightMouseUp, &appkit::sel::otherMouseDown,
                              &appkit::sel::otherMouseUp, &appkit::sel::scrollWheel, &appkit::sel::magnifyWithEvent,
                              &appkit::sel::swipeWithEvent}) {
      // Each handler keeps its own copy of the selector, so it forwards the event under the name
      // it was called by.
      auto selector = *input;
      c.method(selector, [selector](Object& o, const appkit::EventRef& e) {
        auto& page = static_cast<ZozuvIzirPageView&>(o);
        TabRef tab = page.tab();
        // While input is suppressed the event is dropped outright: it is neither counted nor
        // forwarded. When the tab is already gone, the event is still forwarded, only without a
        // count.
        if (tab && tab->inputSuppressed()) return;
        // The count is kept in the tab's side record, which tab.cpp keeps by tab address.
        if (tab) ++tabSide(*tab).inputs;
        page.forward(selector, e);
      });
    }
    return c;
  }();
  return cls;
}

Class& ZozuvIzirPageView::contentsViewClass() {
  static Class& cls = Class::named("WebContentsViewCocoa", &appkit::NSView::runtimeClass());
  return cls;
}

Class& ZozuvIzirPageView::renderViewClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("RenderWidgetHostViewCocoa", &appkit::NSView::runtimeClass());
    // The render view accepts first responder, which lets ZozuvIzirTab::focus make it the window's
    // key target.
    c.method(appkit::sel::acceptsFirstResponder, [](Object&) { return true; });
    return c;
  }();
  return cls;
}

ZozuvIzirPageView::ZozuvIzirPageView(const std::shared_ptr<ZozuvIzirTab>& tab)
    : appkit::NSView(runtimeClass()), tab_(tab) {}

// Builds the chain page view, contents view, render view. The innermost view is kept so that focus
// can reach it directly. The page view holds its tab only weakly, so the view never keeps a closed
// tab alive.
std::shared_ptr<ZozuvIzirPageView> ZozuvIzirPageView::make(const std::shared_ptr<ZozuvIzirTab>& tab) {
  auto view = std::make_shared<ZozuvIzirPageView>(tab);
  auto contents = std::make_shared<appkit::NSView>(contentsViewClass());
  auto render = std::make_shared<appkit::NSView>(renderViewClass());
  view->addSubview(contents);
  contents->addSubview(render);
  view->renderView_ = render;
  return view;
}

namespace {
runtime::WeakId& scrollObserverSlot() {
  // The slot is allocated once and never freed, so it is still there while static objects are
  // destroyed at exit. Because it holds a weak reference, an observer that has gone away makes
  // scrollObserver answer null.
  static auto* slot = new runtime::WeakId();
  return *slot;
}
}  // namespace

void ZozuvIzirPageView::setScrollObserver(const runtime::Id& observer) { scrollObserverSlot() = observer; }
runtime::Id ZozuvIzirPageView::scrollObserver() { return scrollObserverSlot().lock(); }

// Walks up from the view to the nearest enclosing page view and answers that view's flag. With no
// page view above the view, the answer is false.
bool ZozuvIzirPageView::isEditingText(const appkit::ViewRef& view) {
  for (appkit::ViewRef v = view; v; v = v->superview()) {
    if (v->isKindOf(runtimeClass())) return static_cast<const ZozuvIzirPageView&>(*v).editingText_;
  }
  return false;
}

bool ZozuvIzirPageView::isPageView(const appkit::ViewRef& view) {
  for (appkit::ViewRef v = view; v; v = v->superview()) {
    if (v->isKindOf(runtimeClass())) return true;
  }
  return false;
}

}  // namespace engine
