// The props the UI gives the framework's own views (Text, nested Text, Image, the single- and
// multi-line inputs) and its layout animation config: any JSON object, {"view": the view's name,
// "props": {...}, "width", "height", "layoutAnimation": {...}}. Whatever the values, a prop
// refused changes nothing else, the view lays its text out or picks an image source, the Image
// loads none of its own making, fonts keep a size above 0 and a weight from 100 to 900, and the
// animation's timings stay finite.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "platform/modules/layout_animation.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/multiline_text_input.h"
#include "platform/modules/rct_image_view.h"
#include "platform/modules/text_input.h"
#include "platform/modules/text_view.h"

namespace {

using velto::Value;

std::shared_ptr<modules::ViewDefinition> definitionOf(const std::string& view) {
  if (view == "RCTText") return modules::RCTTextViewManager().definition().viewDefinition();
  if (view == "RCTVirtualText") return modules::RCTVirtualTextViewManager().definition().viewDefinition();
  if (view == "RCTImageView") return modules::RCTImageViewManager().definition().viewDefinition();
  if (view == "RCTMultilineTextInputView") return modules::MultilineTextInputViewManager().definition().viewDefinition();
  return modules::SinglelineTextInputViewManager().definition().viewDefinition();
}

double side(const Value& v, double fallback) {
  return v.isNumber() && std::isfinite(v.asDouble()) && v.asDouble() >= 0 ? std::fmin(v.asDouble(), 4096) : fallback;
}

void checkFont(const appkit::FontRef& font) {
  if (!font) return;
  FUZZ_CHECK(std::isfinite(font->pointSize()) && font->pointSize() > 0);
  FUZZ_CHECK(font->weight() >= 100 && font->weight() <= 900);
}

void checkAnimation(const std::shared_ptr<modules::LayoutAnimation>& a) {
  if (a) FUZZ_CHECK(std::isfinite(a->duration) && std::isfinite(a->delay));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed->isObject()) return 0;
  const Value& input = *parsed;

  if (auto group = modules::LayoutAnimationGroup::make(input["layoutAnimation"])) {
    checkAnimation(group->create);
    checkAnimation(group->update);
    checkAnimation(group->remove);
  }

  auto definition = definitionOf(input["view"].isString() ? input["view"].asString() : "");
  FUZZ_CHECK(definition && definition->make);
  std::shared_ptr<modules::View> view = definition->make(nullptr);
  FUZZ_CHECK(view);
  auto* platformView = dynamic_cast<appkit::NSView*>(view.get());
  FUZZ_CHECK(platformView);
  platformView->setFrame(appkit::NSRect::make(0, 0, side(input["width"], 120), side(input["height"], 40)));
  if (input["props"].isObject()) {
    for (const auto& [key, value] : input["props"].asObject()) {
      for (const modules::PropDefinition& prop : definition->props) {
        if (prop.name != key) continue;
        try {
          prop.apply(*view, value);
        } catch (const modules::detail::ArgumentError&) {
          // A value of the wrong kind is refused, as the UI manager refuses it.
        }
      }
    }
  }
  for (const auto& after : definition->didUpdateProps) after(*view);

  if (auto* text = dynamic_cast<modules::RCTTextView*>(view.get())) {
    text->updateTextIfNeeded();
    checkFont(text->style.font());
    FUZZ_CHECK(text->textStorage());
    FUZZ_CHECK(text->textView()->textStorage()->length() == text->textStorage()->length());
  } else if (auto* image = dynamic_cast<modules::RCTImageView*>(view.get())) {
    const modules::ImageSource* loaded = image->loadedSource();
    FUZZ_CHECK(!loaded == image->imageSources().empty());
    if (loaded) {
      bool listed = false;
      for (const auto& source : image->imageSources()) listed = listed || source == *loaded;
      FUZZ_CHECK(listed);
      FUZZ_CHECK(loaded->scale > 0);
    }
  } else if (auto* single = dynamic_cast<modules::SinglelineTextInputView*>(view.get())) {
    checkFont(single->backedTextInputView()->defaultTextAttributes().font);
    modules::EdgeInsets in = single->reactBorderInsets;
    for (double edge : {in.top, in.left, in.bottom, in.right}) FUZZ_CHECK(std::isfinite(edge) && edge >= 0);
  } else if (auto* multi = dynamic_cast<modules::MultilineTextInputView*>(view.get())) {
    FUZZ_CHECK(multi->backedTextInputView()->frame().size == platformView->bounds().size);
  }
  return 0;
}
