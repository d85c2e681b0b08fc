/*
 * Replaces the key-down method of the WebKit web view class so each key goes first to
 * InputSourceKeys::consumeForWebKitTab: a key it consumes stops there, and any other reaches the
 * implementation that was in place before.
 */
#include "pages/webkit_input_source_keys.h"

#include "pages/input_source_keys.h"
#include "platform/appkit/responder.h"
#include "platform/runtime/replace_method.h"
#include "platform/webkit/web_view.h"

namespace webkit_input_source_keys {

void Install() {
  // The function-local static runs the replacement on the first call only, so repeated Install
  // calls never wrap key-down twice.
  static const bool installed = [] {
    return velto_runtime::ReplaceMethod(
        &webkit::WKWebView::runtimeClass(), appkit::sel::keyDown,
        [](runtime::Implementation<void(const appkit::EventRef&)> previous) {
          return [previous](runtime::Object& self, const appkit::EventRef& event) {
            if (pages::InputSourceKeys::consumeForWebKitTab(event)) return;
            previous(self, event);
          };
        });
  }();
  (void)installed;
}

}  // namespace webkit_input_source_keys
