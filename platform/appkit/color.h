// A colour as the text views use it (components 0 to 1) and the system's named colours for
// text: the selection's background, selected text, text and placeholder text.
#pragma once

namespace appkit {

struct NSColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const NSColor&) const = default;

  static NSColor selectedControlColor() { return {0.70, 0.84, 1.0, 1}; }
  static NSColor selectedTextColor() { return {0, 0, 0, 1}; }
  static NSColor textColor() { return {0, 0, 0, 0.85}; }
  static NSColor placeholderTextColor() { return {0, 0, 0, 0.25}; }
};

}  // namespace appkit
