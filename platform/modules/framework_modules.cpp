/*
 * Lists the framework's modules as classes the runtime can make, each a NamedModule whose
 * definition carries only its name, and gives the file-system background-session handler as an
 * app-delegate subscriber that adds nothing to its base. The name arrays are template arguments,
 * so each module is a type of its own that differs from the others only in the name it reports.
 */
#include "platform/modules/framework_modules.h"

#include "platform/modules/app_delegate.h"
#include "platform/modules/module.h"

namespace modules {

namespace {

// A framework module that answers to its name and offers nothing else.
template <const char* Name>
class NamedModule : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name(Name);
    return d;
  }
};

// These are named arrays rather than string literals, because a literal cannot be a template
// argument. Each array gives NamedModule a distinct instantiation.
constexpr char kFetch[] = "ModulesFetch";
constexpr char kAsset[] = "ModulesAsset";
constexpr char kConstants[] = "ModulesConstants";
constexpr char kFileSystem[] = "ModulesFileSystem";
constexpr char kFileSystemLegacy[] = "ModulesFileSystemLegacy";
constexpr char kFontLoader[] = "ModulesFontLoader";
constexpr char kFontUtils[] = "ModulesFontUtils";
constexpr char kKeepAwake[] = "ModulesKeepAwake";

class BackgroundSessionHandler : public AppDelegateSubscriber {};

}  // namespace

std::vector<ModuleClass> frameworkModuleClasses() {
  return {
      ModuleClass::of<NamedModule<kFetch>>("FetchModule"),
      ModuleClass::of<NamedModule<kAsset>>("AssetModule"),
      ModuleClass::of<NamedModule<kConstants>>("ConstantsModule"),
      ModuleClass::of<NamedModule<kFileSystem>>("FileSystemModule"),
      ModuleClass::of<NamedModule<kFileSystemLegacy>>("FileSystemLegacyModule"),
      ModuleClass::of<NamedModule<kFontLoader>>("FontLoaderModule"),
      ModuleClass::of<NamedModule<kFontUtils>>("FontUtilsModule"),
      ModuleClass::of<NamedModule<kKeepAwake>>("KeepAwakeModule"),
  };
}

AppDelegateSubscriberClass fileSystemBackgroundSessionHandler() {
  return AppDelegateSubscriberClass::of<BackgroundSessionHandler>("FileSystemBackgroundSessionHandler");
}

}  // namespace modules
