// A plug-in's one small JSON document that survives restarts: "storage.json" in its data folder,
// at most 2 MiB of UTF-8, read and replaced in one step on behalf of the UI. Callers run both
// operations on the serial queue "velto.plugins.storage" and close the folder themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "plugins/store/plugin_types.h"

namespace plugins {

struct PluginStorageRead {
  enum class Kind { text, error, missing };
  Kind kind = Kind::missing;
  std::string value;  // the text, or the reason
  velto::Value::Object reply() const;
};

namespace PluginStorage {

constexpr size_t kLimit = 2097152;

PluginStorageRead read(int folder);
std::optional<FolderRefusal> write(int folder, std::string_view text);
bool isJSON(std::string_view text);

}  // namespace PluginStorage

}  // namespace plugins
