// Turns URLs the system asks the app to open (links from other apps, Handoff, the updater's
// release notes) into "onOpenURLs" events: the URLs of one arrival grouped by consecutive sender,
// each group stamped with the pointer position and the app to return to. While no live shell
// module holds the channel it keeps the groups, merging one into the last kept group of the same
// sender and return target, and delivers them in order once the channel is attached.
// Main queue only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"

namespace OpenURLInbox {

struct Batch {
  std::vector<std::string> urls;
  appkit::NSPoint pointer;             // global screen coordinates, y upward
  velto::Value source;                 // {"bundleId", "appName"}, or null when unknown
  std::optional<std::string> returnTo;  // bundle identifier of the app to go back to

  // The event's body: "urls", "pointer" [x, y], and "source" / "returnTo" when present.
  velto::Value::Object payload() const;
};

// Links from another app: tells the window manager's activation order, then receive().
void receiveFromOtherApp(const std::vector<std::string>& urls);
void receive(const std::vector<std::string>& urls);
// Delivers the kept batches, oldest first, until one can't be delivered.
void flush();

}  // namespace OpenURLInbox
