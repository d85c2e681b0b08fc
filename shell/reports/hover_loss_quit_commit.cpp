/*
 * Parses the held event and, when asked, stamps the loss length into its properties before writing
 * it back out as compact JSON. It also chooses the identifier that will serve as a file name.
 */
#include "shell/reports/hover_loss_quit_commit.h"

#include <algorithm>

#include "base/json.h"
#include "base/uuid.h"

namespace HoverLossQuitCommit {
namespace {

bool plainIdentifier(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    // The checks are ASCII only, so the bytes of a UTF-8 letter such as é fail.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::optional<Prepared> prepare(const std::string& held, int64_t seconds) {
  auto parsed = velto::parseJSON(held, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  velto::Value record = *parsed;
  if (seconds >= 0) {
    if (velto::Value* properties = record.asObject().find("properties"); properties && properties->isObject())
      properties->asObject().set("lost_seconds", velto::Value(std::min<int64_t>(seconds, 86400)));
  }
  std::string id;
  if (const velto::Value* uuid = record.asObject().find("uuid"); uuid && uuid->isString()) id = uuid->asString();
  // The identifier names a file: anything but letters, digits and hyphens gets a fresh one.
  if (!plainIdentifier(id)) id = velto::uuid::forName(velto::uuid::Letters::lower);
  std::string body = velto::JSONText(record);
  if (body.empty()) return std::nullopt;
  return Prepared{std::move(id), std::move(body)};
}

}  // namespace HoverLossQuitCommit
