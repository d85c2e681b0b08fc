/*
 * Exercises CalendarModule through a UIRuntime under virtual time, with calendar::testing
 * supplying authorization, calendars, events, change notifications and answers to access requests.
 * call() starts an asynchronous module function and runs the loop until its promise settles, then
 * returns the settled value. events() asks for everything in a very wide range. SetUp and TearDown
 * reset the fake store around each test and count "onCalendarChanged" deliveries in changes.
 */
#include "shell/services/calendar_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "base/log.h"
#include "platform/calendar/calendar_testing.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;
namespace ct = calendar::testing;

// Each calendar is titled "Title " plus its id and has a calDAV source named "Me"; without a
// colour given it maps to the fallback.
calendar::Calendar cal(std::string id, std::optional<calendar::Color> color = std::nullopt) {
  calendar::Calendar c;
  c.identifier = id;
  c.title = "Title " + id;
  c.color = color;
  c.source = calendar::Source{"Me", calendar::SourceType::calDAV};
  return c;
}

// Events last one hour: end is start plus 3600 seconds.
calendar::Event event(std::string id, std::string calendarId, double start) {
  calendar::Event e;
  e.calendarItemIdentifier = id;
  e.calendarIdentifier = calendarId;
  e.startSeconds = start;
  e.endSeconds = start + 3600;
  return e;
}

class CalendarModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ct::reset();
    // Only the event name is checked; the module name and payload are ignored.
    runtime.setEventSink([this](const std::string&, const std::string& name, const Value&) {
      if (name == "onCalendarChanged") ++changes;
    });
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    // Running the loop to idle after stopping lets callbacks already posted finish before the fake
    // store is reset.
    loop().runUntilIdle();
    ct::reset();
    VirtualTimeTest::TearDown();
  }
  Value call(const char* function, Value::Array args = {}) {
    // A deque keeps references to earlier outcomes valid when later calls append, so each
    // promise's outcome lives until the test ends.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoCalendar", function, args, o.promise());
    // If the promise has not settled within ten seconds the test fails, and the call yields a null
    // Value.
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10))) << function;
    return o.settlement ? o.settlement->value : Value();
  }
  // A range of ±1e13 ms covers every event used here.
  Value events(Value::Array ids) { return call("events", {Value(-1e13), Value(1e13), Value(std::move(ids))}); }

  modules::UIRuntime runtime{{modules::ModuleClass::of<CalendarModule>("CalendarModule")}};
  std::deque<Outcome> outcomes;
  int changes = 0;
};

// With nothing configured the fake reports "restricted", so both lists stay empty although a
// calendar and an event exist. The refused request is logged with the service's error, and ms is 0
// because virtual time does not move while waiting.
TEST_F(CalendarModuleTest, WithoutACalendarServiceAccessIsRestrictedAndARequestIsRefusedAndLogged) {
  ct::setCalendars({cal("a")});
  ct::setEvents({event("e", "a", 0)});
  EXPECT_EQ(runtime.callSync("VeltoCalendar", "authorizationStatus", {}), Value("restricted"));
  EXPECT_EQ(call("calendars"), Value(Value::Array{}));
  EXPECT_EQ(events({}), Value(Value::Array{}));
  velto::log::Capture log;
  Value result = call("requestAccess");
  EXPECT_EQ(result, Value(Value::Object{{"granted", Value(false)},
                                        {"status", Value("restricted")},
                                        {"error", Value("No calendar service is available on this system.")},
                                        {"responsible", Value("unknown")},
                                        {"ms", Value(0)}}));
  EXPECT_THAT(log.lines(), ::testing::Contains(
                               "[calendar] full access not granted: asked in restricted, now restricted, responsible "
                               "unknown, error No calendar service is available on this system."));
  // writeOnly is still short of full access, so both lists stay empty.
  ct::setAuthorization(calendar::AuthorizationStatus::writeOnly);
  EXPECT_EQ(call("calendars"), Value(Value::Array{}));
  EXPECT_EQ(events({}), Value(Value::Array{}));
}

