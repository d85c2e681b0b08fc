/*
 * Reports the app as absent from the Dock and adds nothing; `add` returns false in every case,
 * after a log line for a background instance.
 */
#include "shell/services/dock_entry.h"

#include "base/log.h"
#include "shell/services/services_host.h"

namespace DockTile {

bool isInDock() { return false; }

bool add() {
  if (isInDock()) return true;
  auto host = services::ServicesHost::current();
  if (host.background && host.background()) {
    velto::log::line("", "VeltoSystem: background instance, not adding to the Dock");
    return false;
  }
  return false;
}

}  // namespace DockTile
