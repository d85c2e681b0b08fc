/*
 * Holds one process-wide RecordingHost under a lock. install() replaces it, and current() returns
 * a copy in which every unset callback gets a default.
 */
#include "shell/reports/recording_host.h"

#include <mutex>

namespace reports {

namespace {
std::mutex gLock;
RecordingHost gInstalled;
}  // namespace

void RecordingHost::install(RecordingHost host) {
  std::lock_guard guard(gLock);
  gInstalled = std::move(host);
}

RecordingHost RecordingHost::current() {
  RecordingHost n;
  {
    std::lock_guard guard(gLock);
    // The copy is made under the lock and filled outside it, so defaults never enter the installed
    // value.
    n = gInstalled;
  }
  if (!n.showsPage) n.showsPage = [](const appkit::ViewRef&) { return false; };
  // The default answers at once, on the calling thread, with no picture.
  if (!n.copyPicture) n.copyPicture = [](const appkit::ViewRef&, PictureDone done) { done(nullptr); };
  if (!n.copyPictureOfWindow) n.copyPictureOfWindow = [](const appkit::WindowRef&, PictureDone done) { done(nullptr); };
  if (!n.pictureInPictureWindows)
    n.pictureInPictureWindows = [](const appkit::WindowRef&) { return std::vector<appkit::WindowRef>{}; };
  if (!n.cornerRadius)
    n.cornerRadius = [](const appkit::WindowRef& window) {
      auto content = window ? window->contentView() : nullptr;
      // The radius is 0 when there is no window, content view or layer.
      return content && content->layer() ? content->layer()->cornerRadius : 0.0;
    };
  if (!n.controls) n.controls = [](const appkit::WindowRef&) { return appkit::ViewRef{}; };
  // A window whose profile can't be told is recorded as private.
  if (!n.windowIsPrivate) n.windowIsPrivate = [](const appkit::WindowRef&) { return true; };
  return n;
}

}  // namespace reports
