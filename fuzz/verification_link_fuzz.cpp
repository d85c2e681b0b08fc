// One-time-password setup links a page script reports: any text is offered as a link of a frame;
// nothing may crash, and a link is offered at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json.h"
#include "host/page_view/field_providers.h"
#include "platform/appkit/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    appkit::NSWorkspace::shared().setDefaultApplication("otpauth", "/Applications/Keys.app");
    appkit::NSWorkspace::shared().setDefaultApplication("otpauth-migration", "/Applications/Keys.app");
    return velto_field_providers::SetFieldProviders(
        velto::parseJSON(R"([{"profile": "p", "codeSetup": true}])").value(), 1, "fuzz");
  }();
  (void)ready;
  auto owner = std::make_shared<int>(0);
  std::string link(reinterpret_cast<const char*>(data), size);
  auto first = velto_field_providers::OfferVerificationCode(link, owner, std::string("f"), "p", 1);
  auto again = velto_field_providers::OfferVerificationCode(link, owner, std::string("f"), "p", 1);
  if (first && again) std::abort();
  return 0;
}
