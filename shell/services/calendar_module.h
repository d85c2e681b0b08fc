// The module the UI knows as "VeltoCalendar": read access to the user's calendars and events
// (platform/calendar): the access status, the request for full access, the event calendars, the
// events of a time range as flat records, and "onCalendarChanged" when the store changes. It
// writes nothing. The machine has no calendar service, so here it answers as a system without
// calendar access ("restricted", a refused request, empty lists) until a store is filled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/calendar/event_store.h"
#include "platform/modules/module.h"

namespace services::calendar_records {
std::string statusText(calendar::AuthorizationStatus status);
// "#RRGGBB" in sRGB, "#8E8E93" for a missing colour or one that can't be converted.
std::string hexColor(const std::optional<calendar::Color>& color);
velto::Value::Object calendarRecord(const calendar::Calendar& c);
velto::Value::Object eventRecord(const calendar::Event& e, const std::optional<calendar::Calendar>& c);
}  // namespace services::calendar_records

class CalendarModule : public modules::Module {
 public:
  CalendarModule();
  ~CalendarModule() override;
  modules::ModuleDefinition definition() override;

 private:
  void observe();
  void stopObserving();
  void requestAccess(modules::Promise promise);
  std::vector<velto::Value::Object> calendars() const;
  std::vector<velto::Value::Object> events(double start, double end, const std::vector<std::string>& ids) const;

  std::shared_ptr<calendar::EventStore> store_;
  std::optional<uint64_t> observer_;
};
