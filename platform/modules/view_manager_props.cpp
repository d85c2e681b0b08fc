/*
 * Finds the props a view manager declares through "propConfig_" class methods and applies them to
 * a view. exportedProps walks the class chain from the manager's metaclass upward, asks each
 * declaring method for its answer of type and optional key path, and keeps the first declaration
 * found for each name. applyExportedProp converts a UI value to that type and sets it by key-value
 * access, following a dotted key path object by object.
 */
#include "platform/modules/view_manager_props.h"

#include <cmath>
#include <set>

#include "base/log.h"

namespace modules {

namespace {
constexpr std::string_view kPrefix = "propConfig_";
}

std::vector<ExportedProp> exportedProps(const runtime::Class& managerClass) {
  std::vector<ExportedProp> props;
  std::set<std::string> seen;
  runtime::Object& classObject = managerClass.classObject();
  for (const runtime::Class* cls = &managerClass.metaclass(); cls; cls = cls->superclass()) {
    for (const std::string& selector : cls->ownSelectors()) {
      // Skips selectors without the prefix, and the bare prefix, which would name an empty prop.
      if (selector.rfind(kPrefix, 0) != 0 || selector.size() == kPrefix.size()) continue;
      std::string name = selector.substr(kPrefix.size());
      if (!seen.insert(name).second) continue;  // a subclass's declaration stands over its superclass's
      runtime::Selector<std::vector<std::string>()> config{selector};
      if (!classObject.responds(config)) continue;
      std::vector<std::string> answer = classObject.send(config);
      if (answer.empty()) continue;
      props.push_back({std::move(name), answer[0], answer.size() > 1 ? answer[1] : ""});
    }
  }
  return props;
}

bool applyExportedProp(runtime::Object& view, const ExportedProp& prop, const velto::Value& value) {
  velto::Value converted;
  if (prop.type == "BOOL") {
    converted = velto::Value(value.isBool() ? value.asBool() : value.isNumber() && value.asDouble() != 0);
  } else if (prop.type == "NSString") {
    converted = velto::Value(value.isString() ? value.asString() : std::string());
  } else if (prop.type == "double" || prop.type == "CGFloat" || prop.type == "NSNumber") {
    converted = velto::Value(value.isNumber() && std::isfinite(value.asDouble()) ? value.asDouble() : 0.0);
  } else {
    velto::log::line("[modules] ", "prop " + prop.name + " has the unknown type " + prop.type);
    return false;
  }
  std::string path = prop.keyPath.empty() ? prop.name : prop.keyPath;
  runtime::Id target = view.shared_from_this();
  // For the path "layer.opacity", this reads the object under "layer" and then sets "opacity" on
  // it; a missing object along the way fails the whole prop.
  for (size_t dot; (dot = path.find('.')) != std::string::npos; path = path.substr(dot + 1)) {
    target = target->objectForKey(path.substr(0, dot));
    if (!target) return false;
  }
  return target->setValueForKey(path, converted);
}

}  // namespace modules
