// The module the UI knows as "VeltoApp": facts about the app, the system and the hardware (read
// from Linux: uname, /proc, sysconf), the interface scale, Handoff, sharing, the app icon, the
// Dock entry (never in a Dock here), crash reports, diagnostic samples, opening a URL in another
// application, the intro music and the launch configuration. Each load of the UI makes an
// instance; making one restores the app icon on the next turn of the main queue.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/modules/module.h"

class AppModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

  static constexpr double kMinimumScale = 0.8;
  static constexpr double kMaximumScale = 1.5;

  // The record `systemInfo` answers, built fresh on every call.
  static velto::Value::Object systemInfo();
  // The largest preview size the UI may ask for, in points; a larger one is drawn at this size.
  static constexpr double kMaximumPreviewSize = 128;
  // One record per icon variant: "id", "name", "flat", "preview" (null when none can be made, and
  // for a size that isn't a positive number). Off the main thread: drawing takes its time.
  static velto::Value::Array appIcons(double size);
  // False for text that isn't a URL with a scheme; otherwise what the workspace answers.
  static bool openExternalURL(const std::string& url);
  // Whether a bundle at `bundlePath` sits in "/Applications/" or in the Applications folder of
  // `home`, links resolved on both.
  static bool inApplicationsFolder(const std::string& bundlePath, const std::string& home);
  // An information property list text, trimmed; none when missing, not a text or blank.
  static std::optional<std::string> infoString(const velto::Value& value);
};
