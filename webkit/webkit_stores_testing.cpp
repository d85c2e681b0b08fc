/*
 * Holds the process-wide stores folder override, empty by default.
 */
#include "webkit/webkit_stores_testing.h"

namespace webkit_stores::testing {

std::string& storesFolder() {
  static std::string folder;
  return folder;
}

}  // namespace webkit_stores::testing
