/*
 * Turns the platform event store's authorization, calendars and events into flat Value records for
 * the UI, and relays store-change notifications as "onCalendarChanged". The calendar_records
 * functions are pure converters that the module methods call for each record. The module holds one
 * shared EventStore and at most one observer token: observe and stopObserving register and remove
 * it as the UI starts or stops listening, and a granted access request replaces the store and
 * registers again. Notification and access callbacks move to the main queue and reach the module
 * only through a weak pointer.
 */
#include "shell/services/calendar_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/declarations.h"

using calendar::AuthorizationStatus;
using velto::Value;

namespace services::calendar_records {

// Any status without a case of its own, notDetermined included, maps to "notDetermined".
std::string statusText(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::restricted: return "restricted";
    case AuthorizationStatus::denied: return "denied";
    case AuthorizationStatus::fullAccess: return "fullAccess";
    case AuthorizationStatus::writeOnly: return "writeOnly";
    default: return "notDetermined";
  }
}

std::string hexColor(const std::optional<calendar::Color>& color) {
  // A missing colour and one whose srgb flag is false both give the fallback.
  if (!color || !color->srgb) return "#8E8E93";
  auto byte = [](double component) {
    // For example, 0.5 gives 127.5, then 128 (80); 0.002 gives 0.51, then 1; 0.998 gives 254.49,
    // then 254 (FE). The clamp turns components outside 0..1 into 00 or FF.
    double v = std::round(component * 255.0);  // halves away from zero
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
  };
  // Seven characters plus the terminator fit exactly.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(color->red), byte(color->green), byte(color->blue));
  return text;
}

namespace {

// A missing source and source types without a case, such as mobileMe, both give "other".
const char* sourceTypeText(const std::optional<calendar::Source>& source) {
  if (!source) return "other";
  switch (source->type) {
    case calendar::SourceType::local: return "local";
    case calendar::SourceType::exchange: return "exchange";
    case calendar::SourceType::calDAV: return "calDAV";
    case calendar::SourceType::subscribed: return "subscribed";
    case calendar::SourceType::birthdays: return "birthdays";
    default: return "other";
  }
}

Value participant(const calendar::Participant& p) {
  Value::Object out;
  out.set("name", Value(p.name.value_or("")));
  // Only a url starting with "mailto:" yields an email, with the seven-character prefix removed;
  // any other url gives "".
  out.set("email", Value(p.url.rfind("mailto:", 0) == 0 ? p.url.substr(7) : std::string()));
  using S = calendar::ParticipantStatus;
  // Statuses other than the three named, delegated for one, are reported as "pending".
  out.set("status", Value(p.status == S::accepted    ? "accepted"
                          : p.status == S::declined  ? "declined"
                          : p.status == S::tentative ? "tentative"
                                                     : "pending"));
  out.set("me", Value(p.isCurrentUser));
  return Value(std::move(out));
}

}  // namespace

Value::Object calendarRecord(const calendar::Calendar& c) {
  Value::Object out;
  out.set("id", Value(c.identifier));
  out.set("title", Value(c.title));
  out.set("color", Value(hexColor(c.color)));
  out.set("account", Value(c.source ? c.source->title : ""));
  out.set("accountType", Value(sourceTypeText(c.source)));
  // A calendar is owned only when it allows changes and is neither a subscription nor a birthday
  // calendar.
  bool owned = c.allowsContentModifications && c.type != calendar::CalendarType::subscription &&
               c.type != calendar::CalendarType::birthday;
  out.set("owned", Value(owned));
  return out;
}

Value::Object eventRecord(const calendar::Event& e, const std::optional<calendar::Calendar>& c) {
  Value::Object out;
  out.set("id", Value(e.calendarItemIdentifier));
  // The occurrence key joins the item id with the start in whole seconds, truncated toward zero:
  // -1.5 gives "e1@-1" and 7200.9 gives "e2@7200". Start and end below are in milliseconds.
  out.set("occurrence", Value(e.calendarItemIdentifier + "@" + std::to_string(static_cast<int64_t>(std::trunc(e.startSeconds)))));
  out.set("calendarId", Value(e.calendarIdentifier.value_or("")));
  // Without an owning calendar the colour falls back to "#8E8E93".
  out.set("color", Value(hexColor(c ? c->color : std::nullopt)));
  out.set("title", Value(e.title.value_or("")));
  out.set("start", Value(e.startSeconds * 1000.0));
  out.set("end", Value(e.endSeconds * 1000.0));
  out.set("allDay", Value(e.allDay));
  out.set("location", Value(e.location.value_or("")));
  out.set("notes", Value(e.notes.value_or("")));
  out.set("url", Value(e.url.value_or("")));
  out.set("cancelled", Value(e.status == calendar::EventStatus::cancelled));
  bool declined = false;
  // Only the first attendee marked as the current user decides declined; any later one is ignored.
  for (const auto& a : e.attendees) {
    if (!a.isCurrentUser) continue;
    declined = a.status == calendar::ParticipantStatus::declined;
    break;
  }
  out.set("declined", Value(declined));
  out.set("organizer", e.organizer ? participant(*e.organizer) : Value());
  Value::Array attendees;
  // Rooms and resources are left out of the list but still count for declined above.
  for (const auto& a : e.attendees)
    if (a.type != calendar::ParticipantType::room && a.type != calendar::ParticipantType::resource)
      attendees.push_back(participant(a));
  out.set("attendees", Value(std::move(attendees)));
  return out;
}

}  // namespace services::calendar_records

