// VeltoHost::engineInfo: a record about the engine and this process for diagnostics. Values of
// subsystems not built yet (popup windows, the engine's keep-alive and picture-in-picture
// state, the gesture log, the focus description) are 0 or the empty string.
#include <unistd.h>

#include "host/neighbours/window_controllers.h"
#include "host/velto_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/profile.h"

velto::Value::Object VeltoHost::engineInfo() {
  int64_t chromeWindows = 0;
  for (const auto& controller : VeltoWindowController::all())
    if (controller && controller->coreWindow()) ++chromeWindows;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  std::string version = engine ? engine->chromiumVersion() : std::string();
  std::string lastUsed = engine && engine->defaultProfile() ? engine->defaultProfile()->name() : std::string();
  return velto::Value::Object{
      {"pid", int64_t(getpid())},
      {"dataDirectory", dataDirectory()},
      {"engine", "zozuvizir"},
      {"chromiumVersion", version},
      {"liveBrowsers", int64_t(0)},
      {"popupWindows", int64_t(0)},
      {"chromeWindows", chromeWindows},
      {"keepAlive", ""},
      {"pictureInPictureCloses", ""},
      {"pictureInPictureGestures", ""},
      {"lastUsedProfile", lastUsed},
      {"focus", ""},
  };
}
