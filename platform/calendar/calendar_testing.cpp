/*
 * Test hooks that change the process-wide calendar store under its lock. This is the same state
 * EventStore reads, so a test's setting is seen by the next store call on any thread.
 */
#include "platform/calendar/calendar_testing.h"

#include "platform/calendar/event_store_internal.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace calendar {

using detail::store;

namespace testing {

void setAuthorization(AuthorizationStatus status) {
  std::lock_guard guard(store().lock);
  store().status = status;
}

void answerRequests(bool grant, std::optional<std::string> error) {
  std::lock_guard guard(store().lock);
  // The error only matters when grant is false: requestFullAccessToEvents reports it as the error
  // text, and nullopt gives a refusal with no error.
  store().grants = grant;
  store().refusal = std::move(error);
}

void setCalendars(std::vector<Calendar> calendars) {
  std::lock_guard guard(store().lock);
  store().calendars = std::move(calendars);
}

void setEvents(std::vector<Event> events) {
  std::lock_guard guard(store().lock);
  store().events = std::move(events);
}

void postChange() {
  // Posted on the main queue, so observers hear it on a later turn of the main loop, not inside
  // this call.
  dispatch::Queue::main().async(
      [] { foundation::NotificationCenter::defaultCenter().post(kEventStoreChangedNotification, nullptr); });
}

void reset() {
  std::lock_guard guard(store().lock);
  store().status = AuthorizationStatus::restricted;
  store().grants = false;
  // The refusal text goes back to the one a freshly made Store starts with.
  store().refusal = detail::kNoService;
  store().calendars.clear();
  store().events.clear();
}

}  // namespace testing
}  // namespace calendar
