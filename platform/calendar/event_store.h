// The calendar store the calendar module reads. The machine has no calendar service, so this is a
// small store of our own: it starts empty, access is restricted and a request for full access is
// refused ("No calendar service is available on this system."). Tests fill it, set the access and
// the answer of a request, and announce changes (calendar_testing.h), so the module's reading runs
// over real records. Store changes are posted as "EKEventStoreChangedNotification" on the default
// notification centre, with no object: the process has one store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calendar {

inline constexpr const char* kEventStoreChangedNotification = "EKEventStoreChangedNotification";

enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, fullAccess = 3, writeOnly = 4 };
enum class SourceType { local, exchange, calDAV, mobileMe, subscribed, birthdays };
enum class CalendarType { local, calDAV, exchange, subscription, birthday };
enum class ParticipantStatus { unknown, pending, accepted, declined, tentative, delegated, completed, inProcess };
enum class ParticipantType { unknown, person, room, resource, group };
enum class EventStatus { none, confirmed, tentative, cancelled };

// A colour's components in its own colour space; `srgb` false for one that can't be converted.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool srgb = true;
};

struct Source {
  std::string title;
  SourceType type = SourceType::local;
};

struct Calendar {
  std::string identifier;
  std::string title;
  std::optional<Color> color;
  std::optional<Source> source;
  CalendarType type = CalendarType::local;
  bool allowsContentModifications = true;
};

struct Participant {
  std::optional<std::string> name;
  std::string url;  // "mailto:..." for most people
  ParticipantStatus status = ParticipantStatus::unknown;
  ParticipantType type = ParticipantType::person;
  bool isCurrentUser = false;
};

struct Event {
  std::string calendarItemIdentifier;
  std::optional<std::string> calendarIdentifier;
  std::optional<std::string> title;
  double startSeconds = 0, endSeconds = 0;  // since 1970
  bool allDay = false;
  std::optional<std::string> location, notes, url;
  EventStatus status = EventStatus::none;
  std::optional<Participant> organizer;
  std::vector<Participant> attendees;
};

struct AccessError {
  std::string localizedDescription;
};

class EventStore {
 public:
  static AuthorizationStatus authorizationStatus();
  // The completion runs on a thread of the store's own, never the caller's turn.
  void requestFullAccessToEvents(std::function<void(bool granted, std::optional<AccessError>)> completion);
  std::vector<Calendar> calendarsForEvents() const;
  std::optional<Calendar> calendar(const std::string& identifier) const;
  // The events that overlap [start, end) in the given calendars, in the store's order.
  std::vector<Event> events(double startSeconds, double endSeconds, const std::vector<Calendar>& calendars) const;
};

}  // namespace calendar
