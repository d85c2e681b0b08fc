#include "import/neighbours/source_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json.h"
#include "import/json_fields.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {
ImportError notYet(const std::string& what) { return ImportError::unsupported(what + " can't be imported yet"); }
}  // namespace

ArcSidebar ArcSidebar::parse(const std::vector<uint8_t>&) {
  throw ImportError::unreadable("StorableSidebar.json is not an Arc sidebar");
}
std::optional<std::vector<uint8_t>> ArcExtras::boundedRead(const std::string&, const std::string&, size_t) {
  return std::nullopt;
}

DiaSidebar DiaSidebar::load(const std::string&, const std::string&, const velto::SecretBytes&) {
  throw ImportError::notFound("Dia keeps no sidebar file in this profile");
}
std::string DiaTabsFetch::readJSON(const std::string&, const std::optional<std::string>&) {
  throw ImportError::notRunning("Dia isn't running");
}

Value SafariExport::toJSON() const {
  using velto_import::toJSON;
  Value::Object o;
  if (bookmarks) json::put(o, "bookmarks", toJSON(*bookmarks));
  json::put(o, "credentials", toJSON(credentials));
  json::put(o, "profiles", Value::array());
  json::put(o, "tabs", toJSON(tabs));
  json::put(o, "warnings", toJSON(warnings));
  json::putOptional(o, "vaultToken", vaultToken);
  json::put(o, "cookieCount", static_cast<int64_t>(cookies.size()));
  json::put(o, "cardCount", static_cast<int64_t>(cards.size()));
  return Value(std::move(o));
}
SafariExport SafariExport::load(const std::string&, const Cancellation&) { throw notYet("A Safari export"); }
SafariExport SafariDirect::load(const std::string&, const Cancellation&) { throw notYet("Safari's own data"); }
bool SafariDirect::hasAccess(const std::string& home) {
  for (const char* name : {"/Library/Safari/Bookmarks.plist", "/Library/Safari/History.db"}) {
    int fd = ::open((home + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace velto_import
