#include "uikit-adaptations/adaptations.h"

#include "uikit-adaptations/clipped_subviews.h"
#include "uikit-adaptations/command_keys.h"
#include "uikit-adaptations/field_editor.h"
#include "uikit-adaptations/field_lift.h"
#include "uikit-adaptations/field_restyle.h"
#include "uikit-adaptations/glide.h"
#include "uikit-adaptations/hit_testing.h"
#include "uikit-adaptations/hover_engine.h"
#include "uikit-adaptations/plain_paste_editor.h"
#include "uikit-adaptations/selection_look.h"
#include "uikit-adaptations/touch_release.h"

namespace uikit {

void InstallAdaptations() {
  hover::install();
  clipped_subviews::install();
  touch_release::install();
  glide::install();
  hit_testing::install();
  // The field editor's class is known by name from the start.
  paste::PlainPasteFieldEditor::runtimeClass();
  field_editor::install();
  selection_look::install();
  field_restyle::install();
  field_lift::install();
  command_keys::install();
}

}  // namespace uikit
