// The desktop clipboard (the "CLIPBOARD" selection) through GTK: this program offers contents by
// type as the clipboard's owner, reads what another owner offers, and hears when another
// application takes the clipboard. Main thread only; every call needs display::open() first and
// answers false or none without it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace display {

class Clipboard {
 public:
  // (MIME type, bytes) pairs. "text/plain;charset=utf-8" is offered under every text target the
  // desktop knows (UTF8_STRING, STRING, TEXT…); other types under their own name.
  using Contents = std::vector<std::pair<std::string, std::string>>;

  // Becomes the clipboard's owner with these contents (replacing what it offered before).
  static bool own(Contents contents);
  // Whether this program owns the clipboard now.
  static bool owned();
  // The MIME types the current owner offers (this program's own while it owns it).
  static std::vector<std::string> types();
  // What the current owner gives for the type; text as UTF-8. Waits for another owner's answer
  // (GTK bounds the wait).
  static std::optional<std::string> read(const std::string& mimeType);
  // Runs each time another application takes the clipboard (not when this program does).
  static void onTakenByOther(std::function<void()> taken);
};

inline constexpr const char* kTextMimeType = "text/plain;charset=utf-8";

}  // namespace display
