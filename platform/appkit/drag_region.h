// What the window server and AppKit keep of a window's drag region, in the shapes the platform's
// private methods have: every view answers whether a press in it may move its window and the rect
// of it that is opaque to window moves while it lies in the title-bar band; a window builds the
// region of those opaque rects (the part of the band where a press does not move the window) when
// one of its views is told the drag region changed, and hands it out until the next rebuild. The
// window server's enumeration functions are found by the framework's path. Also the operating
// system version this stand-in stands for, which gates what the platform offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/responder.h"
#include "platform/runtime/selector.h"

namespace runtime {
class Class;
}

namespace appkit {

// The window server's region: rects in window coordinates, in the order the views gave them.
struct CGSRegion {
  std::vector<NSRect> rects;
};
// A walk over a region's rects.
struct CGSRegionEnumeratorState {
  std::vector<NSRect> rects;
  size_t next = 0;
};

namespace sel {
inline constexpr runtime::Selector<NSRect()> opaqueRectForWindowMoveWhenInTitlebar{
    "_opaqueRectForWindowMoveWhenInTitlebar"};
inline constexpr runtime::Selector<void()> updateDragRegionForHiddenStateChange{"_updateDragRegionForHiddenStateChange"};
inline constexpr runtime::Selector<bool()> mouseDownCanMoveWindow{"mouseDownCanMoveWindow"};
// The window's region (owned by the window, valid until its next rebuild) clipped to a rect.
inline constexpr runtime::Selector<CGSRegion*(NSRect)> regionForOpaqueViewsBlockingDraggableFrame{
    "_regionForOpaqueViewsBlockingDraggableFrame:"};
// Which edge or corner of the frame a point of the window resizes (the window defines it: 0 right,
// counter-clockwise to 7 bottom right, -1 none).
inline constexpr runtime::Selector<long(NSPoint)> resizeDirectionForMouseLocation{"_resizeDirectionForMouseLocation:"};
// The frame view's handling of a title-bar double click with the modifier flags.
inline constexpr runtime::Selector<void(uint64_t)> handlePossibleDoubleClickWithModifiers{
    "_handlePossibleDoubleClickWithModifiers:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> zoomFill{"_zoomFill:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> performMiniaturize{"performMiniaturize:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> performZoom{"performZoom:"};
// The system drags the window on its own and calls the completion (its flag: whether it moved)
// when it gives the press back: at once when the button is already up, else on a later turn.
inline constexpr runtime::Selector<void(const EventRef&, std::function<void(bool)>)> performWindowDragWithCompletion{
    "performWindowDragWithEvent:completionHandler:"};
}  // namespace sel

// The window server's private framework's region functions, as a caller resolves them.
struct SkyLightFunctions {
  CGSRegionEnumeratorState* (*regionEnumerator)(CGSRegion* region) = nullptr;
  const NSRect* (*nextRect)(CGSRegionEnumeratorState* enumerator) = nullptr;
  void (*releaseRegionEnumerator)(CGSRegionEnumeratorState* enumerator) = nullptr;
};
// Opens the framework at that path with its three functions; none for any other path, or when a
// test took the framework away.
std::optional<SkyLightFunctions> openSkyLight(std::string_view path);
inline constexpr std::string_view kSkyLightPath = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";

// The operating system version the stand-in stands for: 27.2.0, the first with the completion
// form of the system's window drag (which it offers).
struct OperatingSystemVersion {
  long majorVersion = 0;
  long minorVersion = 0;
  long patchVersion = 0;
};
OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeastVersion(OperatingSystemVersion version);

namespace testing {
// Another version to report (none: the stand-in's own again).
void setOperatingSystemVersion(std::optional<OperatingSystemVersion> version);
// Takes the window server's framework away (or gives it back).
void setSkyLightAvailable(bool available);
// How often windows rebuilt their drag region, and the window server drags started (a press the
// window server took moves the window by itself).
int dragRegionRebuilds();
int windowServerDrags();
}  // namespace testing

// Installs the private methods on NSView and NSWindow (their class definitions call it).
void defineViewDragRegionMethods(runtime::Class& view);
void defineWindowDragRegionMethods(runtime::Class& window);

}  // namespace appkit
