// Pages a test instance opens on its own, without a tab view: each is a WebKitTab of the profile
// (its prompts and notifications reach the hub as every WebKit tab's do) whose page events go to
// the UI as "webKit.devPage" {"tabId", "event", "payload"}, with "loaded" {"title", "url"} once
// a load ends. Only the
// test-instance calls of the VeltoWebKit module reach these. Main thread.
#pragma once

#include <string>

namespace WebKitDevPages {
// The page's id, or empty text when no page can be shown (no display).
std::string open(const std::string& profile, const std::string& url);
void close(const std::string& id);
}  // namespace WebKitDevPages
