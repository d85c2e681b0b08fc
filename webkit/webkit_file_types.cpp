/*
 * Turns a file input's accepted MIME types and extensions into a list of content types, each once,
 * and applies that list to an open panel.
 */
#include "webkit/webkit_file_types.h"

#include <set>

#include "base/strings.h"
#include "platform/appkit/panels.h"
#include "platform/desktop/content_types.h"

namespace WebKitFileTypes {

std::vector<std::string> accepted(const webkit::WKOpenPanelParameters& parameters) {
  std::vector<std::string> types;
  for (const std::string& entry : parameters.acceptedMIMETypes) {
    std::string mime = velto::strings::lowerASCII(entry);
    std::optional<std::string> type;
    // A matching wildcard group wins; otherwise the desktop's MIME lookup decides, and unknown
    // types are dropped.
    for (const Group& group : groups)
      if (mime == group.mimeType) type = group.contentType;
    if (!type) type = desktop::contentTypeForMIMEType(mime);
    if (type) types.push_back(*type);
  }
  for (std::string extension : parameters.acceptedFileExtensions) {
    // A leading dot is removed, so ".png" and "png" look up the same type.
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (auto type = desktop::contentTypeForExtension(extension)) types.push_back(*type);
  }
  std::set<std::string> seen;
  std::vector<std::string> once;
  // MIME types come before extensions, so a type given both ways keeps its MIME position.
  for (const std::string& type : types)
    if (seen.insert(type).second) once.push_back(type);
  return once;
}

void offer(const std::vector<std::string>& types, appkit::NSOpenPanel& panel) {
  panel.allowedContentTypes = types;
  panel.allowsOtherFileTypes = true;
}

}  // namespace WebKitFileTypes
