// What the freeze tests share: the one folder of the process's freezes file (the file is opened
// once per process, in the data folder of the first watch) and reads of its 4096-byte slots.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velto_freeze {

inline const std::string& FreezeFolder() {
  static const std::string folder =
      (std::filesystem::temp_directory_path() / ("velto-freezes-" + std::to_string(::getpid()))).string();
  return folder;
}

// The freezes file as it is now, every slot.
inline std::string FreezesText() {
  std::ifstream in(FreezeFolder() + "/freezes.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The slot whose first line starts with `prefix`, or empty.
inline std::string FreezeRecord(const std::string& prefix) {
  std::string all = FreezesText();
  for (size_t at = 0; at + 4096 <= all.size(); at += 4096)
    if (all.compare(at, prefix.size(), prefix) == 0) return all.substr(at, 4096);
  return {};
}

}  // namespace velto_freeze
