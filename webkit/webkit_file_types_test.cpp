#include "webkit/webkit_file_types.h"

#include <gtest/gtest.h>

#include "platform/appkit/panels.h"

namespace {

using Types = std::vector<std::string>;

TEST(WebKitFileTypesTest, AcceptedTypesComeFromGroupsTheDesktopsTypesAndExtensionsEachOnce) {
  struct Case {
    Types mimeTypes, extensions, accepted;
  } cases[] = {
      // The extension gives the PDF type again and isn't repeated.
      {{"image/*", "application/pdf"}, {"pdf"}, {"image/*", "application/pdf"}},
      // Wildcards match after lower-casing; a concrete type is looked up as itself.
      {{"IMAGE/*", "image/png", "Video/*"}, {}, {"image/*", "image/png", "video/*"}},
      // A leading dot goes; aliases become their type; unknown entries are skipped.
      {{"application/x-pdf", "application/x-no-such-type", "nonsense"}, {".png", "nosuchext", ""},
       {"application/pdf", "image/png"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    webkit::WKOpenPanelParameters parameters;
    parameters.acceptedMIMETypes = c.mimeTypes;
    parameters.acceptedFileExtensions = c.extensions;
    EXPECT_EQ(WebKitFileTypes::accepted(parameters), c.accepted) << c.mimeTypes.size() << " " << c.extensions.size();
  }
  appkit::NSOpenPanel panel;
  WebKitFileTypes::offer({"image/*"}, panel);
  EXPECT_EQ(panel.allowedContentTypes, Types{"image/*"});
  EXPECT_TRUE(panel.allowsOtherFileTypes);
}

}  // namespace
