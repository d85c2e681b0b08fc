// Pages a test instance opens on its own, without a tab view: each is a WebKit page of a
// profile's configuration owned by a small tab that hands its notification messages and its
// permission requests to the hub, as a WebKit tab does, and sends its page events to the UI as
// "webKit.devPage" {"tabId", "event", "payload"} ("loaded" carries the page's title). Only the
// test-instance calls of the VeltoWebKit module reach these. Main thread.
#pragma once

#include <string>

namespace WebKitDevPages {
// The page's id, or empty text when no page can be shown (no display).
std::string open(const std::string& profile, const std::string& url);
void close(const std::string& id);
}  // namespace WebKitDevPages
