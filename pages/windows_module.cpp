// VeltoWindows: the engine's browser windows for diagnostics, and window automation for tests.
#include "host/windows/chrome_window_host.h"
#include "host/velto_host.h"
#include "pages/module_calls.h"
#include "platform/appkit/window.h"

namespace pages::module_calls {

Calls windows() {
  return {
      {"list", [](const auto&, const CallReply& reply) { reply.ok(velto::Value(VeltoHost::chromeWindows())); }},
      {"dev",
       [](const auto& args, const CallReply& reply) {
         auto action = args->template required<std::string>("action");
         int64_t number = args->template required<int64_t>("window");
         // No window with that number (or one the action answers nothing for) answers the empty
         // text, never a rejection.
         appkit::WindowRef window = appkit::NSWindow::withNumber(static_cast<long>(number));
         std::optional<std::string> answer;
         if (window) answer = VeltoChromeWindowHost::devAction(action, window);
         reply.ok(velto::Value(answer.value_or("")));
       }},
  };
}

}  // namespace pages::module_calls
