// The calendar store's one process-wide state, shared with its test hooks.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar/event_store.h"

namespace calendar::detail {

inline constexpr const char* kNoService = "No calendar service is available on this system.";

struct Store {
  std::mutex lock;
  AuthorizationStatus status = AuthorizationStatus::restricted;
  bool grants = false;
  std::optional<std::string> refusal = kNoService;
  std::vector<Calendar> calendars;
  std::vector<Event> events;
};

Store& store();

}  // namespace calendar::detail
