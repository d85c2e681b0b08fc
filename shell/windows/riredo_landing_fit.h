// Keeps a newly placed Riredo window fitted to the usable area of a display, refitting it after
// every change of Space, until the user moves or resizes it or the displays change.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/appkit/window.h"

class RiredoLandingFit : public std::enable_shared_from_this<RiredoLandingFit> {
 public:
  using WindowSource = std::function<appkit::WindowRef()>;
  using Apply = std::function<void(const appkit::WindowRef&, const appkit::NSRect&)>;
  RiredoLandingFit(WindowSource currentWindow, Apply apply, std::optional<appkit::NSSize> wanted,
                   std::optional<appkit::NSRect> placed);
  ~RiredoLandingFit();

  void start();
  void fit();
  void stop();
  bool isStopped() const { return stopped_; }

 private:
  WindowSource currentWindow_;
  Apply apply_;
  std::optional<appkit::NSSize> wanted_;
  std::optional<appkit::NSRect> placed_;
  struct Observation {
    bool workspace;
    uint64_t token;
  };
  std::vector<Observation> observers_;
  bool stopped_ = false;
};
