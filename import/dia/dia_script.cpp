/*
 * Converts Dia's scripting windows to JSON and back, and reads them from a fixture file. toJSON
 * writes each window, with its profile sections and their tabs, as nested objects; windowsFromJSON
 * reads the same shape with the json field helpers. DiaFixtureWindows reads a bounded file, parses
 * it and hands the result to windowsFromJSON, which ties the fixture's form to toJSON's.
 */
#include "import/dia/dia_script.h"

#include "base/files.h"
#include "base/json.h"
#include "import/import_result.h"
#include "import/json_fields.h"

namespace velto_import {

using velto::Value;

Value DiaScript::toJSON(const std::vector<Window>& windows) {
  Value::Array list;
  for (const auto& w : windows) {
    Value::Array profiles;
    for (const auto& p : w.profiles) {
      Value::Array tabs;
      for (const auto& t : p.tabs) {
        Value::Object o;
        json::put(o, "id", Value(t.id));
        json::put(o, "title", Value(t.title));
        // Written through putOptional, the only field here that may be absent, which matches
        // optText on the reading side.
        json::putOptional(o, "url", t.url);
        json::put(o, "isPinned", Value(t.isPinned));
        json::put(o, "isFocused", Value(t.isFocused));
        tabs.push_back(Value(std::move(o)));
      }
      profiles.push_back(Value(Value::Object{{"name", Value(p.name)}, {"index", Value(p.index)}, {"tabs", Value(std::move(tabs))}}));
    }
    list.push_back(Value(Value::Object{
        {"id", Value(w.id)}, {"name", Value(w.name)}, {"index", Value(w.index)}, {"profiles", Value(std::move(profiles))}}));
  }
  return Value(std::move(list));
}

std::vector<DiaScript::Window> DiaScript::windowsFromJSON(const Value& value) {
  using namespace json;
  std::vector<Window> out;
  for (const Value& w : array(value, "windows")) {
    object(w);
    // Each object is checked before its fields are read, so a non-object element raises
    // JSONReadError rather than reading nothing.
    Window window{reqText(w, "id"), reqText(w, "name"), reqInt(w, "index"), {}};
    for (const Value& p : array(required(w, "profiles"), "profiles")) {
      object(p);
      Profile profile{reqText(p, "name"), reqInt(p, "index"), {}};
      for (const Value& t : array(required(p, "tabs"), "tabs")) {
        object(t);
        profile.tabs.push_back({reqText(t, "id"), reqText(t, "title"), optText(t, "url"), reqBool(t, "isPinned"),
                                reqBool(t, "isFocused")});
      }
      window.profiles.push_back(std::move(profile));
    }
    out.push_back(std::move(window));
  }
  return out;
}

std::vector<DiaScript::Window> DiaFixtureWindows::windows() {
  const ImportError failure = ImportError::unreadable("Dia couldn't list its tabs");
  // Files over 64 MiB fail like an unreadable one.
  auto read = velto::files::readBounded(path_, 64 * 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) throw failure;
  auto parsed = velto::parseJSON(read.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed.ok()) throw failure;
  try {
    return DiaScript::windowsFromJSON(parsed.value());
  } catch (const JSONReadError&) {
    throw failure;
  }
}

}  // namespace velto_import
