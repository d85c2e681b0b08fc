// Test hooks of the calendar store: its records, its access, the answer of a request, and a change.
#pragma once

#include <optional>
#include <vector>

#include "platform/calendar/event_store.h"

namespace calendar::testing {

void setAuthorization(AuthorizationStatus status);
// What the next requests answer: granted (access becomes full) or refused with the error text.
void answerRequests(bool grant, std::optional<std::string> error);
void setCalendars(std::vector<Calendar> calendars);
void setEvents(std::vector<Event> events);
// Posts the store-changed notification for every store.
void postChange();
// Empty, restricted, refusing.
void reset();

}  // namespace calendar::testing
