// The reply adapters shared by the engine service families.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/value.h"
#include "host/velto_services.h"

namespace velto_services {

using Transform = std::function<velto::Value(const velto::Value::Object& reply)>;

// The reply text as a dictionary; {"error": "bad reply from the engine"} for anything else.
velto::Value::Object Parse(const std::optional<std::string>& text);
// A string as it is; any other value as its JSON text.
std::string TextForm(const velto::Value& value);
// The reply's "error" as the error text, or the reply as the result.
void Answer(const velto::Value::Object& reply, const VeltoServices::Reply& block);
VeltoServices::Completion Answering(VeltoServices::Reply block);
VeltoServices::Completion Answering(VeltoServices::Reply block, Transform transform);
// A list of addresses or cards under `key`, each dated 0.
VeltoServices::Completion Dated(const std::string& key, VeltoServices::Reply block);
// The text of a value, or the empty text.
std::string Text(const velto::Value& value);

}  // namespace velto_services
