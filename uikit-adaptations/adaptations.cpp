/*
 * Installs all of the program's view-layer adaptations in one call, one install step per
 * adaptation, with the plain-paste field editor's class made before the field editor adaptation is
 * installed.
 */
#include "uikit-adaptations/adaptations.h"

#include "uikit-adaptations/border_images.h"
#include "uikit-adaptations/clipped_subviews.h"
#include "uikit-adaptations/command_keys.h"
#include "uikit-adaptations/field_editor.h"
#include "uikit-adaptations/field_lift.h"
#include "uikit-adaptations/field_restyle.h"
#include "uikit-adaptations/glide.h"
#include "uikit-adaptations/hit_testing.h"
#include "uikit-adaptations/hover_engine.h"
#include "uikit-adaptations/image_reload.h"
#include "uikit-adaptations/plain_paste_editor.h"
#include "uikit-adaptations/selection_look.h"
#include "uikit-adaptations/selection_look_multiline.h"
#include "uikit-adaptations/text_lift.h"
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
  // Comes after the editor class above has been made, so that class already exists when this
  // adaptation installs.
  field_editor::install();
  selection_look::install();
  selection_look::installMultiline();
  field_restyle::install();
  field_lift::install();
  command_keys::install();
  text_lift::install();
  image_reload::install();
  // Guarded by its own one-time static, so calling InstallAdaptations again, as each test's SetUp
  // does, leaves its replaced methods as they are.
  border_images::install();
}

}  // namespace uikit
