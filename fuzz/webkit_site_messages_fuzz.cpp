// A site message as a page could post it, {"kind", "data", "main", "origin": [protocol, host,
// port]}, through the kind's check and a WebKit tab 800 points high in no window. Whatever
// arrives, the page events it sends stay within their limits: a status text of at most 8192 units
// and a distance within the tab, at most 32 icons, a selection text of at most 4000 units, and a
// badge count that is null or a whole number from 1 to 1,000,000,000.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_page_messages.h"
#include "webkit/webkit_tab.h"

namespace {

using velto::Value;

class Checker : public WebKitTabDelegate {
 public:
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override {
    FUZZ_CHECK(payload.isObject());
    if (event == "status") {
      FUZZ_CHECK(payload["text"].isString());
      FUZZ_CHECK(velto_web_view::Utf16Length(payload["text"].asString()) <= 8192);
      if (const Value* distance = payload.find("fromBottom")) {
        FUZZ_CHECK(!payload["text"].asString().empty());
        FUZZ_CHECK(distance->isNumber() && distance->asDouble() >= 0 && distance->asDouble() <= 800);
      }
    } else if (event == "favicon") {
      FUZZ_CHECK(payload["urls"].isArray() && !payload["urls"].asArray().empty());
      FUZZ_CHECK(payload["urls"].asArray().size() <= 32);
      FUZZ_CHECK(payload["url"] == payload["urls"].asArray().front());
    } else if (event == "selection") {
      const Value& state = payload["selection"];
      if (!state.isNull()) FUZZ_CHECK(velto_web_view::Utf16Length(state["text"].asString()) <= 4000);
    } else if (event == "appBadge") {
      const Value& count = payload["count"];
      FUZZ_CHECK(payload["flag"].isBool());
      if (!count.isNull()) {
        double n = count.asDouble();
        FUZZ_CHECK(n >= 1 && n <= 1e9 && std::floor(n) == n && !payload["flag"].asBool());
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    dispatch::adoptMainThread();
    return true;
  }();
  (void)ready;
  static auto checker = std::make_shared<Checker>();
  static auto tab = [] {
    auto t = std::make_shared<WebKitTab>();
    t->setFrame({{0, 0}, {600, 800}});
    t->delegate = checker;
    return t;
  }();
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed->isObject() || !(*parsed)["kind"].isString()) return 0;
  const Value& input = *parsed;
  webkit::WKFrameInfo frame;
  frame.isMainFrame = input["main"].isBool() && input["main"].asBool();
  const Value& origin = input["origin"];
  if (origin.isArray() && origin.asArray().size() == 3 && origin.asArray()[0].isString() &&
      origin.asArray()[1].isString() && origin.asArray()[2].isNumber())
    frame.securityOrigin = {origin.asArray()[0].asString(), origin.asArray()[1].asString(),
                            static_cast<int>(std::fmod(origin.asArray()[2].asDouble(), 65536.0))};
  const Value* body = input.find("data");
  tab->pageMessage(input["kind"].asString(), body ? *body : Value(), "f1", frame);
  return 0;
}
