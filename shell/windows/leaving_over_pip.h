// Whether the browser hands activation straight back to the app the user just left for, when it
// is reactivated within a second while only a picture-in-picture window of it shows, so that the
// floating video doesn't take the user's focus away from that app.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"

class LeavingOverPiP {
 public:
  LeavingOverPiP();
  ~LeavingOverPiP();
  // Decides; when true it has handed activation back and told the UI ("pipActivationHandBack").
  bool givesFocusBack();

 private:
  void appDidResignActive();
  double sinceResigned() const;
  std::optional<foundation::Clock::TimePoint> resignedActiveAt_;
  std::optional<foundation::Clock::TimePoint> gaveFocusBackAt_;
  std::weak_ptr<appkit::NSRunningApplication> appLeftFor_;
  bool commandHeldSinceLeaving_ = false;
  std::optional<foundation::Timer> commandWatch_;
  std::shared_ptr<bool> alive_;
  uint64_t resignObserver_ = 0, activateObserver_ = 0;
};
