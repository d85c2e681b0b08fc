// The application's Dock tile: a badge, an optional content view and a count of redraws.
#pragma once

#include <string>

#include "platform/appkit/view.h"

namespace appkit {

class NSDockTile {
 public:
  std::string badgeLabel;
  bool showsApplicationBadge = true;
  ViewRef contentView;
  NSSize size() const { return NSSize{128, 128}; }
  void display() { ++displays_; }
  int displayCount() const { return displays_; }

 private:
  int displays_ = 0;
};

}  // namespace appkit
