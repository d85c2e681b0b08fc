#include "shell/focus/neighbours/main_menu_queries.h"

#include <cctype>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/menu_item.h"
#include "platform/appkit/text_view.h"

namespace MainMenu {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool matchesSwitcherItem(const appkit::MenuRef& menu, const std::string& key, uint64_t flags) {
  if (!menu) return false;
  constexpr uint64_t compared = appkit::NSEventModifierFlags::control | appkit::NSEventModifierFlags::option |
                                appkit::NSEventModifierFlags::command;
  for (const auto& item : menu->items()) {
    if (item->identifier == "velto.command.tabSwitcher" && !item->keyEquivalent.empty() &&
        lower(item->keyEquivalent) == key && (item->keyEquivalentModifierMask & compared) == (flags & compared))
      return true;
    if (matchesSwitcherItem(item->submenu(), key, flags)) return true;
  }
  return false;
}

}  // namespace

bool editsText(const std::shared_ptr<appkit::NSResponder>& responder) {
  if (!responder) return false;
  if (responder->isKindOf(appkit::NSTextView::runtimeClass())) return true;
  static constexpr runtime::Selector<long()> textInputType{"textInputType"};
  if (responder->className() == "RenderWidgetHostViewCocoa" && responder->responds(textInputType))
    return responder->send(textInputType) != 0;
  return false;
}

bool isSwitcherKey(const appkit::NSEvent& event) {
  std::string key = lower(event.charactersIgnoringModifiers());
  if (key == "\x19") key = "\t";
  return matchesSwitcherItem(appkit::NSApplication::shared().mainMenu(), key, event.modifierFlags());
}

}  // namespace MainMenu
