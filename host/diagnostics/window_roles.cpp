/*
 * Keeps the hidden-page-window test as one process-wide function, and reads Uptime from
 * foundation::Clock.
 */
#include "host/diagnostics/window_roles.h"

#include <chrono>

#include "platform/foundation/clock.h"

namespace velto_host::diagnostics {
namespace {
std::function<bool(const appkit::WindowRef&)>& HiddenPageTest() {
  static auto* test = new std::function<bool(const appkit::WindowRef&)>();
  return *test;
}
}  // namespace

void SetHiddenPageWindowTest(std::function<bool(const appkit::WindowRef&)> test) { HiddenPageTest() = std::move(test); }

bool IsHiddenPageWindow(const appkit::WindowRef& window) {
  // False for a null window and while no test is registered.
  return window && HiddenPageTest() && HiddenPageTest()(window);
}

double Uptime() {
  // Seconds since the clock's epoch, as a double.
  return std::chrono::duration<double>(foundation::Clock::now().time_since_epoch()).count();
}

}  // namespace velto_host::diagnostics
