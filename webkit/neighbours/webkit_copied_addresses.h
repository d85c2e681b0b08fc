// Copying a link address from a WebKit page's context menu: the menu takes a request number and
// notes the general pasteboard's change count, and the UI, which owns what is copied, answers the
// request; the pasteboard is written only when that request is still the latest and nobody wrote
// to the pasteboard in between. The context menu of WebKit pages is not built yet: its copy
// command calls `noteCopy`. Main thread.
#pragma once

#include <string>

namespace WebKitCopiedAddresses {

// Takes the next request number (from 1), notes the pasteboard's change count and emits
// "webKit.copyAddress" {url, request} with the consent epoch. Answers the request number.
long noteCopy(const std::string& url);
// Clears the pasteboard, writes the URL as a URL object when it has a scheme and as plain text;
// false, touching nothing, for a stale request or a pasteboard changed since the copy.
bool write(long request, const std::string& url);

}  // namespace WebKitCopiedAddresses
