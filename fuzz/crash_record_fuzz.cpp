// The crash report reader on coredump records of any shape: the input's first lines are
// "NAME=value" fields, the rest after a blank line is the record's message. A summary it gives
// stays within its bounds and writes out as JSON that reads back the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "shell/reports/crash_reports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CrashReports::Record record;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(position, end - position);
    position = end + 1;
    if (line.empty()) break;
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (position < text.size()) record["MESSAGE"] = text.substr(position);
  static const CrashReports::Owner owner{"/opt/Velto.app/Contents/MacOS/Velto", "/opt/Velto.app"};
  auto summary = CrashReports::parse(record, owner);
  if (!summary) return 0;
  static const std::set<std::string> kinds{"browser", "renderer", "gpu", "utility", "alerts", "plugin"};
  const velto::Value* kind = summary->find("process");
  FUZZ_CHECK(kind && kind->isString() && kinds.count(kind->asString()));
  FUZZ_CHECK(summary->find("frames")->asArray().size() <= 64);
  if (const velto::Value* images = summary->find("images")) FUZZ_CHECK(images->asArray().size() <= 24);
  std::string json = velto::JSONText(velto::Value(*summary));
  auto back = velto::parseJSON(json);
  FUZZ_CHECK(back && velto::JSONText(*back) == json);
  return 0;
}
