// How the UI (and through it the command-line tool) sees and operates native menus with no one at
// the screen: the page context menus a background instance captures instead of showing
// (OpenSurfaces), the menu bar described as rows with stable references (MenuCatalog), and one
// plain application action of the menu bar performed by reference in a named window after a
// fixed series of checks (MenuBarAction). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/menu.h"
#include "platform/foundation/clock.h"

namespace menus::testing {
void reset();
}

class OpenSurfaces {
 public:
  struct Problem : std::runtime_error {
    enum class Kind { missing, refused };
    Problem(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind kind;
  };
  struct Captured {
    std::string link;
    velto::Value::Array items;
  };
  struct Tracked {
    std::string id;
    std::string kind = "page";
    Captured captured;
    std::optional<std::string> tab;
    std::optional<std::string> window;
    foundation::Clock::TimePoint openedAt;
    // Seconds since 1970 when it was tracked.
    double openedAtEpoch = 0;
  };

  static OpenSurfaces& shared();

  std::function<void(const std::string& type, const velto::Value::Object& data)> send;

  void start();
  bool capturesPageMenus() const { return captures_; }
  void setCapturesPageMenus(bool on);
  velto::Value::Array list();
  const Tracked& find(const std::string& id);
  void dismiss(const std::string& id);
  // Drops every open surface.
  void dropCaptured();
  // Tracks a captured page menu (what the page view posts).
  void track(const velto::Value& posted);
  static std::string ref(const appkit::MenuItemRef& item);

 private:
  friend void menus::testing::reset();
  void drop(const std::function<bool(const Tracked&)>& which);
  void dropExpired();
  velto::Value::Object record(const Tracked& t) const;

  bool captures_ = false;
  std::vector<Tracked> open_;
  int64_t next_ = 0;
  std::vector<uint64_t> observers_;
};

namespace MenuCatalog {
enum class Target { none, menuTarget, other };
struct Action {
  std::string action;
  std::string title;
  Target target = Target::none;
};
void capture(const appkit::MenuRef& menu, const std::vector<appkit::MenuRef>& dynamic,
             const std::vector<appkit::MenuRef>& growing);
const velto::Value::Array& rows();
std::optional<Action> action(const std::string& ref);
}  // namespace MenuCatalog

namespace MenuBarAction {
const std::set<std::string>& allowedActions();
const std::set<std::string>& appWideActions();
// Sends the item's action and answers its title; throws OpenSurfaces::Problem.
std::string perform(const std::string& ref, const std::string& windowId);
inline constexpr const char* kPrivateWindowOpen =
    "A private window is open, so the velto command doesn't use the menu bar until it closes.";
}  // namespace MenuBarAction
