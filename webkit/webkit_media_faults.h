// Which media playback faults a WebKit page may report: on the streaming sites listed here, over
// HTTPS, the page script reports refused encrypted-media requests, legacy key-system checks and
// errors, media element errors and refused play calls, each by one of a closed list of reasons;
// the check turns an accepted "mediaFault" message into the tab's event payload. Also the rule
// that forgets the main frame's navigation target when a response shows no page of its own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/webkit/script_message.h"

namespace WebKitMediaFaults {

// Host names of the streaming services watched (one place, shared with the page scripts).
const std::vector<std::string>& sites();
// ["site","site",...]: embedded verbatim by the page scripts.
const std::string& sitesJSON();
const std::set<std::string>& reasons();
// `host` in lower case: a listed site or a subdomain of one.
bool isStreamingSite(const std::string& host);
// {"reason", "muted", "blockerActive"} for a listed reason from an https frame of a listed site.
std::optional<velto::Value::Object> event(const velto::Value& data, const webkit::WKFrameInfo& frame, bool muted,
                                          bool blockerActive);

}  // namespace WebKitMediaFaults

// The URL the main frame is navigating to.
struct WebKitMainFrameTarget {
  std::optional<std::string> url;
  // 204 and 205 show no page: the current page stays.
  static bool showsNoPage(int status) { return status == 204 || status == 205; }
  // A main-frame response: `status` 0 when it isn't HTTP; `displays` false when it becomes a
  // download. The target is forgotten unless the response is shown as a page.
  void responded(int status, bool displays) {
    if (!displays || showsNoPage(status)) url.reset();
  }
};
