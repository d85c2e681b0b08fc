// The view modules of the native views the UI places by name ("Velto" and a word). Each gives the
// UI one view with its props and events (and, for a few, functions); each definition lives beside
// its view's class.
#pragma once

#include "platform/modules/module.h"

namespace views {

#define VELTO_VIEW_MODULE(Name)                          \
  class Name : public modules::Module {                  \
   public:                                               \
    modules::ModuleDefinition definition() override;     \
  }

VELTO_VIEW_MODULE(ActivitySpinnerModule);   // "VeltoActivitySpinner"
VELTO_VIEW_MODULE(BreatheModule);           // "VeltoBreathe"
VELTO_VIEW_MODULE(ContextMenuAreaModule);   // "VeltoContextMenuArea"
VELTO_VIEW_MODULE(FileDragModule);          // "VeltoFileDrag"
VELTO_VIEW_MODULE(FileDropModule);          // "VeltoFileDrop"
VELTO_VIEW_MODULE(FadeLabelModule);         // "VeltoFadeLabel"
VELTO_VIEW_MODULE(EdgeFadeMaskModule);      // "VeltoEdgeFadeMask"
VELTO_VIEW_MODULE(SymbolModule);            // "VeltoSymbol"
VELTO_VIEW_MODULE(FolderIconModule);        // "VeltoFolderIcon"
VELTO_VIEW_MODULE(SurfaceModule);           // "VeltoSurface"
VELTO_VIEW_MODULE(GlassEffectModule);       // "VeltoGlassEffect"
VELTO_VIEW_MODULE(GlassGroupModule);        // "VeltoGlassGroup"
VELTO_VIEW_MODULE(PopoverBubbleModule);     // "VeltoPopoverBubble"
VELTO_VIEW_MODULE(VisualEffectModule);      // "VeltoVisualEffect"
VELTO_VIEW_MODULE(MagnifyAreaModule);       // "VeltoMagnifyArea"
VELTO_VIEW_MODULE(OutsidePressAreaModule);  // "VeltoOutsidePressArea"
VELTO_VIEW_MODULE(WheelAreaModule);         // "VeltoWheelArea"
VELTO_VIEW_MODULE(WindowProfileModule);     // "VeltoWindowProfile"

#undef VELTO_VIEW_MODULE

}  // namespace views
