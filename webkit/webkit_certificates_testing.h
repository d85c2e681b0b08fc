// Test seam of the certificate exceptions and transport-security records: the folder of their
// saved lists, pointed at a test's own folder instead of the data folder's.
#pragma once

#include <string>

namespace webkit_certificates::testing {

// Empty (the default) leaves the lists in the data folder.
std::string& folder();

}  // namespace webkit_certificates::testing
