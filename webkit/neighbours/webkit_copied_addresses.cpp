/*
 * `noteCopy` and `write` share one static Noted: the last request number and the pasteboard change
 * count seen at the last copy or write. `write` acts only for the newest request while the
 * pasteboard is unchanged since then.
 */
#include "webkit/neighbours/webkit_copied_addresses.h"

#include "base/strings.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "platform/appkit/pasteboard.h"

namespace WebKitCopiedAddresses {

namespace {

struct Noted {
  long request = 0;
  // -1 until the first copy notes a real count.
  long changeCount = -1;
};

Noted& noted() {
  static Noted n;
  return n;
}

}  // namespace

long noteCopy(const std::string& url) {
  noted().request += 1;
  noted().changeCount = appkit::NSPasteboard::generalPasteboard().changeCount();
  VeltoEvents::emit("webKit.copyAddress",
                    velto::Value(VeltoConsentStamp::begin().onto(
                        velto::Value::object({{"url", url}, {"request", noted().request}}))));
  return noted().request;
}

bool write(long request, const std::string& url) {
  appkit::NSPasteboard& pasteboard = appkit::NSPasteboard::generalPasteboard();
  // After copies 1 and 2, an answer for request 1 fails; an answer for 2 fails too if anything
  // wrote to the pasteboard in between.
  if (request != noted().request || pasteboard.changeCount() != noted().changeCount) return false;
  pasteboard.clearContents();
  if (velto::strings::urlScheme(url)) pasteboard.setString(url, appkit::NSPasteboardTypeURL);
  bool written = pasteboard.setString(url, appkit::NSPasteboardTypeString);
  // Notes the count after its own write, so a repeated answer for the same request isn't taken for
  // someone else's change.
  noted().changeCount = pasteboard.changeCount();
  return written;
}

}  // namespace WebKitCopiedAddresses
