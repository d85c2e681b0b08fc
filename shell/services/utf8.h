// Strict UTF-8 checks and fresh UUID texts, shared by the services' file readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace services {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);
// A random (version 4) UUID in its 36-character upper-case form.
std::string uuidText();

}  // namespace services
