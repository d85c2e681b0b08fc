// VeltoServices: extensions. The engine's list is completed from each extension's own manifest,
// and every change the UI asked for is announced as "extensions.changed".
#include <dirent.h>

#include <algorithm>

#include "base/files.h"
#include "host/extension_manifest.h"
#include "host/profiles.h"
#include "host/services_internal.h"
#include "host/velto_events.h"
#include "host/velto_host_facade.h"

using velto::Value;
using velto_services::Answering;

namespace {

// Announces nothing for a missing, non-string or empty id; the event carries the regular profile's
// name.
void Changed(std::string_view profile, const Value& id, const std::string& event) {
  if (!id.isString() || id.asString().empty()) return;
  VeltoEvents::emit("extensions.changed", Value::Object{{"profile", velto_host::OriginalProfileName(profile)},
                                                        {"id", id},
                                                        {"event", event}});
}

// The engine's installed copy of a store extension: the item of its folder named after the version.
std::optional<std::string> InstalledFolder(std::string_view profile, const std::string& id, const std::string& version) {
  // Looks in <data directory>/<regular profile's folder>/Extensions/<id>.
  std::string folder = velto::files::joinPath(
      velto::files::joinPath(velto::files::joinPath(VeltoHost::dataDirectory(),
                                                    velto_host::ProfileDirectoryName(velto_host::OriginalProfileName(profile))),
                             "Extensions"),
      id);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  // Sorted so that when several folders start with the version, e.g. "1.2_0" and "1.2_1", the
  // first in byte order is chosen; the underscore keeps "1.2" from matching "1.20_0".
  std::sort(names.begin(), names.end());
  std::string prefix = version + "_";
  // Returns the first matching entry; nullopt when the folder can't be opened or nothing matches.
  for (const auto& name : names) {
    if (name.rfind(prefix, 0) == 0) return velto::files::joinPath(folder, name);
  }
  return std::nullopt;
}

Value ListEntry(std::string_view profile, const Value::Object& engineEntry) {
  Value::Object entry;
  for (const auto& [key, value] : engineEntry) {
    // Null fields from the engine are dropped before anything else is added.
    if (!value.isNull()) entry.append(key, value);
  }
  const Value e(entry);
  std::optional<std::string> folder;
  // An unpacked extension has its own path; a store extension is looked up in the installed folder
  // only when its id is a valid extension id and its version is not empty.
  if (e["path"].isString()) {
    folder = e["path"].asString();
  } else if (e["id"].isString() && velto_extensions::IsExtensionId(e["id"].asString()) && e["version"].isString() &&
             !e["version"].asString().empty()) {
    folder = InstalledFolder(profile, e["id"].asString(), e["version"].asString());
  }
  Value::Object record;
  if (folder) record = velto_extensions::ReadManifest(*folder);
  // Manifest values override engine fields of the same name; incognitoSplit falls back to false
  // and incognitoAllowed to null when the manifest lacks them.
  for (const char* key : {"popup", "actionTitle", "actionIcon", "sidePanel", "hasAction"}) {
    if (const Value* value = record.find(key)) entry.set(key, *value);
  }
  const Value* split = record.find("incognitoSplit");
  entry.set("incognitoSplit", split && split->isBool() ? split->asBool() : false);
  const Value* allowed = record.find("incognitoAllowed");
  entry.set("incognitoAllowed", allowed ? *allowed : Value());
  // These four keys are then set from the engine entry, replacing anything taken from the
  // manifest.
  for (const char* key : {"siteAccess", "optionsUrl", "path", "homepageUrl"}) {
    entry.set(key, e[key]);
  }
  bool fromStore = e["location"].isString() && e["location"].asString() == "FROM_STORE";
  entry.set("fromWebStore", fromStore);
  // The store page address is built only for store extensions with a string id; others get null.
  entry.set("webStoreUrl", fromStore && e["id"].isString()
                               ? Value(VeltoServices::extensionStoreDetailPage() + e["id"].asString())
                               : Value());
  return Value(std::move(entry));
}

void Install(const std::string& call, const std::string& path, std::string_view profile, VeltoServices::Reply reply) {
  VeltoServices::callBase(call, profile, Value::Object{{"path", path}},
                          [profile = std::string(profile), reply = std::move(reply)](Value::Object answer) {
                            // "installed" is announced whenever the answer names a string id; the
                            // caller then gets the answer or its error text.
                            if (const Value* id = answer.find("id"); id && id->isString()) {
                              Changed(profile, *id, "installed");
                            }
                            velto_services::Answer(answer, reply);
                          });
}

}  // namespace

