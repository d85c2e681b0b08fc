// What the page messages and opened tabs need of link preview, which isn't built yet: the
// configuration a page script gets, the trace of its test hooks, the process's event monitor,
// the preview itself, and the recent clicks and input of a view's window.
// Until link preview exists its test hooks are off (no trace is written), no monitor is
// installed, no view previews links to other sites and a preview request does nothing.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

class VeltoWebView;

namespace velto_web_view {

// The link-preview modifier ("shift") and the split-link one ("alt" or "altShift").
std::string PeekModifier();
std::string SplitLinkModifier();
// The link-preview test hooks are on.
bool PeekTracing();
// Appends a trace record while the test hooks are on; nothing otherwise.
void PeekTrace(const velto::Value& record);
// {"modifier", "split", "trace", "otherSites"} for the view's page script.
std::string PeekConfigJSON(const VeltoWebView& view);
// The view's tab previews links to other sites.
bool PeeksLinksToOtherSites(const VeltoWebView& view);
// Installs the process's link-preview event monitor once.
void InstallPeekMonitor();
// A page asked to preview a link.
void PeekLink(VeltoWebView& view, const velto::Value& body, const std::string& frame, bool main);
// The last mouse-up in the view at most 10 s ago, in the root's coordinates: none until link
// preview keeps them.
std::optional<appkit::NSPoint> RecentClickPoint(const VeltoWebView& view);
// A pending Shift-click in the view, used up by taking it: none until link preview keeps them.
bool TakeShiftClick(const VeltoWebView& view);
// The window had user input at most 5 s ago (here: the application had any).
bool MayHoldUserActivation(const appkit::WindowRef& window);

}  // namespace velto_web_view
