// What a pager needs of each area that shows it (the swipe area, or a test's stand-in): the
// window it is in, its widths for the drag arithmetic and its two event senders.
#pragma once

#include "base/value.h"
#include "platform/appkit/window.h"

class PagerArea {
 public:
  virtual ~PagerArea() = default;
  virtual appkit::WindowRef pagerWindow() const = 0;
  virtual double pagerBoundsWidth() const = 0;
  // The page width the UI configured for this area; 0 means its bounds width.
  virtual double pagerWidth() const = 0;
  virtual void sendPagerPosition(const velto::Value& event) = 0;
  virtual void sendPagerState(const velto::Value& event) = 0;
};
