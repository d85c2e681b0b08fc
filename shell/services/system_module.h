// The module the UI knows as "VeltoSystem": the app's place on the desktop (platform/desktop):
// whether it is the default web browser and the request to become it (xdg-settings), launch at
// login (an XDG autostart entry), opening, revealing and trashing files, file and running-app
// icons from the desktop's icon theme, the thin (overlay) scroll-bar style, and a haptic tick,
// which the machine can't play and only notes in the haptics log. A background instance changes
// no default, autostart entry or window of another app: it logs what it didn't do; trashing works
// in every instance.
#pragma once

#include "platform/modules/module.h"

namespace services {
// The thin scroll-bar switch: the scroller style's replacement, installed once, answers overlay
// while on; every change posts the style-change notification.
namespace ThinScrollBars {
void set(bool on);
bool isOn();
bool isInstalled();
}  // namespace ThinScrollBars
}  // namespace services

class SystemModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
