/*
 * Holds the process-wide override of the saved lists' folder, created empty on first use.
 */
#include "webkit/webkit_certificates_testing.h"

namespace webkit_certificates::testing {

std::string& folder() {
  static std::string path;
  return path;
}

}  // namespace webkit_certificates::testing
