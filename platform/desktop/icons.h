// Icons as PNG bytes drawn into a square of the given side in pixels, from the desktop's icon theme
// (GTK's icon theme lookup, which needs no display): a file's icon (the file's own type when it
// exists, else the type its name suggests, else plain data), the icon of a running process (its
// desktop entry's icon, else the theme's icon of its program name), or a symbolic icon by name.
// None when nothing is found or the side isn't between 1 and 4096 pixels. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

std::optional<std::vector<uint8_t>> fileIconPNG(const std::string& path, int pixels);
std::optional<std::vector<uint8_t>> processIconPNG(long pid, int pixels);
// The theme's symbolic icon of the name ("<name>-symbolic"); none when the theme has none.
std::optional<std::vector<uint8_t>> symbolicIconPNG(const std::string& name, int pixels);

}  // namespace desktop
