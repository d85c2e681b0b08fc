/*
 * Maps MIME types and file extensions to GIO content types, keeping only types that are file data.
 * A MIME type's result must also be among the registered types, which are read once. An
 * extension's guess must be certain.
 */
#include "platform/desktop/content_types.h"

#include <gio/gio.h>

#include <set>

namespace desktop {

namespace {

// The database's registered types, read once.
const std::set<std::string>& registered() {
  // Built on the first call only; later calls reuse the same set.
  static const std::set<std::string> types = [] {
    std::set<std::string> out;
    GList* list = g_content_types_get_registered();
    for (GList* at = list; at; at = at->next) out.insert(static_cast<const char*>(at->data));
    g_list_free_full(list, g_free);
    return out;
  }();
  return types;
}

// A known type that is file data (not a folder or the unknown type).
std::optional<std::string> dataType(gchar* type) {
  if (!type) return std::nullopt;
  std::string out = type;
  // Plain data (application/octet-stream itself) and any "inode/" type are rejected. Every other
  // known type that is a kind of octet-stream is kept.
  bool data = !g_content_type_is_unknown(type) && g_content_type_is_a(type, "application/octet-stream") &&
              out != "application/octet-stream" && out.rfind("inode/", 0) != 0;
  // Takes ownership of `type` and frees it on every path past the null check.
  g_free(type);
  if (!data) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> contentTypeForMIMEType(const std::string& mimeType) {
  // A string with no slash is not a MIME type and never reaches GIO.
  if (mimeType.empty() || mimeType.find('/') == std::string::npos) return std::nullopt;
  gchar* type = g_content_type_from_mime_type(mimeType.c_str());
  if (!type) return std::nullopt;
  std::string found = type;
  if (!registered().count(found)) {
    g_free(type);
    return std::nullopt;
  }
  return dataType(type);
}

std::optional<std::string> contentTypeForExtension(const std::string& extension) {
  // A slash would turn the extension into part of a path.
  if (extension.empty() || extension.find('/') != std::string::npos) return std::nullopt;
  gboolean uncertain = FALSE;
  // GIO guesses from the name alone, with no data: "pdf" is asked as "file.pdf".
  gchar* type = g_content_type_guess(("file." + extension).c_str(), nullptr, 0, &uncertain);
  if (uncertain) {
    g_free(type);
    return std::nullopt;
  }
  return dataType(type);
}

}  // namespace desktop
