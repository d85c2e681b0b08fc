// What the notification service adapter shares with its test hooks.
#pragma once

#include <mutex>
#include <string>

namespace notifications::detail {

inline constexpr const char* kServiceName = "org.freedesktop.Notifications";

struct ServiceTarget {
  std::mutex lock;
  std::string name = kServiceName;
};
ServiceTarget& serviceTarget();

}  // namespace notifications::detail
