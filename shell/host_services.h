// What the shell asks of the host layer, which sits above it and fills these in when the
// application delegate is made: who sent an opened URL, and the one handler the host calls when a
// quit was cancelled, and whether a window is in full screen. Until the host fills them in, no URL
// has a sender, no handler is kept and no window is in full screen.
#pragma once

#include <functional>
#include <string>

#include "base/value.h"
#include "platform/appkit/window.h"

namespace ShellHostServices {

// {"bundleId", "appName"} (either may be null) for a URL being opened, or null when unknown.
using SenderLookup = std::function<velto::Value(const std::string& url)>;
// Stores the quit-cancelled handler in the host (null removes it).
using QuitCancelledSetter = std::function<void(std::function<void()> handler)>;

using FullScreenQuery = std::function<bool(const appkit::WindowRef& window)>;

void install(SenderLookup sender, QuitCancelledSetter quitCancelled, FullScreenQuery fullScreen = nullptr);

velto::Value senderOfOpenedURL(const std::string& url);
void setQuitCancelledHandler(std::function<void()> handler);
bool windowIsFullScreen(const appkit::WindowRef& window);

}  // namespace ShellHostServices
