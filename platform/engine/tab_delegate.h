// The engine tab delegate protocol: what an engine tab reports to its delegate about its page
// (address, loading, documents, messages of the page script, downloads, the renderer) while the
// page lives. Every callback is optional (the engine checks respondsToSelector), takes the tab
// first and runs on the main thread. Most answer nothing; the context-menu callbacks answer the
// app's items and the menu it ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/engine/tab.h"
#include "platform/runtime/selector.h"

namespace engine::tabsel {

using runtime::Selector;
using Dict = velto::Value;  // a JSON object

inline constexpr Selector<void(const TabRef&)> tabDidChangeURL{"tabDidChangeURL:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeTitle{"tabDidChangeTitle:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeLoading{"tabDidChangeLoading:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeProgress{"tabDidChangeProgress:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeNavigationState{"tabDidChangeNavigationState:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeSecurity{"tabDidChangeSecurity:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeFavicon{"tabDidChangeFavicon:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeThemeColor{"tabDidChangeThemeColor:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeAudio{"tabDidChangeAudio:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeZoom{"tabDidChangeZoom:"};
inline constexpr Selector<void(const TabRef&)> tabDidChangeDiscarded{"tabDidChangeDiscarded:"};
inline constexpr Selector<void(const TabRef&)> tabDidCommitDocument{"tabDidCommitDocument:"};
inline constexpr Selector<void(const TabRef&)> tabBecameUnresponsive{"tabBecameUnresponsive:"};
inline constexpr Selector<void(const TabRef&)> tabBecameResponsive{"tabBecameResponsive:"};
inline constexpr Selector<void(const TabRef&)> tabDidGainFocus{"tabDidGainFocus:"};
inline constexpr Selector<void(const TabRef&)> tabActivatedByChrome{"tabActivatedByChrome:"};
inline constexpr Selector<void(const TabRef&)> tabRemovedFromWindow{"tabRemovedFromWindow:"};
// Sent by close(), before the tab counts as gone for its window.
inline constexpr Selector<void(const TabRef&)> tabWillClose{"tabWillClose:"};

// Reason (empty when none) and the renderer's exit code.
inline constexpr Selector<void(const TabRef&, const std::string&, int32_t)> rendererGone{"tab:rendererGone:code:"};
// URL, error code, description.
inline constexpr Selector<void(const TabRef&, const std::string&, int32_t, const std::string&)> didFailLoad{
    "tab:didFailLoad:code:description:"};
inline constexpr Selector<void(const TabRef&, const std::string&)> didChangeStatusText{"tab:didChangeStatusText:"};
// The URL whose navigation turned into a download.
inline constexpr Selector<void(const TabRef&, const std::string&)> navigationBecameDownload{
    "tab:navigationBecameDownload:"};
inline constexpr Selector<void(const TabRef&, const Dict&)> didBlockPopup{"tab:didBlockPopup:"};
inline constexpr Selector<void(const TabRef&, int32_t, const std::string&)> didBlockRequests{
    "tab:didBlockRequests:lastURL:"};
inline constexpr Selector<void(const TabRef&, const Dict&)> didChangeMediaAccess{"tab:didChangeMediaAccess:"};
inline constexpr Selector<void(const TabRef&, const Dict&)> externalAppRequest{"tab:externalAppRequest:"};
// URL, user gesture.
inline constexpr Selector<void(const TabRef&, const std::string&, bool)> didRequestAppURL{
    "tab:didRequestAppURL:userGesture:"};
// Count, active index, final.
inline constexpr Selector<void(const TabRef&, int32_t, int32_t, bool)> didFindMatches{"tab:didFindMatches:active:final:"};
// A message of the page script: kind, JSON text (none: no JSON), frame id (none: unknown), from
// the main frame, the origin the frame reported (none: unknown).
inline constexpr Selector<void(const TabRef&, const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&, bool, const std::optional<std::string>&)>
    didReceivePageMessage{"tab:didReceivePageMessage:json:frame:main:origin:"};

// The page's preferred size changed (width, height in the page's points).
inline constexpr Selector<void(const TabRef&, appkit::NSSize)> preferredSizeDidChange{"tab:preferredSizeDidChange:"};
// The tab's picture in picture opened or closed: {"active", "kind": "video" or "document",
// on close "closedBy" (why) and "auto" (the engine had opened it on its own)}.
inline constexpr Selector<void(const TabRef&, const Dict&)> didChangePictureInPicture{"tab:didChangePictureInPicture:"};
// The engine's own back-to-tab button of a picture-in-picture window: the page asks to be shown,
// with the engine's reason.
inline constexpr Selector<void(const TabRef&, const std::string&)> requestsActivationForReason{
    "tab:requestsActivationForReason:"};
// The page asks for its tab to be brought to the front (a window.focus() of the page).
inline constexpr Selector<void(const TabRef&, bool)> requestsActivation{"tab:requestsActivation:"};
inline constexpr Selector<void(const TabRef&, const velto::Value&)> didShowAutofillSuggestions{
    "tab:didShowAutofillSuggestions:"};

// Context menus: the app's items for a selection (its text) and for a page (the engine's details
// of what was clicked), a chosen item of the app's (command id, text, modifiers), a share the
// menu asked for, the menu the engine showed (its items), and the app running a menu itself.
inline constexpr Selector<velto::Value(const TabRef&, const std::string&)> contextMenuItemsForSelection{
    "tab:contextMenuItemsForSelection:"};
inline constexpr Selector<velto::Value(const TabRef&, const Dict&)> contextMenuItemsForPage{
    "tab:contextMenuItemsForPage:"};
inline constexpr Selector<void(const TabRef&, const std::string&, const std::string&, const Dict&)>
    contextMenuCommand{"tab:contextMenuCommand:text:modifiers:"};
inline constexpr Selector<void(const TabRef&, const Dict&)> shareFromContextMenu{"tab:shareFromContextMenu:"};
inline constexpr Selector<void(const TabRef&, const velto::Value&)> didShowContextMenu{"tab:didShowContextMenu:"};
// {"items", "url", "link"} → the chosen item ({"id"...}) or null.
inline constexpr Selector<velto::Value(const TabRef&, const Dict&)> runContextMenu{"tab:runContextMenu:"};

}  // namespace engine::tabsel
