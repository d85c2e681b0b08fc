// The one place that says which parts of the platform's WebKit interface WebKitGTK cannot give.
// Code that would use such a part asks here first and takes its fallback when the answer is
// false, so both paths run and can be tested. Tests may turn a feature off (features_testing.h).
#pragma once

#include <string_view>

namespace webkit {

class WKFeatures {
 public:
  // Known names:
  //   "resumeData"        a cancelled download hands back data to resume it from (never here)
  //   "savePanel"         a save panel to choose a download's destination (never here)
  //   "frameScript"       running script in one chosen frame (never here: the main frame only)
  //   "pageMuting"        muting a page's audio (webkit_web_view_set_is_muted)
  //   "contentRuleLists"  compiled content-rule lists (WebKitUserContentFilterStore)
  //   "offlineHold"       holding a page off the network with its peer connections off
  //   "httpsUpgrade"      upgrading known hosts to secure connections (never here)
  //   "fraudWarnings"     the fraudulent-website warning (never here)
  //   "_setAllowsPictureInPictureMediaPlayback:"  picture in picture (never here)
  //   "workerNotifications"  a data-store delegate for service workers' notifications and
  //                       WebKit's notification managers to tell an origin's answer (never here)
  // Any other name is unavailable.
  static bool available(std::string_view feature);
};

}  // namespace webkit