namespace {

// Who answers for the app's privacy prompts, where the system can say.
std::string responsible() {
  using Lookup = pid_t (*)(pid_t);
  // The function is looked up by name at run time; when the system lacks it, or it returns no
  // valid pid, the answer is "unknown".
  auto lookup = reinterpret_cast<Lookup>(::dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid"));
  if (!lookup) return "unknown";
  pid_t self = ::getpid();
  pid_t answer = lookup(self);
  if (answer <= 0) return "unknown";
  // "self" when the process answers for itself, "other" when another process does.
  return answer == self ? "self" : "other";
}

}  // namespace

CalendarModule::CalendarModule() : store_(std::make_shared<calendar::EventStore>()) {}

CalendarModule::~CalendarModule() = default;

// Removing any earlier observer first keeps at most one registration, so repeated starts or a
// re-observe after a grant never double the events.
void CalendarModule::observe() {
  stopObserving();
  std::weak_ptr<modules::Module> weak = weak_from_this();
  observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
      calendar::kEventStoreChangedNotification, nullptr, [weak](const auto&) {
        // The event is sent on the main queue, and only while the module still exists.
        dispatch::Queue::main().async([weak] {
          if (auto module = weak.lock()) module->sendEvent("onCalendarChanged", Value::object());
        });
      });
}

void CalendarModule::stopObserving() {
  if (!observer_) return;
  foundation::NotificationCenter::defaultCenter().removeObserver(*observer_);
  observer_.reset();
}

void CalendarModule::requestAccess(modules::Promise promise) {
  // The status before asking and the moment of asking are kept so the result and the log can
  // report both.
  std::string before = services::calendar_records::statusText(calendar::EventStore::authorizationStatus());
  auto asked = foundation::Clock::now();
  std::weak_ptr<modules::Module> weak = weak_from_this();
  store_->requestFullAccessToEvents([weak, promise, before, asked](bool granted, std::optional<calendar::AccessError> error) {
    dispatch::Queue::main().async([weak, promise, before, asked, granted, error] {
      auto module = std::static_pointer_cast<CalendarModule>(weak.lock());
      if (granted && module) {
        // After a grant a fresh store is made and observation moves onto it; with the module gone
        // only the promise is resolved.
        module->store_ = std::make_shared<calendar::EventStore>();
        module->observe();
      }
      std::string now = services::calendar_records::statusText(calendar::EventStore::authorizationStatus());
      std::string who = responsible();
      if (!granted) {
        velto::log::line("[calendar] ", "full access not granted: asked in " + before + ", now " + now +
                                            ", responsible " + who + ", error " +
                                            (error ? error->localizedDescription : "none"));
      }
      // Elapsed time from the request to its answer, measured with foundation::Clock.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(foundation::Clock::now() - asked).count();
      Value::Object result;
      result.set("granted", Value(granted));
      result.set("status", Value(now));
      result.set("error", error ? Value(error->localizedDescription) : Value());
      result.set("responsible", Value(who));
      result.set("ms", Value(static_cast<int64_t>(ms)));
      promise.resolve(Value(std::move(result)));
    });
  });
}

std::vector<Value::Object> CalendarModule::calendars() const {
  std::vector<Value::Object> out;
  // Anything short of full access, write-only included, yields an empty list without asking the
  // store for calendars.
  if (calendar::EventStore::authorizationStatus() != AuthorizationStatus::fullAccess) return out;
  for (const auto& c : store_->calendarsForEvents()) out.push_back(services::calendar_records::calendarRecord(c));
  return out;
}

// start and end are milliseconds and are converted to seconds for the store; ids selects calendars
// by identifier, and an empty list selects all of them.
std::vector<Value::Object> CalendarModule::events(double start, double end, const std::vector<std::string>& ids) const {
  std::vector<Value::Object> out;
  if (calendar::EventStore::authorizationStatus() != AuthorizationStatus::fullAccess) return out;
  std::vector<calendar::Calendar> chosen;
  for (const auto& c : store_->calendarsForEvents()) {
    bool wanted = ids.empty();
    for (const auto& id : ids) wanted = wanted || id == c.identifier;
    if (wanted) chosen.push_back(c);
  }
  if (chosen.empty()) return out;  // an empty list would mean every calendar to the store
  for (const auto& e : store_->events(start / 1000.0, end / 1000.0, chosen)) {
    std::optional<calendar::Calendar> owner;
    // The event's calendar is looked up again by identifier for its colour; an event without an
    // identifier gets the fallback colour.
    if (e.calendarIdentifier) owner = store_->calendar(*e.calendarIdentifier);
    out.push_back(services::calendar_records::eventRecord(e, owner));
  }
  return out;
}

// Starting and stopping observation follow the UI's listeners for "onCalendarChanged". The four
// functions are implemented on the declaration before finish() is called, and d is returned after
// that.
modules::ModuleDefinition CalendarModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::CalendarNative(), d);
  d.onStartObserving("onCalendarChanged", [this] { observe(); });
  d.onStopObserving("onCalendarChanged", [this] { stopObserving(); });
  declared
      .implement("authorizationStatus",
                 [] { return services::calendar_records::statusText(calendar::EventStore::authorizationStatus()); })
      .implement("requestAccess", [this](modules::Promise promise) { requestAccess(promise); })
      .implement("calendars", [this] { return calendars(); })
      .implement("events", [this](double start, double end, std::vector<std::string> ids) { return events(start, end, ids); });
  declared.finish();
  return d;
}
