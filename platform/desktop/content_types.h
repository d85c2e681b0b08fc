// File content types from the desktop's shared MIME database (GIO content types, which are MIME
// types here): the type a MIME type or an alias of one names, and the type a file name extension
// gives. None for a type the database doesn't know, for a folder type and for an extension that
// suggests nothing surer than plain data.
#pragma once

#include <optional>
#include <string>

namespace desktop {

std::optional<std::string> contentTypeForMIMEType(const std::string& mimeType);
std::optional<std::string> contentTypeForExtension(const std::string& extension);

}  // namespace desktop
