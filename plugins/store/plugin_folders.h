// Where plug-ins live and which folder may be used for one: the plug-ins folder of the
// configuration folder, the data folder, where a plug-in's files come from (a folder of the
// user's, or a verified official copy), opening a folder only while the user's approval holds,
// data folders, removal, the pin list and program registry in force, and the list the UI shows.
// A plain record of three paths made afresh by current(); it keeps no cache.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/value.h"
#include "plugins/official/official_pin.h"
#include "plugins/official/official_store.h"
#include "plugins/store/plugin_types.h"
#include "plugins/store/program_registry.h"

namespace plugins {

struct ProgramPlaces {
  std::string store;
  std::string binDir;
  std::vector<std::string> shadowable;
};

// The user's home folder ($HOME, else the password database's).
std::string homeFolder();

struct ManifestState {
  std::string status;  // "ok", "missing", "link", "notFile", "tooBig" or "unreadable"
  std::optional<std::string> text;
  std::optional<std::string> id;
};

struct PluginFolders {
  std::string config;
  std::string appData;
  std::string pluginsLexical;

  static std::optional<PluginFolders> current();

  std::variant<OpenedFolder, FolderRefusal> approvedFolder(const std::string& name, const std::string& folderId,
                                                           const std::string& approved) const;
  std::optional<OpenedFolder> dataFolder(const std::string& name) const;
  // The path and, for official copies, the identity that goes with it.
  std::optional<std::pair<std::string, std::optional<std::string>>> source(const std::string& name,
                                                                           const std::string& folderId) const;
  static ManifestState manifestText(const std::string& path);
  std::variant<ProgramPlaces, FolderRefusal> programPlaces() const;
  // Nothing on success, else a whole sentence for the user.
  std::optional<std::string> remove(const std::string& name, bool official,
                                    const std::optional<std::string>& folderId) const;

  static std::optional<OfficialPin> officialPin();
  OfficialStore store() const;
  std::optional<OfficialCopy> officialCopy(const std::string& name, const std::string& folderId,
                                           const std::optional<OfficialPin>& pin, bool fresh) const;
  // The copy an earlier installation made in the program store from plug-in files the app
  // provided itself, while no trusted official copy replaces it and its digest is pinned.
  std::optional<std::string> legacyFolder(const std::string& name, const std::optional<OfficialPin>& pin) const;
  ProgramRegistry programRegistry(const std::optional<OfficialPin>& pin) const;
  static velto::Value candidate(const std::string& text, const std::string& folderId, const std::string& version);

  std::vector<velto::Value> list() const;
  std::optional<velto::Value::Object> officialEntry(const OfficialPinEntry& entry) const;
};

}  // namespace plugins
