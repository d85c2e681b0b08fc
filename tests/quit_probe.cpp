// "write KEY VALUE": sets a standard setting, then quits as the application delegate does at
// termination and tries to end with status 3 (the quit must end it with 0 instead).
// "read KEY": prints the setting. Both on the isolated settings of VELTO_DATA_DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/app_delegate.h"
#include "host/isolation.h"
#include "platform/foundation/user_defaults.h"

int main(int argc, char** argv) {
  VeltoIsolation::load();
  auto& defaults = foundation::UserDefaults::standard();
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    defaults.setObject(velto::Value(argv[3]), argv[2]);
    auto delegate = std::make_shared<AppDelegate>();
    delegate->applicationWillTerminate();
    std::exit(3);
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    std::printf("%s\n", defaults.stringForKey(argv[2]).value_or("(none)").c_str());
    return 0;
  }
  return 2;
}
