#include "pages/webkit_input_source_keys.h"

#include <gtest/gtest.h>

#include "pages/input_source_keys.h"
#include "pages/input_source_keys_test_support.h"
#include "platform/runtime/class.h"
#include "platform/webkit/web_view.h"

namespace {

using pages::testing::keyDown;

// What reaches the responder after the web view: the keys the page's own handling passed on.
class Behind : public appkit::NSResponder {
 public:
  Behind() : appkit::NSResponder(cls()) {}
  static runtime::Class& cls() {
    static runtime::Class& c = [] () -> runtime::Class& {
      auto& made = runtime::Class::define("InputSourceKeysBehind", &appkit::NSResponder::runtimeClass());
      made.method(appkit::sel::keyDown, [](runtime::Object& self, const appkit::EventRef& e) {
        static_cast<Behind&>(self).heard.push_back(e->keyCode());
      });
      return made;
    }();
    return c;
  }
  std::vector<uint16_t> heard;
};

TEST(WebKitInputSourceKeysTest, EisuAndKanaGoToTheInputSystemAndAreCountedForTheFocusModule) {
  webkit_input_source_keys::Install();
  webkit_input_source_keys::Install();  // once per process, however often asked
  auto view = std::make_shared<webkit::WKWebView>();
  auto behind = std::make_shared<Behind>();
  view->setNextResponder(behind);
  pages::InputSourceKeys::takeWebKitTabKeys();

  // A system without the key-binding class method: the keys go on as any other.
  if (!runtime::Class::named("NSTextInputContext")) {
    view->keyDown(keyDown(102));
    EXPECT_EQ(behind->heard, (std::vector<uint16_t>{102}));
    EXPECT_EQ(pages::InputSourceKeys::takeWebKitTabKeys(), 0);
    behind->heard.clear();
  }
  std::vector<uint16_t>& handed = pages::testing::keyBindingsHandled();
  handed.clear();
  for (uint16_t code : {102, 0, 102, 104, 36}) view->keyDown(keyDown(code));
  EXPECT_EQ(handed, (std::vector<uint16_t>{102, 102, 104}));
  EXPECT_EQ(behind->heard, (std::vector<uint16_t>{0, 36})) << "other keys go on unchanged";
  EXPECT_EQ(pages::InputSourceKeys::takeWebKitTabKeys(), 3);
  EXPECT_EQ(pages::InputSourceKeys::takeWebKitTabKeys(), 0);
}

}  // namespace
