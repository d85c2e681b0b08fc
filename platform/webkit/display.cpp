#include "platform/webkit/display.h"

#include <gtk/gtk.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace webkit {
namespace {

bool opened = false;

// One pass over GLib's default context: prepare, poll its descriptors together with the run
// loop's wake descriptor for at most `maxWait`, dispatch what is ready.
bool pumpGLib(foundation::RunLoop::Duration maxWait) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  static std::vector<GPollFD> fds(16);
  gint timeout = -1;
  gint count;
  while ((count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
         static_cast<gint>(fds.size())) {
    fds.resize(static_cast<size_t>(count));
  }
  std::vector<struct pollfd> polled(static_cast<size_t>(count) + 1);
  for (gint i = 0; i < count; ++i) {
    polled[static_cast<size_t>(i)] = {fds[static_cast<size_t>(i)].fd, static_cast<short>(fds[static_cast<size_t>(i)].events), 0};
  }
  polled[static_cast<size_t>(count)] = {foundation::RunLoop::main().wakeDescriptor(), POLLIN, 0};
  using namespace std::chrono;
  int64_t waitMs = maxWait == foundation::RunLoop::Duration::max()
                       ? -1
                       : duration_cast<milliseconds>(maxWait + microseconds(999)).count();
  if (timeout >= 0) waitMs = waitMs < 0 ? timeout : std::min<int64_t>(waitMs, timeout);
  // A long wait is cut so that a stuck context never blocks the loop for long.
  if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
  ::poll(polled.data(), polled.size(), static_cast<int>(waitMs));
  for (gint i = 0; i < count; ++i) fds[static_cast<size_t>(i)].revents = static_cast<gushort>(polled[static_cast<size_t>(i)].revents);
  bool ready = g_main_context_check(context, priority, fds.data(), count);
  if (ready) g_main_context_dispatch(context);
  g_main_context_release(context);
  return ready;
}

}  // namespace

std::optional<std::string> Display::open() {
  dispatch::assertMainThread("webkit::Display::open");
  if (opened) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return std::string("no display: DISPLAY is not set (run under Xvfb, e.g. scripts/with-display)");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("no display: the X server at DISPLAY=") + display + " refused the connection";
  }
  foundation::RunLoop::main().setForeignPump(pumpGLib);
  opened = true;
  return std::nullopt;
}

bool Display::isOpen() { return opened; }

}  // namespace webkit
