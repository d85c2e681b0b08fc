// The desktop's colour scheme: the settings portal's "org.freedesktop.appearance" "color-scheme"
// over D-Bus, else GNOME's "org.gnome.desktop.interface" "color-scheme" setting, and a notice when
// it changes. Main thread; the notices come through GLib's default context, which it drives.
#pragma once

#include <functional>
#include <optional>

namespace desktop {

enum class ColorScheme { noPreference, preferDark, preferLight };

// The scheme now; none when neither the portal nor GNOME's setting is there.
std::optional<ColorScheme> colorScheme();
// Calls `changed` with each new scheme from then on (a later call replaces the function). Says
// in one line when there is nothing to watch.
void watchColorScheme(std::function<void(ColorScheme)> changed);

}  // namespace desktop
