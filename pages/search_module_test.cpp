// VeltoSearch's engine name for the page menus and VeltoFavicons' fetch, through the module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/page_view/velto_web_view.h"
#include "pages/image_data_url.h"
#include "pages/module_call_test_support.h"

namespace {

using velto::Value;

using SearchModuleTest = pages::testing::ModuleCallTest;

// The name is set under the profile "work" but read back with no profile at all. Refused calls
// leave the name as it was, and an empty name restores the one read before any change.
TEST_F(SearchModuleTest, TheEngineNameIsProcessWideAndAnEmptyOneFallsBack) {
  // Captured first, so the final check can confirm that an empty name reverts to it.
  std::string fallback = VeltoWebView::searchEngineNameInUse();
  EXPECT_EQ(call("search", "setEngineName", R"({"name":"Quack"})", "work"), "ok null");
  EXPECT_EQ(VeltoWebView::searchEngineNameInUse(), "Quack");
  EXPECT_EQ(call("search", "setEngineName", "{}"), "ERR_BAD_ARGS search.setEngineName: name is missing");
  EXPECT_EQ(call("search", "setEngineName", R"({"name":7})"), "ERR_BAD_ARGS search.setEngineName: name isn't a string");
  EXPECT_EQ(VeltoWebView::searchEngineNameInUse(), "Quack");
  EXPECT_EQ(call("search", "setEngineName", R"({"name":""})"), "ok null");
  EXPECT_EQ(VeltoWebView::searchEngineNameInUse(), fallback);
}

TEST_F(SearchModuleTest, FetchAnswersTheIconOrNull) {
  // A 2 by 2 bitmap holds four pixels of four bytes each. The loop sets red and alpha to 255 in
  // every pixel, making it opaque red.
  pages::Bitmap red{2, 2, std::vector<uint8_t>(16, 0)};
  for (size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = 255, red.rgba[i + 3] = 255;
  auto png = pages::encodePNG(red);
  ASSERT_TRUE(png);
  std::string url = pages::pngDataURL(*png);
  Value icon = okValue("favicons", "fetch", "{\"url\":\"" + url + "\"}");
  ASSERT_TRUE(icon.isObject());
  EXPECT_EQ(icon["uri"].asString().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_TRUE(icon["width"].isNumber());

  // Only a missing url is refused. Each of the other cases is answered ok with null instead of an
  // error.
  struct Case {
    const char* args;
    const char* said;
  } cases[] = {
      {"{}", "ERR_BAD_ARGS favicons.fetch: url is missing"},
      {R"({"url":"data:image/png;base64,bm90IGEgcGljdHVyZQ=="})", "ok null"},
      {R"({"url":"ftp://icons.test/favicon.ico"})", "ok null"},
      {R"J({"url":"javascript:alert(1)"})J", "ok null"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("favicons", "fetch", c.args), c.said) << c.args;
}

}  // namespace
