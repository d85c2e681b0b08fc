/*
 * Decides which URLs a page may open, and runs the copy-address handshake with the UI through one
 * process-wide Noted record. copyAddress bumps the request number and snapshots the general
 * pasteboard's change count before emitting the event. write accepts the UI's answer only while
 * both still match.
 */
#include "webkit/webkit_menu_commands.h"

#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "platform/appkit/pasteboard.h"

namespace WebKitMenuCommands {

namespace {

struct Noted {
  long request = 0;
  long changeCount = -1;
};

Noted& noted() {
  static Noted n;
  return n;
}

}  // namespace

bool opensFromPage(const std::string& url, const std::optional<std::string>& page) {
  auto parsed = velto::url::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme;
  if (scheme == "http" || scheme == "https") return true;
  // The whole lowercased URL is compared, so about:blank#x or about:blank?a is refused.
  if (scheme == "about") return velto::strings::lowerASCII(url) == "about:blank";
  if (scheme == "file" || scheme == "velto") {
    auto from = page ? velto::url::parse(*page) : std::nullopt;
    return from && from->scheme == scheme;
  }
  return false;
}

long copyAddress(const std::string& url) {
  noted().request += 1;
  noted().changeCount = appkit::NSPasteboard::generalPasteboard().changeCount();
  VeltoEvents::emit("webKit.copyAddress",
                    velto::Value(VeltoConsentStamp::begin().onto(
                        velto::Value::object({{"url", url}, {"request", noted().request}}))));
  return noted().request;
}

bool write(long request, const std::string& text) {
  appkit::NSPasteboard& pasteboard = appkit::NSPasteboard::generalPasteboard();
  if (request != noted().request || pasteboard.changeCount() != noted().changeCount) return false;
  pasteboard.clearContents();
  if (velto::url::scheme(text)) pasteboard.setString(text, appkit::NSPasteboardTypeURL);
  bool written = pasteboard.setString(text, appkit::NSPasteboardTypeString);
  // Storing the count after this write lets a repeated write for the same request succeed, while a
  // change from any other writer makes the request stale.
  noted().changeCount = pasteboard.changeCount();
  return written;
}

}  // namespace WebKitMenuCommands
