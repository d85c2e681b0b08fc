/*
 * Queues a handed-over web page in the URL inbox.
 */
#include "host/neighbours/handoff.h"

#include "shell/open_url_inbox.h"

namespace Handoff {

bool continueActivity(const modules::UserActivity& activity) {
  // Other activity types, or a missing URL, return false and queue nothing.
  if (activity.activityType != kBrowsingWebActivityType || activity.webpageURL.empty()) return false;
  OpenURLInbox::receive({activity.webpageURL});
  return true;
}

}  // namespace Handoff
