// A string's font as the UI styles text ("fontSize", default 14; "fontFamily", default the system
// font; "fontWeight", "normal", "bold" or 100 to 900, as text or a number), shared by the Text and
// the text inputs. Unset parts come from the enclosing Text, or the defaults.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/font.h"
#include "platform/modules/module_definition.h"

namespace modules {

struct TextStyle {
  std::optional<double> fontSize;
  std::optional<std::string> fontFamily;
  std::optional<int> fontWeight;
  TextStyle inheriting(const TextStyle& outer) const;
  appkit::FontRef font() const;
};

// The UI's values: a size above 0, a weight from 100 to 900; none for anything else.
std::optional<double> fontSizeFrom(const std::optional<double>& size);
std::optional<int> fontWeightFrom(const velto::Value& weight);

// The three font props on a view whose `style` is a TextStyle.
template <typename V>
void addFontProps(ViewBuilder<V>& v) {
  v.prop("fontSize", [](V& view, std::optional<double> size) { view.style.fontSize = fontSizeFrom(size); });
  v.prop("fontFamily", [](V& view, std::optional<std::string> family) {
    view.style.fontFamily = family && !family->empty() ? family : std::nullopt;
  });
  v.prop("fontWeight", [](V& view, velto::Value weight) { view.style.fontWeight = fontWeightFrom(weight); });
}

}  // namespace modules
