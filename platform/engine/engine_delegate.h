// The engine delegate protocol: what the engine tells the app, and asks it, while it runs. Every
// callback is optional (the engine checks respondsToSelector) and runs on the main thread. The
// engine argument of the platform's "engine:" callbacks is left out: there is one engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/runtime/selector.h"

namespace engine::sel {

using runtime::Selector;
using Dict = velto::Value;  // a JSON object

inline constexpr Selector<void()> engineDidStart{"engineDidStart"};
inline constexpr Selector<void()> engineWillShutDown{"engineWillShutDown"};
inline constexpr Selector<void()> engineQuitCancelled{"engineQuitCancelled"};
// The app's window for a new browser of the profile ("normal", "popup", "app"), or null for the
// engine to make its own.
inline constexpr Selector<EngineWindowRef(const ProfileRef&, const std::string&)> engineWindowForNewBrowserOfProfile{
    "engineWindowForNewBrowserOfProfile:type:"};
inline constexpr Selector<void(const Dict&, const TabRef&)> permissionRequest{"engine:permissionRequest:tab:"};
inline constexpr Selector<void(const std::string&)> permissionRequestDismissed{"engine:permissionRequestDismissed:"};
inline constexpr Selector<void(const Dict&, const TabRef&)> extensionSidePanel{"engine:extensionSidePanel:tab:"};
inline constexpr Selector<bool(const Dict&, const TabRef&)> extensionActionPopup{"engine:extensionActionPopup:tab:"};
inline constexpr Selector<bool(const Dict&, const TabRef&)> extensionActionShortcut{"engine:extensionActionShortcut:tab:"};
inline constexpr Selector<bool(const appkit::EventRef&)> engineIsReservedKeyEvent{"engineIsReservedKeyEvent:"};
inline constexpr Selector<bool(const std::string&, const std::string&, uint64_t)> engineIsReservedKey{
    "engineIsReservedKey:unshiftedKey:modifiers:"};
inline constexpr Selector<void(const Dict&, const ProfileRef&, const TabRef&)> extensionInstallPrompt{
    "engine:extensionInstallPrompt:profile:tab:"};
inline constexpr Selector<void(const std::string&, const TabRef&)> extensionInstallFailed{"engine:extensionInstallFailed:tab:"};
inline constexpr Selector<void(const Dict&, const TabRef&)> deviceChooser{"engine:deviceChooser:tab:"};
inline constexpr Selector<void(const Dict&, const TabRef&)> castDialog{"engine:castDialog:tab:"};
inline constexpr Selector<void(const velto::Value&, const ProfileRef&)> castRoutes{"engine:castRoutes:profile:"};

}  // namespace engine::sel
