// The engine window delegate protocol: what an engine browser window tells its delegate about
// its tabs, full screen, prompts, closing and key events, and asks it. Every callback is optional
// (the window checks respondsToSelector), takes the engine window first and runs on the main
// thread, while the engine makes the change (a tab inserted by adoptTab reports didInsertTab
// before adoptTab returns).
#pragma once

#include <functional>
#include <string>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/runtime/selector.h"

namespace engine::winsel {

using runtime::Selector;
using Dict = velto::Value;  // a JSON object

// The tab, the tab that opened it (null when none) and the engine's disposition
// ("foreground_tab", "background_tab", "popup", "current_tab"...).
inline constexpr Selector<void(const EngineWindowRef&, const TabRef&, const TabRef&, const std::string&)>
    didInsertTab{"window:didInsertTab:opener:disposition:"};
inline constexpr Selector<void(const EngineWindowRef&, const TabRef&)> didRemoveTab{"window:didRemoveTab:"};
inline constexpr Selector<void(const EngineWindowRef&, const TabRef&)> didActivateTab{"window:didActivateTab:"};
// The view that now shows the tab's developer tools, or null when they closed.
inline constexpr Selector<void(const EngineWindowRef&, const TabRef&, const appkit::ViewRef&)> devToolsDidChange{
    "window:devToolsDidChangeForTab:view:"};
inline constexpr Selector<void(const EngineWindowRef&, const TabRef&, bool)> didChangeFullscreen{
    "window:tab:didChangeFullscreen:"};
inline constexpr Selector<void(const EngineWindowRef&, const Dict&, const TabRef&)> passwordPrompt{
    "window:passwordPrompt:forTab:"};
inline constexpr Selector<void(const EngineWindowRef&, const Dict&, const TabRef&)> autofillPrompt{
    "window:autofillPrompt:forTab:"};
// The engine wants the window shown, active or not.
inline constexpr Selector<void(const EngineWindowRef&, bool)> showRequestedActive{"window:showRequestedActive:"};
inline constexpr Selector<bool(const EngineWindowRef&)> windowShouldClose{"windowShouldClose:"};
inline constexpr Selector<void(const EngineWindowRef&)> windowDidCancelClose{"windowDidCancelClose:"};
// The window can take tabs again after it answered "not now" to an adoption.
inline constexpr Selector<void(const EngineWindowRef&)> windowCanTakeTabs{"windowCanTakeTabs:"};
// The number of downloads still running; the completion says whether to close anyway.
inline constexpr Selector<void(const EngineWindowRef&, long, const std::function<void(bool)>&)> confirmCloseWithDownloads{
    "window:confirmCloseWithDownloads:completion:"};
// Before the page sees a key: YES keeps it from the page.
inline constexpr Selector<bool(const EngineWindowRef&, const appkit::EventRef&)> preHandleKeyEvent{
    "window:preHandleKeyEvent:"};
// A key the page did not handle: YES when the app consumed it.
inline constexpr Selector<bool(const EngineWindowRef&, const appkit::EventRef&)> handleKeyEvent{
    "window:handleKeyEvent:"};

}  // namespace engine::winsel
