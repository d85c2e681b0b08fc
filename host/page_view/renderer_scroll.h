// What the page's renderer acknowledged of the current two-finger gesture over one engine page
// view, so the swipe tracker can wait for the renderer and refuse a swipe the page used itself.
// One record per page view that takes swipes, attached to it; one observer for the process
// receives the engine's answers.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/appkit/view.h"
#include "platform/engine/page_view.h"

class VeltoRendererScroll {
 public:
  // 0 new, 1 reset (waiting for the begin), 2 begin acknowledged, 3 first update not consumed,
  // 4 first update consumed by the page.
  int32_t scroll = 0;
  bool overscrolled = false;
  bool overscrollAllowed = false;

  void reset() {
    scroll = 1;
    overscrolled = false;
    overscrollAllowed = false;
  }
  // kind 0 is the gesture's begin, any other value an update; only the first update counts.
  void acked(int64_t kind, bool consumed) {
    if (scroll == 1 && kind == 0) {
      scroll = 2;
    } else if (scroll == 2 && kind != 0) {
      scroll = consumed ? 4 : 3;
    }
  }
  void overscrolledAllowingHorizontal(bool allowed) {
    overscrolled = true;
    overscrollAllowed = allowed;
  }
};

namespace velto_swipe {

// The view itself or its nearest ancestor that is an engine page view.
std::shared_ptr<engine::ZozuvIzirPageView> PageViewOf(const appkit::ViewRef& view);
// Registers the process's scroll observer once, then answers the record of the page view under
// `view` when the engine lets the app take its swipes (made on first use); none otherwise.
std::shared_ptr<VeltoRendererScroll> RendererScrollFor(const appkit::ViewRef& view);
// The record a page view has, without making one.
std::shared_ptr<VeltoRendererScroll> ExistingRendererScroll(const std::shared_ptr<engine::ZozuvIzirPageView>& page);

}  // namespace velto_swipe
