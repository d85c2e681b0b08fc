#include "webkit/webkit_page_script.h"

namespace WebKitPageScript {

const char* source() {
  return R"JS((function () {
  if (window.__velto) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  Object.defineProperty(window, '__velto', {value: Object.freeze({
    post: function (kind, data, frame) {
      if (!handler) return;
      var body = {kind: String(kind)};
      if (data !== undefined) body.data = data;
      if (frame !== undefined) body.frame = String(frame);
      handler.postMessage(body);
    }
  })});
})();)JS";
}

const char* mediaBridge() { return ""; }

}  // namespace WebKitPageScript
