// The module the UI knows as "VeltoDockSelection": which look suits an icon (`iconTheme`: a
// single-colour "template" with its colours, or a many-coloured "blur", whose blurred copy and
// glow it caches ahead for the view) and an icon's accent colour (`iconAccent`), both off the
// main thread. Its view, DockSelection (dock_selection.h), is the tile, ring or glass plate the UI
// places behind an icon.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/modules/module.h"

class DockSelectionModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

  static std::optional<velto::Value::Object> iconTheme(const std::optional<std::string>& uri,
                                                        const std::optional<std::string>& emoji);
  static std::optional<std::string> iconAccent(const std::string& uri);
};
