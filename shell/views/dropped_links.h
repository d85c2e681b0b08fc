// Reads what a drag brings onto the browser into a short list of item records for the UI: web
// links {"kind": "url", "url"}, existing local files {"kind": "file", "url": "file://…"}, the link
// inside a link file ("webloc", "inetloc", "url"), extension packages, or text {"kind": "text"}.
// It reads the pasteboard's own types and, as a Linux desktop offers a drag, its URI list
// ("text/uri-list") and Netscape URL ("_NETSCAPE_URL") and plain text. Nothing here fails: what
// can't be read is left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/appkit/pasteboard.h"

namespace views {

inline constexpr const char* kURIListType = "text/uri-list";
inline constexpr const char* kNetscapeURLType = "_NETSCAPE_URL";
inline constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

namespace DroppedLinks {

inline constexpr size_t kMostItems = 50;

// Text trimmed of white space and line breaks that parses as an "http" or "https" URL with a
// host, shorter than 8192 characters; none otherwise.
std::optional<std::string> webURL(std::string_view text);
// A web link for a text with a scheme, the trimmed text itself for a dotted word (a host, maybe
// with a port and path), none for anything else (blanks inside, no dot, other schemes).
std::optional<std::string> hostLike(std::string_view text);
// The web link stored in a link file of at most 65,536 bytes: the first "url=" line of an ".url"
// file, the "URL" of any other file's property list.
std::optional<std::string> linkTarget(const std::string& path);

// A URI list as the desktop offers it: one URI a line (CRLF or LF), lines beginning with "#"
// and blank ones left out.
std::vector<std::string> uriList(std::string_view text);
// The link of a Netscape URL: its first line (the title follows on the second).
std::optional<std::string> netscapeURL(std::string_view text);

// The dropped files as absolute paths, in order.
std::vector<std::string> fileURLs(const appkit::NSPasteboard& pasteboard);
std::vector<std::string> webURLs(const appkit::NSPasteboard& pasteboard);
velto::Value::Array items(const appkit::NSPasteboard& pasteboard, bool anyText);
velto::Value::Array extensionPackages(const appkit::NSPasteboard& pasteboard);

}  // namespace DroppedLinks
}  // namespace views
