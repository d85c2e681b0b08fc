// The names of the notifications AppKit posts on the default notification centre (the one of
// platform/foundation), always with the posting application or window as the object.
#pragma once

#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"

namespace appkit {

using NSNotification = foundation::Notification;

// The sender a notification carries as an object (appkit's own notifications all do), or null.
inline runtime::Id notificationSender(const NSNotification& n) {
  // any_cast on a pointer gives null instead of throwing when the sender holds something other
  // than a runtime::Id. So an empty sender or one of another type reads as null.
  const runtime::Id* sender = std::any_cast<runtime::Id>(&n.sender);
  return sender ? *sender : nullptr;
}
// An object-valued user-info entry, or null.
inline runtime::Id notificationObject(const NSNotification& n, std::string_view key) {
  // A missing key, a value of another type and a stored null Id all give null, so a caller cannot
  // tell them apart here.
  auto found = n.objectInfo.find(key);
  if (found == n.objectInfo.end()) return nullptr;
  const runtime::Id* object = std::any_cast<runtime::Id>(&found->second);
  return object ? *object : nullptr;
}

// Names AppKit posts.
inline constexpr const char* NSApplicationWillFinishLaunchingNotification = "NSApplicationWillFinishLaunchingNotification";
// Each value spells out its own identifier, and the constants are plain character pointers.
// Comparing two names with == therefore compares addresses, while a string comparison compares the
// text. These are the application's lifecycle names: launching, termination and activation.
inline constexpr const char* NSApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr const char* NSApplicationWillBecomeActiveNotification = "NSApplicationWillBecomeActiveNotification";
inline constexpr const char* NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* NSApplicationWillResignActiveNotification = "NSApplicationWillResignActiveNotification";
inline constexpr const char* NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";
// Hiding and unhiding, then a change of screen setup for the whole application.
inline constexpr const char* NSApplicationDidHideNotification = "NSApplicationDidHideNotification";
inline constexpr const char* NSApplicationDidUnhideNotification = "NSApplicationDidUnhideNotification";
inline constexpr const char* NSApplicationDidChangeScreenParametersNotification = "NSApplicationDidChangeScreenParametersNotification";
// A window gaining or losing key and main status, then closing, moving, resizing and
// miniaturising.
inline constexpr const char* NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr const char* NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr const char* NSWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline constexpr const char* NSWindowDidResignMainNotification = "NSWindowDidResignMainNotification";
inline constexpr const char* NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr const char* NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr const char* NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* NSWindowWillMiniaturizeNotification = "NSWindowWillMiniaturizeNotification";
inline constexpr const char* NSWindowDidMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";
inline constexpr const char* NSWindowDidDeminiaturizeNotification = "NSWindowDidDeminiaturizeNotification";
// Occlusion, screen and full-screen changes of a window; full screen has "will" and "did" names
// for both entering and leaving.
inline constexpr const char* NSWindowDidChangeOcclusionStateNotification = "NSWindowDidChangeOcclusionStateNotification";
inline constexpr const char* NSWindowDidChangeScreenNotification = "NSWindowDidChangeScreenNotification";
inline constexpr const char* NSWindowWillEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
inline constexpr const char* NSWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr const char* NSWindowWillExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
inline constexpr const char* NSWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
// Live resizing and sheets come as start and end names, then a change of the window's backing
// properties.
inline constexpr const char* NSWindowWillStartLiveResizeNotification = "NSWindowWillStartLiveResizeNotification";
inline constexpr const char* NSWindowDidEndLiveResizeNotification = "NSWindowDidEndLiveResizeNotification";
inline constexpr const char* NSWindowWillBeginSheetNotification = "NSWindowWillBeginSheetNotification";
inline constexpr const char* NSWindowDidEndSheetNotification = "NSWindowDidEndSheetNotification";
inline constexpr const char* NSWindowDidChangeBackingPropertiesNotification = "NSWindowDidChangeBackingPropertiesNotification";
// Frame and bounds changes of a view.
inline constexpr const char* NSViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
inline constexpr const char* NSViewBoundsDidChangeNotification = "NSViewBoundsDidChangeNotification";
// An application's activation and deactivation. Their user info holds the application under
// NSWorkspaceApplicationKey, which notificationObject reads.
inline constexpr const char* NSWorkspaceDidActivateApplicationNotification = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* NSWorkspaceDidDeactivateApplicationNotification = "NSWorkspaceDidDeactivateApplicationNotification";
// The user-info key of the workspace's activation notifications: the application (an object).
inline constexpr const char* NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";
// Screens sleeping and waking, and the user session going inactive or active again.
inline constexpr const char* NSWorkspaceScreensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
inline constexpr const char* NSWorkspaceScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";
inline constexpr const char* NSWorkspaceSessionDidResignActiveNotification = "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr const char* NSWorkspaceSessionDidBecomeActiveNotification = "NSWorkspaceSessionDidBecomeActiveNotification";
// A menu beginning and ending tracking.
inline constexpr const char* NSMenuDidBeginTrackingNotification = "NSMenuDidBeginTrackingNotification";
inline constexpr const char* NSMenuDidEndTrackingNotification = "NSMenuDidEndTrackingNotification";
// After a menu item's action was sent; the menu is the object, the item is "MenuItem".
inline constexpr const char* NSMenuDidSendActionNotification = "NSMenuDidSendActionNotification";
// Posted for an accessibility element (the object) whose value changed.
inline constexpr const char* NSAccessibilityValueChangedNotification = "AXValueChanged";

}  // namespace appkit
