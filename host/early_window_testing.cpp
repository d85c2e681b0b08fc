#include "host/early_window_testing.h"

#include "host/early_window.h"
#include "host/early_window_veils.h"
#include "host/launch_layouts.h"

namespace velto_early_window::testing {

void Reset() {
  Writer().sync([] {});
  if (gPrefetch) gPrefetch->wait();
  // Forgetting what a test left asks for no memory trim that would land in the next test.
  gTrimScheduled = true;
  for (const auto& record : std::vector<EarlyShownRef>(Shown())) Forget(record);
  Shown().clear();
  Dismissed().clear();
  Veils().clear();
  Watched().clear();
  gDirectory.clear();
  gLayoutPath.reset();
  gLaunchFilesSettled = false;
  gLayouts.reset();
  gScheduled.reset();
  gRecordQueued = false;
  gLaunchURL.clear();
  gPictureCurrent = false;
  gTrimScheduled = false;
  gPrefetch.reset();
  gPrefetchedWindow.clear();
  std::lock_guard<std::mutex> hold(PrefetchLock());
  gPrefetched.reset();
  gPrefetchDiscarded = false;
}

}  // namespace velto_early_window::testing
