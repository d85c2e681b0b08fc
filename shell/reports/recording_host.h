// What the recorder asks of the engine page view and picture-in-picture, installed by the host
// (host/module_list.cpp): whether a page view shows its page, pictures of pages and of
// engine-drawn windows, a window's picture-in-picture windows, their corner radius and controls,
// and whether a window shows a private profile. Left uninstalled (the recorder's own tests) no
// page is pictured, no picture-in-picture window exists and every window counts as private.
#pragma once

#include <functional>
#include <vector>

#include "platform/appkit/image.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace reports {

struct RecordingHost {
  using PictureDone = std::function<void(appkit::CGImageRef picture)>;
  // A page view (a "VeltoWebView") shows its page now.
  std::function<bool(const appkit::ViewRef& pageView)> showsPage;
  // A picture of the page view's page, answered later on any thread (or at once with none).
  std::function<void(const appkit::ViewRef& pageView, PictureDone done)> copyPicture;
  // A picture of an engine-drawn window, answered later on any thread.
  std::function<void(const appkit::WindowRef& window, PictureDone done)> copyPictureOfWindow;
  std::function<std::vector<appkit::WindowRef>(const appkit::WindowRef& window)> pictureInPictureWindows;
  std::function<double(const appkit::WindowRef& window)> cornerRadius;
  std::function<appkit::ViewRef(const appkit::WindowRef& window)> controls;
  std::function<bool(const appkit::WindowRef& window)> windowIsPrivate;

  static void install(RecordingHost host);
  // What was installed, each missing answer filled with its default.
  static RecordingHost current();
};

}  // namespace reports
