// The UI's lever for the page profile a window shows: an invisible view given the profile, the
// neighbouring profiles to prepare ahead and the current selection. Once per pass of the main run
// loop (just before it waits) it switches the window to a changed profile, wakes the page views
// beside the shown one when the profile or the selection changed, and prepares changed
// neighbours; "onSwapped" reports how long a switch took once its page showed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class WindowProfileView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit WindowProfileView(std::shared_ptr<modules::AppContext> context);
  ~WindowProfileView() override;

  std::string profile;
  std::vector<std::string> neighbours;
  std::string selection;
  int64_t switchId = 0;
  modules::EventDispatcher onSwapped{this, "onSwapped"};
  struct Applied {
    std::string profile;
    std::vector<std::string> neighbours;
    std::string selection;
  };
  std::optional<Applied> applied;
  std::optional<foundation::RunLoop::ObserverID> observer;

  void scheduleSwap();
  void apply();
};

}  // namespace views
