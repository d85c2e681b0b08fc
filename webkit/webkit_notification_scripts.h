// The two scripts every WebKit page gets for web notifications, both at document start in the
// main frame only: the page notification script (page world; `window.__veltoNotifications`)
// replaces Notification and the registrations' showNotification and getNotifications, and the
// notification bridge (the hub's world "velto"; `window.__veltoNotificationBridge`) posts what
// it sends ("velto:notification" events on the document) as "notification" messages on
// "velto". The native side answers with "velto:notification-reply" events.
#pragma once

namespace WebKitNotificationScripts {
const char* page();
const char* bridge();
}  // namespace WebKitNotificationScripts
