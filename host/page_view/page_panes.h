// Where a page view's page sits among the UI's views, for painting, reveals and frame holds: the
// engine's render widget under a page view and its frame mark, rectangles in the window, the
// panes two views lie in under their nearest shared ancestor, the UI's native ids, and the
// visibility trace of test instances.
#pragma once

#include <memory>
#include <string>

#include "host/page_view/velto_web_view.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"

namespace velto_panes {

// The first view of the engine's render widget class found breadth first under the page view.
appkit::ViewRef RenderWidgetIn(const appkit::ViewRef& page);
// Each second-level sublayer of the widget's layer followed by its contents (null when none).
VeltoFrameMark FrameMarkOf(const appkit::ViewRef& widget);
// The view's bounds in its window's coordinates.
appkit::NSRect InWindow(const appkit::NSView& view);
appkit::ViewRef SharedAncestor(const appkit::ViewRef& a, const appkit::ViewRef& b);
// The view itself, or the member of its superview chain whose superview is `ancestor`.
appkit::ViewRef PaneUnder(const appkit::ViewRef& view, const appkit::ViewRef& ancestor);
// The UI's native id of a view ("nativeID", else "nativeId"); empty when it has none.
std::string ReactTagOf(const appkit::ViewRef& view);
// The small Riredo window ("velto.window.small").
bool IsRiredoWindow(const appkit::WindowRef& window);
// The views of a window (the live page views in it).
std::vector<std::shared_ptr<VeltoWebView>> ViewsIn(const appkit::WindowRef& window);
std::shared_ptr<VeltoWebView> ViewForKey(const std::string& key);
std::shared_ptr<VeltoWebView> SelfOf(VeltoWebView& view);
// The view's tab's page view, or null.
appkit::ViewRef PageOf(const VeltoWebView& view);
// Layer changes without implicit animations, in one transaction.
void WithoutAnimations(const std::function<void()>& changes);
// Whether test instances trace "visibility", and a line of that trace.
bool TracingVisibility();
void TraceVisibility(const std::string& line);

}  // namespace velto_panes
