#include "platform/glib/main_context.h"

#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace glib {
namespace {

bool driven = false;

// One pass over the default context: prepare, poll its descriptors together with the run loop's
// wake descriptor for at most `maxWait`, dispatch what is ready.
bool pump(foundation::RunLoop::Duration maxWait) {
  GMainContext* context = g_main_context_default();
  // Another loop of GLib's on this thread (a nested GTK wait) is running it: nothing to do here.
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
    const GPollFD& fd = fds[static_cast<size_t>(i)];
    polled[static_cast<size_t>(i)] = {fd.fd, static_cast<short>(fd.events), 0};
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
  for (gint i = 0; i < count; ++i) {
    fds[static_cast<size_t>(i)].revents = static_cast<gushort>(polled[static_cast<size_t>(i)].revents);
  }
  bool ready = g_main_context_check(context, priority, fds.data(), count);
  if (ready) g_main_context_dispatch(context);
  g_main_context_release(context);
  return ready;
}

}  // namespace

void driveDefaultContext() {
  dispatch::assertMainThread("glib::driveDefaultContext");
  if (driven) return;
  foundation::RunLoop::main().setForeignPump(pump);
  driven = true;
}

bool isDefaultContextDriven() { return driven; }

}  // namespace glib
