/*
 * Defines DiaSidebar::load, which ignores every argument and always throws a not-found
 * ImportError, so no DiaSidebar ever comes from loading.
 */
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

DiaSidebar DiaSidebar::load(const std::string&, const std::string&, const velto::SecretBytes&) {
  throw ImportError::notFound("Dia keeps no sidebar file in this profile");
}

}  // namespace velto_import
