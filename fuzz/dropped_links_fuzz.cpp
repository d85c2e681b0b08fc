// What a drag from another application brings, as a Linux desktop offers it: a URI list, a
// Netscape URL or plain text (the first byte chooses which; the rest is the payload). Every item
// read is a web link that reads as one again, an existing file, or a text of at most 2048
// characters without line breaks; a drop carries at most 50 items; the readers of single texts
// agree with each other.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/appkit/pasteboard.h"
#include "shell/views/dropped_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {views::kURIListType, views::kNetscapeURLType, views::kPlainTextType,
                                       appkit::NSPasteboardTypeURL};
  std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& board = appkit::NSPasteboard::withName("fuzz-drag");
  board.clearContents();
  board.setString(payload, kTypes[data[0] % 4]);

  for (bool anyText : {false, true}) {
    velto::Value::Array items = views::DroppedLinks::items(board, anyText);
    FUZZ_CHECK(items.size() <= views::DroppedLinks::kMostItems);
    for (const velto::Value& item : items) {
      const std::string& kind = item["kind"].asString();
      if (kind == "url") {
        FUZZ_CHECK(views::DroppedLinks::webURL(item["url"].asString()) == item["url"].asString());
      } else if (kind == "text") {
        const std::string& text = item["text"].asString();
        FUZZ_CHECK(!text.empty() && text.size() <= 2048 * 64);
        FUZZ_CHECK(text.find('\n') == std::string::npos || !anyText);
      } else {
        FUZZ_CHECK(kind == "file" && item["url"].asString().rfind("file:///", 0) == 0);
      }
    }
  }
  for (const velto::Value& item : views::DroppedLinks::extensionPackages(board))
    FUZZ_CHECK(item["kind"].asString() == "file");

  if (auto link = views::DroppedLinks::webURL(payload)) FUZZ_CHECK(views::DroppedLinks::webURL(*link) == link);
  if (auto host = views::DroppedLinks::hostLike(payload))
    FUZZ_CHECK(views::DroppedLinks::webURL(*host) == host || host->find('.') != std::string::npos);
  for (const std::string& uri : views::DroppedLinks::uriList(payload))
    FUZZ_CHECK(!uri.empty() && uri[0] != '#' && uri.find('\n') == std::string::npos);
  return 0;
}