TEST_F(CalendarModuleTest, CalendarsAreFlatRecordsWithTheirColourAccountAndOwnership) {
  ct::setAuthorization(calendar::AuthorizationStatus::fullAccess);
  // Components 1.0, 0.5 and 0.0 round to FF, 80 and 00.
  auto plain = cal("plain", calendar::Color{1.0, 0.5, 0.0, 1});
  auto none = cal("none");
  none.source.reset();
  // The fifth field false makes the colour non-sRGB, hence the fallback; mobileMe has no text of
  // its own and shows as "other".
  auto foreign = cal("foreign", calendar::Color{0.2, 0.2, 0.2, 1, false});
  foreign.type = calendar::CalendarType::subscription;
  foreign.source = calendar::Source{"Feeds", calendar::SourceType::mobileMe};
  auto birthdays = cal("birthdays", calendar::Color{0, 0, 1, 1});
  birthdays.type = calendar::CalendarType::birthday;
  // 0.002 and 0.998 round to 01 and FE, and 0.5 rounds to 80.
  auto readOnly = cal("ro", calendar::Color{0.002, 0.998, 0.5, 1});
  readOnly.allowsContentModifications = false;
  ct::setCalendars({plain, none, foreign, birthdays, readOnly});
  Value list = call("calendars");
  ASSERT_EQ(list.asArray().size(), 5u);
  EXPECT_EQ(list.asArray()[0], Value(Value::Object{{"id", Value("plain")},
                                         {"title", Value("Title plain")},
                                         {"color", Value("#FF8000")},
                                         {"account", Value("Me")},
                                         {"accountType", Value("calDAV")},
                                         {"owned", Value(true)}}));
  // Rows follow the order given to setCalendars. The calendar without a source has an empty
  // account but is still owned. The subscription, birthday and read-only calendars are not owned.
  struct Row {
    const char* color;
    const char* account;
    const char* type;
    bool owned;
  } rows[] = {{"#FF8000", "Me", "calDAV", true},
              {"#8E8E93", "", "other", true},
              {"#8E8E93", "Feeds", "other", false},
              {"#0000FF", "Me", "calDAV", false},
              {"#01FE80", "Me", "calDAV", false}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.asArray()[i]["color"], Value(rows[i].color)) << i;
    EXPECT_EQ(list.asArray()[i]["account"], Value(rows[i].account)) << i;
    EXPECT_EQ(list.asArray()[i]["accountType"], Value(rows[i].type)) << i;
    EXPECT_EQ(list.asArray()[i]["owned"], Value(rows[i].owned)) << i;
  }
}

