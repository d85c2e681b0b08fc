// The content blocker as the rest of the program reads and changes it: whether blocking is on,
// the filter lists, the sites where it is paused, the user's own filters and the page elements
// the user hid. Settings live in the personal profile and are copied to the others after each
// change; hidden elements belong to each profile. Main thread; every answer comes on it. After a
// change "VeltoContentBlockerDidChange" is posted with what changed, and the UI gets a
// "contentBlocker.changed" event with fresh statistics.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

class VeltoContentBlocker {
 public:
  using Done = std::function<void(std::optional<std::string> error)>;
  using Answer = std::function<void(velto::Value value, std::optional<std::string> error)>;

  static constexpr const char* kDidChangeNotification = "VeltoContentBlockerDidChange";

  // {"enabled", "version", "lists", "allowedHosts", "stats"}; never fails (stats say why).
  static void state(std::function<void(velto::Value::Object state)> completion);
  static void setEnabled(bool on, Done completion);
  static void setList(const std::string& id, bool on, Done completion);
  // {"id", "custom", "existed", "filters", "failed"}.
  static void addList(const std::string& address, Answer completion);
  static void removeList(const std::string& id, Done completion);
  static void isAllowedOnHost(const std::string& host, std::function<void(bool allowed, std::optional<std::string>)> completion);
  static void setAllowed(bool allowed, const std::string& host, Done completion);
  static void removeAllowedHost(const std::string& host,
                                std::function<void(bool removed, bool partial, std::optional<std::string>)> completion);
  // {"content", "enabled", "trusted"}.
  static void userFilters(Answer completion);
  static void hiddenElementsInProfile(const std::string& profile, Answer completion);
  static void hideElements(const std::vector<std::string>& rules, const std::string& profile, Done completion);
  static void restoreElements(const std::vector<std::string>& rules, const std::string& profile, Done completion);

  // Test hooks: the next operation's first message fails; the next profile load waits.
  static void devFailNextMessage();
  static void devDelayNextLoad(double milliseconds);
};
