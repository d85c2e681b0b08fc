// Test seam of the WebKit stores: where persistent stores keep their folders, pointed at a
// test's own folder instead of the data folder's.
#pragma once

#include <string>

namespace webkit_stores::testing {

// Empty (the default) leaves the stores in the data folder.
std::string& storesFolder();

}  // namespace webkit_stores::testing
