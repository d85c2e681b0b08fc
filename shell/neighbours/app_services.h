// The least the shell needs of app services and of menus until they are built: the notification
// hub (keeps no answers, so has none to deliver), the bang-list download (not built: every start
// fails with "no response") and the Dock menu (none).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"
#include "platform/appkit/application.h"

namespace NotificationHub {
void flushPending();
}

namespace BangListFetch {
// Success: {"status", "etag", "contentType", "body", "bytes"}; failure: the error's description.
struct Failure {
  std::string description;
};
using Result = std::variant<velto::Value::Object, Failure>;
void start(const std::optional<std::string>& etag, std::function<void(Result)> done);
}  // namespace BangListFetch

namespace MainMenu {
appkit::MenuRef dockMenu();
}
