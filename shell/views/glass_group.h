// A container around glass views whose glass the system would draw together in one glass
// container, so that neighbouring shapes blend. Linux has no glass container
// (`LiquidGlass::groups()` answers no), so a group has none and behaves as a plain view: its
// members find no group and draw their own glass. "strength" is kept.
#pragma once

#include <memory>

#include "platform/appkit/view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class GlassGroup : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit GlassGroup(std::shared_ptr<modules::AppContext> context);

  // The system glass container; always none here.
  appkit::ViewRef container;
  double strength = 1;

  void setStrength(std::optional<double> value);
};

}  // namespace views
