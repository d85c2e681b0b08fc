#include "shell/neighbours/app_services.h"

namespace NotificationHub {
void flushPending() {}
}  // namespace NotificationHub

namespace BangListFetch {
void start(const std::optional<std::string>&, std::function<void(Result)> done) { done(Failure{"no response"}); }
}  // namespace BangListFetch

namespace MainMenu {
appkit::MenuRef dockMenu() { return nullptr; }
}  // namespace MainMenu
