// What a page answers the context menu with: its selected text, which names the Search item,
// and a video frame's data URL. The label is the collapsed text itself or a prefix of it followed
// by "…"; a frame is read only from a PNG data URL, and its bytes are what the URL encodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/encoding.h"
#include "base/strings.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_context_menu.h"
#include "webkit/webkit_menu_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string plain = velto::strings::collapsedWhitespace(text);
  FUZZ_CHECK(velto::strings::collapsedWhitespace(plain) == plain);
  std::string label = WebKitContextMenu::selectionLabel(text);
  const std::string ellipsis = "\u2026";
  if (label != plain) {
    FUZZ_CHECK(label.size() >= ellipsis.size() && label.ends_with(ellipsis));
    std::string head = label.substr(0, label.size() - ellipsis.size());
    FUZZ_CHECK(plain.starts_with(head));
  }
  auto frame = WebKitMenuCommands::frameBytes(velto::Value(text));
  if (frame) {
    FUZZ_CHECK(text.starts_with("data:image/png;base64"));
    auto decoded = velto::encoding::base64Decode(std::string_view(text).substr(text.find(',') + 1));
    FUZZ_CHECK(decoded && std::string(decoded->begin(), decoded->end()) == *frame);
  }
  return 0;
}
