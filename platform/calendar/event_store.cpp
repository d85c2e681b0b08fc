/*
 * Serves EventStore from one process-wide Store. Each read takes its lock and returns copies, so
 * callers hold no reference into the shared state. Access requests run on a utility global queue
 * and use the answer the test hooks set.
 */
#include "platform/calendar/event_store.h"

#include <mutex>

#include "platform/calendar/event_store_internal.h"
#include "platform/foundation/dispatch.h"

namespace calendar {
namespace detail {
Store& store() {
  // Allocated once and never freed, so no destructor runs on the store at exit.
  static auto* s = new Store();
  return *s;
}
}  // namespace detail

using detail::store;

AuthorizationStatus EventStore::authorizationStatus() {
  std::lock_guard guard(store().lock);
  return store().status;
}

void EventStore::requestFullAccessToEvents(std::function<void(bool, std::optional<AccessError>)> completion) {
  dispatch::Queue::global(dispatch::QoS::utility).async([completion = std::move(completion)] {
    bool granted;
    std::optional<AccessError> error;
    {
      std::lock_guard guard(store().lock);
      granted = store().grants;
      // A granted request also raises the status to full access; a refused one leaves the status
      // as it was.
      if (granted) store().status = AuthorizationStatus::fullAccess;
      if (!granted && store().refusal) error = AccessError{*store().refusal};
    }
    // The completion runs after the lock is released, so it can call back into the store without
    // deadlocking on the non-recursive mutex.
    completion(granted, error);
  });
}

std::vector<Calendar> EventStore::calendarsForEvents() const {
  std::lock_guard guard(store().lock);
  return store().calendars;
}

std::optional<Calendar> EventStore::calendar(const std::string& identifier) const {
  std::lock_guard guard(store().lock);
  for (const auto& c : store().calendars)
    if (c.identifier == identifier) return c;
  return std::nullopt;
}

std::vector<Event> EventStore::events(double start, double end, const std::vector<Calendar>& calendars) const {
  std::lock_guard guard(store().lock);
  std::vector<Event> out;
  for (const auto& e : store().events) {
    // An event is kept when it overlaps [start, end), or when it is an instant (start equal to
    // end) inside that range. An instant at 10 is kept for [10, 20) but not for [0, 10).
    if (!(e.startSeconds < end && e.endSeconds > start) && !(e.startSeconds == e.endSeconds && e.startSeconds >= start && e.startSeconds < end))
      continue;
    bool inList = false;
    // An event with no calendar identifier matches no calendar, and an empty calendar list yields
    // no events.
    for (const auto& c : calendars) inList = inList || (e.calendarIdentifier && *e.calendarIdentifier == c.identifier);
    if (inList) out.push_back(e);
  }
  return out;
}

}  // namespace calendar
