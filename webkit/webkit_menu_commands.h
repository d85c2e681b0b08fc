// What the page context menu's commands share: which URLs a page may open in a new tab or window
// (web pages, "about:blank", and file or "velto" pages only from a page of that scheme), and
// copying a link address, which the UI answers: the copy takes a request number (the process's
// latest) and notes the general pasteboard's change count, and the UI's text is written only while
// that request is still the latest and nobody wrote to the pasteboard in between. The menu's
// building and its other commands are not built here. Main thread.
#pragma once

#include <optional>
#include <string>

namespace WebKitMenuCommands {

bool opensFromPage(const std::string& url, const std::optional<std::string>& page);
// Takes the next request number (from 1), notes the pasteboard's change count and emits
// "webKit.copyAddress" {url, request} with the consent epoch. Answers the request number.
long copyAddress(const std::string& url);
// Clears the pasteboard, writes the text as a URL object when it has a scheme and as plain text;
// false, touching nothing, for a stale request or a pasteboard changed since the copy.
bool write(long request, const std::string& text);

}  // namespace WebKitMenuCommands
