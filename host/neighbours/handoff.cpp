#include "host/neighbours/handoff.h"

#include "host/neighbours/open_url_inbox.h"

namespace Handoff {

bool continueActivity(const modules::UserActivity& activity) {
  if (activity.activityType != kBrowsingWebActivityType || activity.webpageURL.empty()) return false;
  OpenURLInbox::receiveFromOtherApp({activity.webpageURL});
  return true;
}

}  // namespace Handoff
