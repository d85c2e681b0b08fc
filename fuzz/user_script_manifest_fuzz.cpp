// The user-script manifest check over any bytes as "manifest.json" of an extension folder holding
// one script: it either accepts or refuses with a message, and never throws anything else.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/services/user_scripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    char pattern[] = "/tmp/velto-manifest-fuzz-XXXXXX";
    std::string folder = ::mkdtemp(pattern) ? pattern : "/tmp";
    if (FILE* f = std::fopen((folder + "/a.js").c_str(), "wb")) std::fclose(f);
    return folder;
  }();
  if (FILE* f = std::fopen((root + "/manifest.json").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    services::UserScripts::validateManifest(root);
  } catch (const services::Refused&) {
  }
  return 0;
}
