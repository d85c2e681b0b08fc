// The scripts every WebKit page carries. `source` runs at document start in every frame of the
// hub's world "velto", out of the page's reach: it watches media, hovered links, icons, text
// selection and link drags, posts them as {kind, data, frame} on the handler "velto", and defines
// `window.__velto` (mute, media, pictureInPicture, selectionPopover, count and the field-provider
// calls) for the native side. `mediaBridge` runs in the page's own world
// (webkit_page_script_page_world.cpp): it wraps media playback, the media session and the app
// badge so that what the page does with them reaches the page script as events on the document.
// Built once, on first use.
#pragma once

#include <optional>
#include <string>

namespace WebKitPageScript {
// The opening and media section (with the watched media-fault sites), then its tail.
const std::string& media();
// The field-provider kit cut from the bundle's "page_script.js", or the fallback kit.
const std::string& fieldProviderKit();
const std::string& fieldProviders();
// The theme and scroll-direction sections, top frame only (webkit_page_script_theme.cpp).
const std::string& themeAndScroll();
const char* source();
const std::string& mediaSessionBridge();
const std::string& appBadgeBridge();
const char* mediaBridge();
// The watched media-fault sites as a JSON array of host names.
std::string watchedMediaSites();
// The kit between its two markers in a page_script.js text; none when either is missing.
std::optional<std::string> kitFrom(const std::string& resource);
}  // namespace WebKitPageScript
