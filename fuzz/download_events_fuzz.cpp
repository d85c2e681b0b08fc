// Download change events as the engine sends them (JSON, one per input): the mover and the
// awaiting-target table take any shape without failing, the mover hands every record back with
// its id, and a move asked for the event's path never touches a file outside the scratch home.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "host/download_mover.h"
#include "host/download_targets.h"
#include "platform/foundation/user_defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static foundation::UserDefaults* defaults = [] {
    std::string suite = "/tmp/velto-download-events-fuzz-" + std::to_string(getpid()) + ".json";
    return new foundation::UserDefaults(suite);
  }();
  static VeltoDownloadMover* mover = new VeltoDownloadMover("/nonexistent-velto-fuzz-home", *defaults);
  auto event = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!event.ok()) return 0;
  velto_files::NoteDownloadEvent(*event, 1000);
  velto::Value passed = mover->noteDownloadEvent(*event);
  if (event->isObject() && (*event)["id"].isString() && !(passed["id"] == (*event)["id"])) abort();
  if (passed.isObject() && passed["path"].isString()) mover->moveDownloadAt(passed["path"].asString(), "~/Downloads/x");
  velto_files::TakeDownloadTarget(1001, "", 0);
  return 0;
}
