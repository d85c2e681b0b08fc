// The page script of the hub's world. Only its messaging core is built: `window.__velto.post(kind,
// data, frame)` posts {kind, data, frame} on "velto". Its page features and the media bridge come
// with the tab.
#pragma once

namespace WebKitPageScript {
const char* source();
// The page world's media bridge; empty until the tab brings it.
const char* mediaBridge();
}  // namespace WebKitPageScript
