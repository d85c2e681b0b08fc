// Props added to a view manager from outside its definition, as the framework finds them: every
// class method "propConfig_<prop>" of the manager's run-time class (its own or inherited) declares
// the prop <prop>, answering its type ("BOOL", "NSString", "double") and optionally a key path
// on the view. The value, converted to the type (null: false, "" or 0), is set on the view by
// key-value access along the key path, or under the prop's own name when there is none.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"
#include "platform/modules/module_definition.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace modules {

struct ExportedProp {
  std::string name;
  std::string type;
  std::string keyPath;
};

// The props the class methods of the manager's class declare, by name.
std::vector<ExportedProp> exportedProps(const runtime::Class& managerClass);
// Sets one prop's value on the view; false when the type is unknown or the key path leads
// nowhere settable.
bool applyExportedProp(runtime::Object& view, const ExportedProp& prop, const velto::Value& value);

// Declares the manager's exported props on its view.
template <typename V>
void addExportedProps(ViewBuilder<V>& builder, const runtime::Class& managerClass) {
  for (ExportedProp& prop : exportedProps(managerClass)) {
    std::string name = prop.name;
    builder.prop(std::move(name), [prop = std::move(prop)](V& view, velto::Value value) {
      applyExportedProp(static_cast<runtime::Object&>(view), prop, value);
    });
  }
}

}  // namespace modules
