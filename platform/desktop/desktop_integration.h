// The desktop's own ways for what the system module does: the default web browser through
// xdg-settings (run without a shell, with the desktop entry's name as one argument), launch at
// login as a desktop entry in the XDG autostart folder, opening a file with its default
// application and moving it to the freedesktop trash through GIO, and revealing a file through the
// file manager's org.freedesktop.FileManager1 interface on the session bus, else by opening its
// folder. Every call blocks; callers keep them off the main thread where they can.
#pragma once

#include <optional>
#include <string>

namespace desktop {

// The desktop entry that names the default web browser now ("x.desktop"), or none.
std::optional<std::string> defaultWebBrowser();
// Makes the entry the default web browser (http and https); whether xdg-settings succeeded.
bool setDefaultWebBrowser(const std::string& desktopEntry);

// "$XDG_CONFIG_HOME/autostart" (else "~/.config/autostart").
std::string autostartFolder();
// Whether the autostart folder holds the entry and it isn't hidden.
bool launchesAtLogin(const std::string& desktopEntry);
// Writes (whole, through a temporary sibling) or removes the entry; the error text on failure.
std::optional<std::string> setLaunchAtLogin(const std::string& desktopEntry, const std::string& name,
                                            const std::string& program, bool on);

bool openWithDefaultApplication(const std::string& path);
bool moveToTrash(const std::string& path);
// Whether the file manager was asked to show the file, or its folder was opened instead.
bool reveal(const std::string& path);

}  // namespace desktop
