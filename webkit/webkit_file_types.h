// The file types a page's file input accepts, as the content types an open panel filters by: the
// wildcards image/*, audio/*, video/* and text/* as their groups, other MIME types and extensions
// as the desktop knows them (unknown ones skipped), each type once in first-seen order. The panel
// then shows those types and lets the user switch to every file (the desktop chooser's own
// filter list stands for the format pop-up).
#pragma once

#include <string>
#include <vector>

#include "platform/webkit/ui_delegate.h"

namespace appkit {
class NSOpenPanel;
}

namespace WebKitFileTypes {

// The accepted MIME-type wildcards and the content types they stand for.
struct Group {
  const char* mimeType;
  const char* contentType;
};
inline constexpr Group groups[] = {
    {"image/*", "image/*"}, {"audio/*", "audio/*"}, {"video/*", "video/*"}, {"text/*", "text/*"}};

std::vector<std::string> accepted(const webkit::WKOpenPanelParameters& parameters);
// Filters the panel to the (non-empty) types, other files still allowed.
void offer(const std::vector<std::string>& types, appkit::NSOpenPanel& panel);

}  // namespace WebKitFileTypes