const std::string& VeltoServices::extensionStoreDetailPage() {
  static const std::string page = "https://extensions.velto.app/detail/";
  return page;
}

// Each entry is rebuilt by ListEntry with the profile name as the caller gave it; InstalledFolder
// maps it to the regular profile itself.
void VeltoServices::listExtensions(std::string_view profile, Reply reply) {
  callBase("vc_extensions_list", profile, std::nullopt,
           [profile = std::string(profile), reply = std::move(reply)](Value::Object answer) {
             if (!reply) return;
             // An engine error and a missing extension list both reach the caller as error text;
             // non-object items are skipped.
             if (const Value* error = answer.find("error")) return reply(Value(), velto_services::TextForm(*error));
             const Value* list = answer.find("extensions");
             if (!list || !list->isArray()) return reply(Value(), "Unexpected extension list");
             Value::Array entries;
             for (const auto& item : list->asArray()) {
               if (item.isObject()) entries.push_back(ListEntry(profile, item.asObject()));
             }
             reply(Value::Object{{"extensions", std::move(entries)}}, std::nullopt);
           });
}

void VeltoServices::installExtension(const std::string& path, std::string_view profile, Reply reply) {
  Install("vc_extensions_install", path, profile, std::move(reply));
}

void VeltoServices::installCrx(const std::string& path, std::string_view profile, Reply reply) {
  Install("vc_extensions_install_crx", path, profile, std::move(reply));
}

void VeltoServices::setExtension(const std::string& id, bool enabled, std::string_view profile, Reply reply) {
  // The event name follows the new state, "enabled" or "disabled".
  run("vc_extensions_set_enabled", profile, Value::Object{{"id", id}, {"enabled", enabled}},
      std::string(enabled ? "enabled" : "disabled"), std::move(reply));
}

void VeltoServices::uninstallExtension(const std::string& id, std::string_view profile, Reply reply) {
  run("vc_extensions_uninstall", profile, Value::Object{{"id", id}}, std::string("uninstalled"), std::move(reply));
}

void VeltoServices::reloadExtension(const std::string& id, std::string_view profile, Reply reply) {
  run("vc_extensions_reload", profile, Value::Object{{"id", id}}, std::string("reloaded"), std::move(reply));
}

void VeltoServices::configureExtension(const std::string& id, std::string_view profile, const Value::Object& options,
                                       Reply reply) {
  Value::Object args{{"id", id}};
  // Only these options are forwarded; any other key in `options` is ignored.
  for (const char* key : {"pinned", "incognito", "fileAccess", "userScripts", "siteAccess", "grantSite", "revokeSite"}) {
    if (const Value* value = options.find(key)) args.set(key, *value);
  }
  if (const Value* index = options.find("pinnedIndex"); index && index->isNumber()) {
    // Truncated to a whole number, e.g. 2.7 becomes 2; a non-numeric index is left out.
    args.set("pinnedIndex", static_cast<int64_t>(index->asDouble()));
  }
  run("vc_extensions_configure", profile, args, std::string("configured"), std::move(reply));
}

Value::Object VeltoServices::inspectUnpacked(const std::string& folder) {
  Value::Object record = velto_extensions::ReadManifest(folder);
  // The folder is added as "path" only when the manifest was read without an "error".
  if (!record.contains("error")) record.set("path", folder);
  return record;
}

void VeltoServices::run(const std::string& name, std::string_view profile, const Value::Object& args,
                        const std::optional<std::string>& event, Reply reply) {
  // The id is taken from the arguments for the announcement; Changed ignores it unless it is a
  // non-empty string.
  Value id = args.find("id") ? *args.find("id") : Value();
  callBase(name, profile, args,
           [profile = std::string(profile), id, event, reply = std::move(reply)](Value::Object answer) {
             // Announced only when the engine answered without "error"; a null event announces
             // nothing either way.
             if (event && !answer.contains("error")) Changed(profile, id, *event);
             velto_services::Answer(answer, reply);
           });
}
