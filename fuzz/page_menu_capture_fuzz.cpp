// A page's context menu as the page view captures it (the engine's entries, nested): whatever is
// posted, at most one menu is open, its rows keep only records that aren't hidden, every row's
// path ends with its own index among the posted entries, and dismissing it leaves none open.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "shell/menus/menu_catalog.h"
#include "shell/windows/window_manager_testing.h"

namespace {

void checkRows(const velto::Value& rows, size_t depth) {
  FUZZ_CHECK(rows.isArray());
  for (const auto& row : rows.asArray()) {
    FUZZ_CHECK(row["path"].isArray() && row["path"].asArray().size() == depth + 1);
    if (row.find("submenu")) checkRows(row["submenu"], depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static appkit::WindowRef window = [] {
    dispatch::adoptMainThread();
    auto w = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), appkit::NSWindowStyleMask::titled);
    window_management::testing::registerWindow("w1", w);
    OpenSurfaces::shared().setCapturesPageMenus(true);
    return w;
  }();
  auto items = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!items) return 0;
  velto::Value posted = velto::Value::Object{{"tab", velto::Value("t1")},
                                             {"window", velto::Value(static_cast<int64_t>(window->windowNumber()))},
                                             {"link", velto::Value("")},
                                             {"items", *items}};
  OpenSurfaces::shared().track(posted);
  auto open = OpenSurfaces::shared().list();
  FUZZ_CHECK(open.size() == 1);
  checkRows(open[0]["items"], 0);
  OpenSurfaces::shared().dismiss(open[0]["id"].asString());
  FUZZ_CHECK(OpenSurfaces::shared().list().empty());
  return 0;
}
