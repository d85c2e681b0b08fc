// What the page context menu's commands share: which URLs a page may open in a new tab or window
// (web pages, "about:blank", and file or "velto" pages only from a page of that scheme), and
// copying a link address, which the UI answers: the copy takes a request number (the process's
// latest) and notes the general pasteboard's change count, and the UI's text is written only while
// that request is still the latest and nobody wrote to the pasteboard in between; and the other
// commands of the page context menu's items (webkit_context_menu_commands.cpp). Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/value.h"
#include "webkit/webkit_context_menu.h"

class WebKitTab;

namespace WebKitMenuCommands {

bool opensFromPage(const std::string& url, const std::optional<std::string>& page);
// Takes the next request number (from 1), notes the pasteboard's change count and emits
// "webKit.copyAddress" {url, request} with the consent epoch. Answers the request number.
long copyAddress(const std::string& url);
// Clears the pasteboard, writes the text as a URL object when it has a scheme and as plain text;
// false, touching nothing, for a stale request or a pasteboard changed since the copy.
bool write(long request, const std::string& text);

// "openWindow" {url, disposition, userGesture: true} for a URL the page may open; nothing else.
void open(WebKitTab& tab, const WebKitMenuTarget& target, const std::optional<std::string>& url,
          const std::string& disposition);
// Copies the address of a URL when there is one.
void copyURLAddress(const std::optional<std::string>& url);
// What runs on the clicked media element after the locator finds it.
inline constexpr const char* kStateQuery = "return [m.loop, m.controls];";
inline constexpr const char* kLoopToggle = "m.loop = !m.loop; return m.loop;";
inline constexpr const char* kControlsToggle = "m.controls = !m.controls; return m.controls;";
inline constexpr const char* kFrameCapture =
    "if (!m.videoWidth) return null; const c = document.createElement('canvas'); c.width = m.videoWidth; "
    "c.height = m.videoHeight; c.getContext('2d').drawImage(m, 0, 0); try { return c.toDataURL('image/png'); } "
    "catch (e) { return null; }";
// The media locator followed by `action`, run on the page with the target's point and media URL;
// the completion gets the answer, or nothing without a web view or when the script failed.
void onMedia(WebKitTab& tab, const WebKitMenuTarget& target, const std::string& action,
             std::function<void(std::optional<velto::Value>)> completion);
// The script body onMedia runs.
std::string mediaScript(const std::string& action);
// A frame capture's PNG bytes: a "data:image/png;base64," text that decodes.
std::optional<std::string> frameBytes(const std::optional<velto::Value>& answer);
// The saved frame's name: the media file's name without its extension, else "Video Frame".
std::string frameName(const std::optional<std::string>& media);
void copyVideoFrame(WebKitTab& tab, const WebKitMenuTarget& target);
void saveVideoFrame(WebKitTab& tab, const WebKitMenuTarget& target);
// The share record of a kind.
velto::Value::Object shareRecord(const WebKitMenuTarget& target, WebKitMenuTarget::Share kind);
void share(WebKitTab& tab, const WebKitMenuTarget& target, WebKitMenuTarget::Share kind);
void search(WebKitTab& tab, const WebKitMenuTarget& target);
void pageItem(WebKitTab& tab, const std::string& id);

}  // namespace WebKitMenuCommands