TEST_F(CalendarModuleTest, EventsComeFromTheChosenCalendarsAsFlatRecords) {
  ct::setAuthorization(calendar::AuthorizationStatus::fullAccess);
  ct::setCalendars({cal("a", calendar::Color{0, 1, 0, 1}), cal("b")});
  // Starting at -1.5 s gives a start of -1500 ms, an end of 3598500 ms and an occurrence truncated
  // to -1.
  auto full = event("e1", "a", -1.5);
  full.title = "Stand-up";
  full.location = "Room 1";
  full.notes = "bring notes";
  full.url = "https://127.0.0.1/meet";
  full.status = calendar::EventStatus::cancelled;
  // The organizer's url is not mailto, so its email is empty.
  full.organizer = calendar::Participant{"Boss", "https://127.0.0.1/boss", calendar::ParticipantStatus::accepted};
  // Of the five attendees, the room and the resource are dropped, leaving three. The current
  // user's decline marks the event declined, and delegated shows as pending.
  full.attendees = {
      {"Me", "mailto:me@example.org", calendar::ParticipantStatus::declined, calendar::ParticipantType::person, true},
      {std::nullopt, "mailto:x@example.org", calendar::ParticipantStatus::delegated},
      {"Room", "mailto:room@example.org", calendar::ParticipantStatus::accepted, calendar::ParticipantType::room},
      {"Beamer", "mailto:b@example.org", calendar::ParticipantStatus::accepted, calendar::ParticipantType::resource},
      {"T", "mailto:t@example.org", calendar::ParticipantStatus::tentative},
  };
  // e3 belongs to calendar "gone", which is not in the store, so only e1 and e2 come back.
  ct::setEvents({full, event("e2", "b", 7200.9), event("e3", "gone", 10)});

  Value all = events({});
  ASSERT_EQ(all.asArray().size(), 2u);
  Value e = all.asArray()[0];
  EXPECT_EQ(e["id"], Value("e1"));
  EXPECT_EQ(e["occurrence"], Value("e1@-1"));
  EXPECT_EQ(e["calendarId"], Value("a"));
  EXPECT_EQ(e["color"], Value("#00FF00"));
  EXPECT_EQ(e["title"], Value("Stand-up"));
  EXPECT_EQ(e["start"], Value(-1500.0));
  EXPECT_EQ(e["end"], Value(3598500.0));
  EXPECT_EQ(e["allDay"], Value(false));
  EXPECT_EQ(e["location"], Value("Room 1"));
  EXPECT_EQ(e["notes"], Value("bring notes"));
  EXPECT_EQ(e["url"], Value("https://127.0.0.1/meet"));
  EXPECT_EQ(e["cancelled"], Value(true));
  EXPECT_EQ(e["declined"], Value(true));
  EXPECT_EQ(e["organizer"], Value(Value::Object{{"name", Value("Boss")},
                                                {"email", Value("")},
                                                {"status", Value("accepted")},
                                                {"me", Value(false)}}));
  ASSERT_EQ(e["attendees"].asArray().size(), 3u);
  EXPECT_EQ(e["attendees"].asArray()[0]["email"], Value("me@example.org"));
  EXPECT_EQ(e["attendees"].asArray()[1], Value(Value::Object{{"name", Value("")},
                                                   {"email", Value("x@example.org")},
                                                   {"status", Value("pending")},
                                                   {"me", Value(false)}}));
  EXPECT_EQ(e["attendees"].asArray()[2]["status"], Value("tentative"));
  // e2 lies in calendar "b", which has no colour, so every field shows its default: the fallback
  // colour, empty texts, a null organizer and no attendees. 7200.9 s becomes 7200900 ms.
  EXPECT_EQ(all.asArray()[1], Value(Value::Object{{"id", Value("e2")},
                                        {"occurrence", Value("e2@7200")},
                                        {"calendarId", Value("b")},
                                        {"color", Value("#8E8E93")},
                                        {"title", Value("")},
                                        {"start", Value(7200900.0)},
                                        {"end", Value(10800900.0)},
                                        {"allDay", Value(false)},
                                        {"location", Value("")},
                                        {"notes", Value("")},
                                        {"url", Value("")},
                                        {"cancelled", Value(false)},
                                        {"declined", Value(false)},
                                        {"organizer", Value()},
                                        {"attendees", Value(Value::Array{})}}));

  // Filtering by "b" leaves only e2; an unknown id selects no calendar and therefore no events,
  // not all of them.
  EXPECT_EQ(events({Value("b")}).asArray().size(), 1u);
  EXPECT_EQ(events({Value("nothing")}), Value(Value::Array{}));
  // The range: only what overlaps it.
  EXPECT_EQ(call("events", {Value(7200900.0 + 3600000.0), Value(2e7), Value(Value::Array{})}), Value(Value::Array{}));
  // The previous range starts exactly at e2's end, 7200900 + 3600000 ms, and returns nothing; 0 to
  // 1 ms overlaps only e1, which runs from -1500 ms.
  EXPECT_EQ(call("events", {Value(0.0), Value(1.0), Value(Value::Array{})}).asArray().size(), 1u);
}

// A change before any listener is not delivered. Adding a listener starts observation, a change
// after a grant counts once, and removing the listeners stops delivery.
TEST_F(CalendarModuleTest, ChangesReachTheUIWhileItObservesAndAGrantMovesTheObservation) {
  ct::postChange();
  loop().runUntilIdle();
  EXPECT_EQ(changes, 0);
  runtime.addListener("VeltoCalendar", "onCalendarChanged");
  loop().runUntilIdle();
  ct::postChange();
  loop().runUntilIdle();
  EXPECT_EQ(changes, 1);

  // The fake answers the next access request with a grant and no error.
  ct::answerRequests(true, std::nullopt);
  Value result = call("requestAccess");
  EXPECT_EQ(result["granted"], Value(true));
  EXPECT_EQ(result["status"], Value("fullAccess"));
  EXPECT_EQ(result["error"], Value());
  ct::postChange();
  loop().runUntilIdle();
  EXPECT_EQ(changes, 2);  // one observation, on the new store

  runtime.removeListeners("VeltoCalendar", "onCalendarChanged");
  loop().runUntilIdle();
  ct::postChange();
  loop().runUntilIdle();
  EXPECT_EQ(changes, 2);
}

}  // namespace
