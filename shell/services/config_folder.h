// The user's configuration folder: where it is, which names the UI may read ("config.json",
// "hooks.json", "themes/<name>.json"), one bounded read of a regular file (optionally with the
// host's stamp of exactly the version read), a one-step replacement, and the schema files the UI
// supplies. The folder belongs to the user; nothing here creates it.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/value.h"

namespace services::ConfigFolder {

inline constexpr size_t kFileLimit = 1048576;

// The configuration folder of the launch configuration, read at every use.
std::string directory();
bool isReadableName(const std::string& name);
bool isThemeName(const std::string& name);
bool isSchemaName(const std::string& name);

// {"status", "text" (only "ok"), "stamp" (when asked: with "ok", or "missing" for a file that
// doesn't exist)}.
velto::Value::Object readRegularFile(const std::string& path, bool stamped);
bool folderExists();

struct WriteError : std::runtime_error {
  WriteError(int errnum, const std::string& what);
  int errnum;
};
// Through ".<name>.<pid>.<uuid>.tmp" beside the target and one rename. Throws WriteError.
void replace(const std::string& path, const std::string& data);
// The paths written, in order; names other than the schema names are ignored. Throws
// WriteError, or DocumentFolderError when the data folder can't be had.
std::vector<std::string> writeSchemas(const std::map<std::string, std::string>& schemas);

}  // namespace services::ConfigFolder
