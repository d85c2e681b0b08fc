// The small capsule shown at the top centre of a window while it is recorded for a report: a red
// dot, "Recording" with the elapsed time, and a Stop button. A borderless panel that never
// becomes key or main, attached to the recorded window as a child so it follows it; the recorder
// leaves it out of the video.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/window.h"

class RecordingPill {
 public:
  RecordingPill(const appkit::WindowRef& over, std::function<void()> onStop);
  ~RecordingPill();
  RecordingPill(const RecordingPill&) = delete;
  RecordingPill& operator=(const RecordingPill&) = delete;

  void show();
  void update(double seconds);
  const appkit::WindowRef& panel() const { return panel_; }
  int seconds() const { return seconds_; }
  // "m:ss" of whole seconds.
  static std::string timeText(int seconds);
  // The pill's picture as PNG at the path and its geometry (test probes); none when it can't be
  // drawn or written.
  std::optional<std::map<std::string, double>> snapshot(const std::string& path) const;
  // The size the pill's content asks for, in points.
  appkit::NSSize fittingSize() const;

 private:
  void place();
  void redraw();
  int seconds_ = 0;
  appkit::WindowRef panel_;
  std::weak_ptr<appkit::NSWindow> parent_;
  std::shared_ptr<appkit::NSButton> stop_;
  runtime::Id stopTarget_;
  std::function<void()> onStop_;
  uint64_t moveObserver_ = 0, resizeObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
