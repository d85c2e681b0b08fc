// The link peek of the engine page view: what becomes of a modifier click on a link that the
// page script reports as "peek" (a peek the UI shows in a peek stage, a split, or a fallback:
// a background tab, a new window, a download by the page or the page following the link). Only
// real clicks peek: a process-wide monitor records the last left mouse-up, which the message must
// match; background test instances write each decision to peek.log. The settings and the
// decisions are members of VeltoWebView (velto_web_view.h); these are their helpers. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

class VeltoWebView;

namespace velto_web_view {

// Installs the process's mouse monitor once.
void InstallPeekMonitor();
// Background test instances trace every decision and may peek without a matching click.
bool PeekTracing();
// Appends the record to peek.log in the data folder while tracing; nothing otherwise.
void PeekTrace(const velto::Value& record);
// The split modifier in use: "alt" when the split setting is "alt" and the peek modifier isn't,
// else "altShift".
std::string SplitLinkModifier();
// {"modifier", "split", "trace", "otherSites"} for the view's page script.
std::string PeekConfigJSON(const VeltoWebView& view);
// The last mouse-up over the view at most 10 s ago, in the UI root's coordinates.
std::optional<appkit::NSPoint> RecentClickPoint(const VeltoWebView& view);
// A Shift-click over the view at most 3 s ago with no press since, used up by taking it.
bool TakeShiftClick(const VeltoWebView& view);
// The window saw a mouse event within the last 5 s.
bool MayHoldUserActivation(const appkit::WindowRef& window);
// "⌃⌥⇧⌘" for the modifier flags held.
std::string PeekKeyNames(uint64_t flags);
// "peek", "split" or "" (nothing) for a key the page sends.
std::string LinkKeyAction(const std::string& key);

}  // namespace velto_web_view

namespace velto_web_view::testing {
// Forgets the mouse-up record, the input times and the settings, and reads the launch
// configuration again on the next use.
void ResetLinkPeek();
}  // namespace velto_web_view::testing
