/*
 * Defines the provider's destructor and reads entitlements from JSON, keeping the values only when
 * the text parses to an object; otherwise they stay empty.
 */
#include "platform/modules/modules_provider.h"

#include "base/json.h"

namespace modules {

ModulesProvider::~ModulesProvider() = default;

AppCodeSignEntitlements AppCodeSignEntitlements::fromJSON(std::string_view json) {
  AppCodeSignEntitlements entitlements;
  auto parsed = velto::parseJSON(json, velto::JSONTop::ObjectOrArray);
  if (parsed.ok() && parsed->isObject()) entitlements.values = parsed->asObject();
  return entitlements;
}

}  // namespace modules
