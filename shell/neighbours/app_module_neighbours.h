// The least the app module needs of the share picker until its owner is built. Nothing is shared
// (a picker completes at once, a service is never performed). The hardware facts
// and the sample are read from Linux itself (/proc, sysconf, statvfs, the screens).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "effects/intro_music.h"

namespace SharePicker {
void show(const std::string& url, const std::optional<std::string>& title, const std::optional<std::string>& windowId,
          const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void showText(const std::string& text, const std::optional<std::string>& windowId,
              const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void perform(const std::string& service, const std::string& url, const std::optional<std::string>& title,
             const std::optional<std::string>& windowId);
}  // namespace SharePicker

// The intro music is the visual effects' player.
using effects::IntroMusic;
