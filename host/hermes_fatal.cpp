/*
 * Builds the fatal-record path inside the app data folder and hands it to the native shim.
 */
#include "host/hermes_fatal.h"

#include "base/files.h"
#include "host/data_folders.h"
#include "host/native_shims.h"

namespace HermesFatal {

void install() {
  std::string path = velto::files::joinPath(velto_host::AppDataDirectory(), "hermes-fatal.txt");
  VeltoHermesFatalInstall(path.c_str());
}

}  // namespace HermesFatal
